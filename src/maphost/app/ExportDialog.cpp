#include "maphost/app/ExportDialog.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>

#include "maphost/app/HostWindow.h"

namespace zz::maphost {

namespace {

constexpr QSize kPreviewBox(320, 240);

const char* const kCornerNames[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
const char* const kCornerTexts[] = {"Top left", "Top right", "Bottom left", "Bottom right"};

QString Key(const char* name) { return QStringLiteral("export/%1").arg(QLatin1String(name)); }

// Whether the folder that would hold `path` exists and takes a new file.
QString FolderProblem(const QString& path) {
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists()) return QStringLiteral("The folder %1 does not exist").arg(folder.absoluteFilePath());
    if (!folder.isDir()) return QStringLiteral("%1 is not a folder").arg(folder.absoluteFilePath());
    if (!folder.isWritable()) return QStringLiteral("The folder %1 cannot be written to").arg(folder.absoluteFilePath());
    if (QFileInfo(path).isDir()) return QStringLiteral("%1 is a folder, not a file").arg(path);
    return {};
}

} // namespace

ExportDialog::ExportDialog(HostWindow& host) : QDialog(&host), m_host(host) {
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(QStringLiteral("Export map"));
    auto* form = new QFormLayout(this);
    form->setSizeConstraint(QLayout::SetMinimumSize);

    m_path = new QLineEdit;
    m_path->setObjectName(QStringLiteral("path"));
    m_path->setToolTip(QStringLiteral("The file to write; its extension (.png, .svg or .pdf) gives the format"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."));
    browse->setObjectName(QStringLiteral("browse"));
    browse->setToolTip(QStringLiteral("Choose the file in a file dialog"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    auto* fileLabel = new QLabel(QStringLiteral("&File:"));
    fileLabel->setBuddy(m_path); // a row of a layout gets no buddy of its own
    form->addRow(fileLabel, pathRow);
    m_format = new QLabel;
    m_format->setObjectName(QStringLiteral("format"));
    form->addRow(QStringLiteral("Format:"), m_format);

    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setToolTip(QStringLiteral("Drawn at the top of the map; empty for none"));
    form->addRow(QStringLiteral("&Title:"), m_title);

    m_byPixels = new QRadioButton(QStringLiteral("&Pixels"));
    m_byPixels->setObjectName(QStringLiteral("byPixels"));
    m_width = new QSpinBox;
    m_width->setObjectName(QStringLiteral("width"));
    m_height = new QSpinBox;
    m_height->setObjectName(QStringLiteral("height"));
    for (QSpinBox* b : {m_width, m_height}) {
        b->setRange(b == m_width ? 200 : 150, 10000);
        b->setSuffix(QStringLiteral(" px"));
    }
    m_width->setToolTip(QStringLiteral("Width of the picture in pixels at 96 dpi"));
    m_height->setToolTip(QStringLiteral("Height of the picture in pixels at 96 dpi"));
    auto* pixelsRow = new QHBoxLayout;
    pixelsRow->addWidget(m_byPixels);
    pixelsRow->addWidget(m_width);
    pixelsRow->addWidget(new QLabel(QStringLiteral("x")));
    pixelsRow->addWidget(m_height);
    pixelsRow->addStretch(1);
    form->addRow(QStringLiteral("Size:"), pixelsRow);

    m_byPaper = new QRadioButton(QStringLiteral("P&aper"));
    m_byPaper->setObjectName(QStringLiteral("byPaper"));
    m_byPaper->setToolTip(QStringLiteral("A PDF page of paper, the map within its margins"));
    m_paper = new QComboBox;
    m_paper->setObjectName(QStringLiteral("paper"));
    for (const Paper p : {Paper::A4, Paper::A3, Paper::Letter}) m_paper->addItem(PaperName(p), static_cast<int>(p));
    m_orientation = new QComboBox;
    m_orientation->setObjectName(QStringLiteral("orientation"));
    m_orientation->addItems({QStringLiteral("Portrait"), QStringLiteral("Landscape")});
    m_margin = new QDoubleSpinBox;
    m_margin->setObjectName(QStringLiteral("margin"));
    m_margin->setRange(0, kMaxMarginMm);
    m_margin->setDecimals(0);
    m_margin->setSuffix(QStringLiteral(" mm"));
    m_margin->setToolTip(QStringLiteral("Margin on each side of the page"));
    auto* paperRow = new QHBoxLayout;
    paperRow->addWidget(m_byPaper);
    paperRow->addWidget(m_paper);
    paperRow->addWidget(m_orientation);
    paperRow->addWidget(new QLabel(QStringLiteral("margins")));
    paperRow->addWidget(m_margin);
    paperRow->addStretch(1);
    form->addRow(QString(), paperRow);

    m_dpi = new QSpinBox;
    m_dpi->setObjectName(QStringLiteral("dpi"));
    m_dpi->setRange(static_cast<int>(kMinExportScale * 96), static_cast<int>(kMaxExportScale * 96));
    m_dpi->setSuffix(QStringLiteral(" dpi"));
    m_dpi->setToolTip(QStringLiteral("Dots per inch of a PNG: 96 gives a pixel per pixel of the size, 192 twice as many"));
    form->addRow(QStringLiteral("&Resolution:"), m_dpi);

    m_legend = new QComboBox;
    m_legend->setObjectName(QStringLiteral("legend"));
    for (std::size_t i = 0; i < std::size(kCornerTexts); ++i) m_legend->addItem(QLatin1String(kCornerTexts[i]), QLatin1String(kCornerNames[i]));
    m_legend->setToolTip(QStringLiteral("The corner of the legend box"));
    form->addRow(QStringLiteral("&Legend:"), m_legend);
    m_scaleBar = new QCheckBox(QStringLiteral("&Scale bar"));
    m_scaleBar->setObjectName(QStringLiteral("scaleBar"));
    m_scaleBar->setToolTip(QStringLiteral("Draw the scale bar at the bottom of the map"));
    m_scaleRatio = new QCheckBox(QStringLiteral("Scale as 1:&N"));
    m_scaleRatio->setObjectName(QStringLiteral("scaleRatio"));
    m_scaleRatio->setToolTip(QStringLiteral("Write the scale as 1:N under the scale bar, for the picture at 96 dpi"));
    m_northArrow = new QCheckBox(QStringLiteral("N&orth arrow"));
    m_northArrow->setObjectName(QStringLiteral("northArrow"));
    m_northArrow->setToolTip(QStringLiteral("Draw an arrow to true north beside the scale bar"));
    m_credit = new QCheckBox(QStringLiteral("&Credit line"));
    m_credit->setObjectName(QStringLiteral("credit"));
    m_credit->setToolTip(QStringLiteral("Write the map's coordinate system and the data's files at the bottom"));
    auto* marks = new QHBoxLayout;
    for (QCheckBox* b : {m_scaleBar, m_scaleRatio, m_northArrow, m_credit}) marks->addWidget(b);
    marks->addStretch(1);
    form->addRow(QString(), marks);

    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setFixedSize(kPreviewBox);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFrameShape(QFrame::StyledPanel);
    form->addRow(QStringLiteral("Preview:"), m_preview);

    m_problem = new QLabel;
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00000"));
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem->hide();
    form->addRow(m_problem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Write().isEmpty()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::Browse);

    Restore();
    const auto update = [this] { UpdateControls(); };
    connect(m_path, &QLineEdit::textChanged, this, update);
    connect(m_title, &QLineEdit::textChanged, this, update);
    connect(m_byPixels, &QRadioButton::toggled, this, update);
    for (QSpinBox* b : {m_width, m_height, m_dpi}) connect(b, &QSpinBox::valueChanged, this, update);
    connect(m_margin, &QDoubleSpinBox::valueChanged, this, update);
    for (QComboBox* c : {m_paper, m_orientation, m_legend}) connect(c, &QComboBox::currentIndexChanged, this, update);
    for (QCheckBox* b : {m_scaleBar, m_scaleRatio, m_northArrow, m_credit}) connect(b, &QCheckBox::toggled, this, update);
    UpdateControls();
}

QString ExportDialog::Path() const { return m_path->text().trimmed(); }

QSize ExportDialog::PixelSize() const { return QSize(m_width->value(), m_height->value()); }

ExportOptions ExportDialog::Options() const {
    ExportOptions o;
    o.title = m_title->text().trimmed();
    o.legendCorner = CornerOfName(m_legend->currentData().toString()).value_or(Corner::TopRight);
    o.scaleBar = m_scaleBar->isChecked();
    o.scaleRatio = m_scaleRatio->isChecked();
    o.northArrow = m_northArrow->isChecked();
    o.credit = m_credit->isChecked();
    const auto format = ExportFormatOf(Path());
    if (format == ExportFormat::Png) o.scale = m_dpi->value() / 96.0;
    if (format == ExportFormat::Pdf && m_byPaper->isChecked()) {
        PaperPage page;
        page.paper = static_cast<Paper>(m_paper->currentData().toInt());
        page.landscape = m_orientation->currentIndex() == 1;
        page.marginMm = m_margin->value();
        o.paper = page;
    }
    return o;
}

QString ExportDialog::Problem() const { return m_problem->isVisible() ? m_problem->text() : QString(); }

void ExportDialog::ShowProblem(const QString& text) {
    const bool was = m_problem->isVisible();
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
    // The red line gone, the height it took goes with it.
    if (text.isEmpty() && was) {
        layout()->activate();
        if (const int h = sizeHint().height(); height() > h) resize(width(), h);
    }
}

void ExportDialog::Browse() {
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export map"), Path(),
                                                QStringLiteral("PNG picture (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"),
                                                &filter, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // A name without a known extension takes the chosen type's.
    if (!ExportFormatOf(path))
        path += filter.contains(u"svg") ? QStringLiteral(".svg") : filter.contains(u"pdf") ? QStringLiteral(".pdf") : QStringLiteral(".png");
    m_path->setText(QDir::toNativeSeparators(path));
}

void ExportDialog::UpdateControls() {
    const auto format = ExportFormatOf(Path());
    const bool pdf = format == ExportFormat::Pdf, png = format == ExportFormat::Png;
    m_format->setText(!format ? QStringLiteral("(from the extension: .png, .svg or .pdf)")
                      : png   ? QStringLiteral("PNG picture")
                      : pdf   ? QStringLiteral("PDF document")
                              : QStringLiteral("SVG drawing"));
    // Paper is for a PDF only; a PNG alone has pixels to count.
    m_byPaper->setEnabled(pdf);
    if (!pdf && m_byPaper->isChecked()) m_byPixels->setChecked(true);
    const bool paper = pdf && m_byPaper->isChecked();
    m_width->setEnabled(!paper);
    m_height->setEnabled(!paper);
    m_paper->setEnabled(paper);
    m_orientation->setEnabled(paper);
    m_margin->setEnabled(paper);
    m_dpi->setEnabled(png);
    ShowProblem({});

    // The preview: the picture as WriteMap draws it, scaled into the box; a
    // page of paper shows white margins around it.
    const ExportOptions o = Options();
    const QSizeF logical = o.paper ? PaperPictureSize(*o.paper) : QSizeF(PixelSize());
    QSizeF whole = logical;
    double margin = 0;
    if (o.paper) {
        margin = o.paper->marginMm / 25.4 * 96;
        whole += QSizeF(2 * margin, 2 * margin);
    }
    const double f = std::min(kPreviewBox.width() / whole.width(), kPreviewBox.height() / whole.height());
    QImage image(QSize(std::max(1, int(std::floor(whole.width() * f))), std::max(1, int(std::floor(whole.height() * f)))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(f, f);
        p.translate(margin, margin);
        p.setClipRect(QRectF(QPointF(0, 0), logical));
        RenderPicture(p, m_host.PictureForExport(logical, o), true);
    }
    m_preview->setPixmap(QPixmap::fromImage(image));
    m_preview->setToolTip(o.paper ? QStringLiteral("%1 %2, the map %3 x %4 mm within the margins")
                                        .arg(PaperName(o.paper->paper), o.paper->landscape ? QStringLiteral("landscape")
                                                                                           : QStringLiteral("portrait"))
                                        .arg(std::lround(logical.width() / 96 * 25.4))
                                        .arg(std::lround(logical.height() / 96 * 25.4))
                                  : QStringLiteral("%1 x %2 pixels").arg(std::lround(logical.width() * o.scale))
                                        .arg(std::lround(logical.height() * o.scale)));
}

QString ExportDialog::Write() {
    const QString path = Path();
    QString why;
    if (path.isEmpty()) why = QStringLiteral("Give the file to write, ending in .png, .svg or .pdf");
    else if (!ExportFormatOf(path))
        why = QStringLiteral("The format follows the file's extension, which must be .png, .svg or .pdf (\"%1\" has %2)")
                  .arg(QFileInfo(path).fileName(),
                       QFileInfo(path).suffix().isEmpty() ? QStringLiteral("none") : QStringLiteral(".") + QFileInfo(path).suffix());
    else why = FolderProblem(path);
    QString written;
    if (why.isEmpty()) why = m_host.WriteMap(path, PixelSize(), Options(), &written);
    if (!why.isEmpty()) {
        ShowProblem(why + QStringLiteral(". Nothing was written."));
        return why;
    }
    if (m_host.Layer()->EventCount() == 0) written += QStringLiteral(" (the map has no points)");
    Keep();
    m_host.ShowStatusMessage(written, 15000, QFileInfo(path).absoluteFilePath());
    return {};
}

void ExportDialog::Restore() {
    const QSettings s;
    const QString folder = QDir::homePath();
    m_path->setText(s.value(Key("path"), QDir(folder).filePath(QStringLiteral("map.png"))).toString());
    m_title->setText(s.value(Key("title"), m_host.Overlays().title).toString());
    const bool paper = s.value(Key("byPaper"), false).toBool();
    (paper ? m_byPaper : m_byPixels)->setChecked(true);
    m_width->setValue(s.value(Key("width"), 800).toInt());
    m_height->setValue(s.value(Key("height"), 600).toInt());
    m_paper->setCurrentIndex(std::max(0, m_paper->findText(s.value(Key("paper"), QStringLiteral("A4")).toString())));
    m_orientation->setCurrentIndex(s.value(Key("landscape"), false).toBool() ? 1 : 0);
    m_margin->setValue(s.value(Key("margin"), 10).toDouble());
    m_dpi->setValue(s.value(Key("dpi"), 96).toInt());
    const int corner = m_legend->findData(s.value(Key("legend")).toString());
    m_legend->setCurrentIndex(corner >= 0 ? corner : static_cast<int>(m_host.Overlays().legendCorner));
    m_scaleBar->setChecked(s.value(Key("scaleBar"), m_host.Overlays().scaleBar).toBool());
    m_scaleRatio->setChecked(s.value(Key("scaleRatio"), m_host.Overlays().scaleRatio).toBool());
    m_northArrow->setChecked(s.value(Key("northArrow"), m_host.Overlays().northArrow).toBool());
    m_credit->setChecked(s.value(Key("credit"), m_host.CreditLineShown()).toBool());
}

void ExportDialog::Keep() const {
    QSettings s;
    s.setValue(Key("path"), Path());
    s.setValue(Key("title"), m_title->text());
    s.setValue(Key("byPaper"), m_byPaper->isChecked());
    s.setValue(Key("width"), m_width->value());
    s.setValue(Key("height"), m_height->value());
    s.setValue(Key("paper"), m_paper->currentText());
    s.setValue(Key("landscape"), m_orientation->currentIndex() == 1);
    s.setValue(Key("margin"), m_margin->value());
    s.setValue(Key("dpi"), m_dpi->value());
    s.setValue(Key("legend"), m_legend->currentData());
    s.setValue(Key("scaleBar"), m_scaleBar->isChecked());
    s.setValue(Key("scaleRatio"), m_scaleRatio->isChecked());
    s.setValue(Key("northArrow"), m_northArrow->isChecked());
    s.setValue(Key("credit"), m_credit->isChecked());
}

} // namespace zz::maphost
