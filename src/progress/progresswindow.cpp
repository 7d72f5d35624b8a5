#include "progress/progresswindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "platform/forms/forms.h"

namespace zz::progress {

using automation::Ref;

namespace {
constexpr int kEndOfRun = 101;
constexpr int kTickMs = 250; // the elapsed time is shown to the second; four ticks keep it on time

QString ElapsedText(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("Elapsed %1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar(u'0')).arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("Elapsed %1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}
} // namespace

ProgressForm::ProgressForm(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    setWindowTitle(QStringLiteral("Progress"));
    // Shown by a command, not asked for: the keys stay where the user types (a Stop click still activates it).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("barProgress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false); // the percentage has its own label
    m_bar->setMinimumWidth(280);

    // Fixed widths: a label whose text grows must not relayout (and so repaint) the bar.
    const QFontMetrics fm(font());
    m_percent = new QLabel(QStringLiteral("0%"));
    m_percent->setObjectName(QStringLiteral("lblPercent"));
    m_percent->setFixedWidth(fm.horizontalAdvance(QStringLiteral("100%")) + 8);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_elapsed = new QLabel(ElapsedText(0));
    m_elapsed->setObjectName(QStringLiteral("lblElapsed"));
    m_elapsed->setFixedWidth(fm.horizontalAdvance(QStringLiteral("Elapsed 000:00:00")) + 8);

    // The file's line and the lines-read line keep their room while hidden:
    // the window has its final size when it is placed, so a detail that comes
    // later never grows it over what its place kept clear (the host's bars).
    QSizePolicy keepRoom(QSizePolicy::Fixed, QSizePolicy::Fixed);
    keepRoom.setRetainSizeWhenHidden(true);
    const int detailWidth = fm.horizontalAdvance(QLatin1Char('x')) * 48;
    m_file = new QLabel;
    m_file->setObjectName(QStringLiteral("lblFile"));
    m_file->setFixedSize(detailWidth, fm.height());
    m_file->setSizePolicy(keepRoom);
    m_file->hide();
    m_lines = new QLabel;
    m_lines->setObjectName(QStringLiteral("lblLines"));
    m_lines->setFixedSize(detailWidth, fm.height());
    m_lines->setSizePolicy(keepRoom);
    m_lines->hide();

    m_stop = new QPushButton(QStringLiteral("Stop"));
    m_stop->setObjectName(QStringLiteral("cmdStop"));
    connect(m_stop, &QPushButton::clicked, this, &ProgressForm::RequestStop);

    auto* barRow = new QHBoxLayout;
    barRow->addWidget(m_bar, 1);
    barRow->addWidget(m_percent);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_elapsed);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addLayout(barRow);
    layout->addWidget(m_lines);
    layout->addLayout(buttonRow);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &ProgressForm::UpdateElapsed);
}

void ProgressForm::StartRun() {
    m_focusBack = forms::FocusReturn();
    m_running = true;
    m_linesRead = -1;
    m_filePath.clear();
    m_file->hide();
    m_lines->hide();
    m_bar->setValue(0);
    m_percent->setText(QStringLiteral("0%"));
    m_clock.start();
    UpdateElapsed();
    m_tick.start();
}

void ProgressForm::ShowPercent(int percent) {
    if (percent == m_bar->value()) return; // an unchanged value costs no repaint
    m_bar->setValue(percent);
    m_percent->setText(QStringLiteral("%1%").arg(percent));
    if (m_linesRead >= 0) UpdateElapsed();
}

void ProgressForm::EndRun() {
    m_running = false;
    m_tick.stop();
    if (isVisible()) forms::KeepPlace(QStringLiteral("Progress"), this);
    hide();
    m_focusBack.Restore(); // after a Stop the user goes on where the import was started
}

void ProgressForm::UpdateElapsed() {
    const qint64 ms = m_clock.isValid() ? m_clock.elapsed() : 0;
    const QString text = ElapsedText(ms);
    if (text != m_elapsed->text()) m_elapsed->setText(text);
    if (m_linesRead < 0) return;
    // The pace so far, once there is one to tell: the percentage is of the file's bytes.
    const int percent = m_bar->value();
    QString lines = QStringLiteral("%L1 lines read").arg(m_linesRead);
    if (m_running && percent >= 1 && percent < 100 && ms >= 1000) {
        const qint64 left = ms * (100 - percent) / percent;
        lines += QStringLiteral(", about %1 left").arg(ElapsedText(left + 999).mid(8)); // rounded up to the second
    }
    if (lines != m_lines->text()) m_lines->setText(lines);
}

void ProgressForm::ShowDetail(const QString& file, std::int64_t linesRead) {
    if (file != m_filePath) {
        m_filePath = file;
        const QString name = QFileInfo(file).fileName();
        m_file->setText(m_file->fontMetrics().elidedText(QStringLiteral("Reading %1").arg(name), Qt::ElideMiddle,
                                                        m_file->width()));
        m_file->setToolTip(file);
        m_file->setVisible(!file.isEmpty());
        m_lines->show();
    }
    const bool first = m_linesRead < 0;
    m_linesRead = linesRead;
    if (first) UpdateElapsed(); // later counts show with the clock's tick
}

void ProgressForm::RequestStop() {
    auto stop = m_onStop; // the owner may go, and Dispose clear m_onStop, while it runs
    if (!stop) return;
    m_inCallback.Run(stop);
}

void ProgressForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        RequestStop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressForm::closeEvent(QCloseEvent* event) {
    if (!m_running) {
        event->accept();
        return;
    }
    // The close box asks the process to stop; the window stays up until the process reports its end.
    event->ignore();
    RequestStop();
}

void ProgressForm::Dispose() {
    m_onStop = nullptr;
    m_tick.stop();
    hide();
    forms::DeleteNowOrLater(this, m_inCallback); // inside our own click or close handler, Qt still uses us
}

ProgressWindow::ProgressWindow()
    : m_form(new ProgressForm([this] {
          Ref<ProgressWindow> self{this}; // a handler may release the last reference
          StopProcess.Raise();
      })) {}

ProgressWindow::~ProgressWindow() { m_form->Dispose(); }

std::int16_t ProgressWindow::ShowProgress(std::int16_t left, std::int16_t top) {
    m_finished = false;
    m_form->StartRun();
    if (!m_form->testAttribute(Qt::WA_Resized)) m_form->adjustSize(); // placed at its own size, not Qt's default
    if (const auto at = forms::RememberedPlace(QStringLiteral("Progress"), m_form->sizeHint() + QSize(2, 34)))
        m_form->move(*at);
    else
        forms::PlaceFreeInTwips(m_form, left, top); // beside the tool, not over it or the host's title bar
    forms::KeepAboveHost(m_form); // after placing it (forms.h)
    m_form->show();
    m_form->raise();
    return automation::VTrue;
}

void ProgressWindow::SetProgressDetail(const QString& file, std::int64_t linesRead) {
    if (!m_finished) m_form->ShowDetail(file, linesRead);
}

std::int16_t ProgressWindow::SetProgress(std::int16_t value) {
    if (value != kEndOfRun) {
        const int percent = std::clamp<int>(value, 0, 100);
        if (!m_finished) m_form->ShowPercent(percent);
        return static_cast<std::int16_t>(m_finished ? kEndOfRun : percent);
    }
    if (m_finished) return kEndOfRun; // FinishProcess once per run
    m_finished = true;
    m_form->ShowPercent(100);
    m_form->EndRun();
    // Raised last: the handler may release our last reference; `self` keeps us
    // alive until the handler has returned, and nothing is touched after it.
    Ref<ProgressWindow> self{this};
    FinishProcess.Raise(automation::VTrue);
    return kEndOfRun;
}

} // namespace zz::progress
