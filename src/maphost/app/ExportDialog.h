#pragma once
// File > Export: one dialog for the map file. The format follows the file's
// extension; the title, the size in pixels or, for a PDF, a paper page (A4,
// A3, Letter, portrait or landscape, with margins), the dots per inch of a
// PNG, the legend's corner, the scale bar and its 1:N, the north arrow and
// the credit line; a preview of the picture as it
// will be written. OK writes through HostWindow::WriteMap, the code path of
// the command line's --export, so the same options give the same file. A
// file that cannot be written keeps the dialog open with the reason in it,
// and nothing is written; a written file is named in the host's status bar.
// The last choices are kept (QSettings, "export/...") for the next export.
#include <QDialog>
#include <QSize>

#include "maphost/app/ExportOptions.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace zz::maphost {

class HostWindow;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportDialog(HostWindow& host);

    // What the controls say now.
    QString Path() const;
    QSize PixelSize() const;
    ExportOptions Options() const;
    // The reason shown in the dialog, empty when none.
    QString Problem() const;

    // OK: writes the file; on success keeps the choices, names the file in
    // the host's status bar and closes. The empty text on success, else the
    // reason, which the dialog shows.
    QString Write();

private:
    void Browse();
    void UpdateControls(); // what applies to the format, the preview
    void ShowProblem(const QString& text);
    void Restore();
    void Keep() const;

    HostWindow& m_host;
    QLineEdit* m_path;
    QLabel* m_format;
    QLineEdit* m_title;
    QRadioButton* m_byPixels;
    QRadioButton* m_byPaper;
    QSpinBox* m_width;
    QSpinBox* m_height;
    QComboBox* m_paper;
    QComboBox* m_orientation;
    QDoubleSpinBox* m_margin;
    QSpinBox* m_dpi;
    QComboBox* m_legend;
    QCheckBox* m_scaleBar;
    QCheckBox* m_scaleRatio;
    QCheckBox* m_northArrow;
    QCheckBox* m_credit;
    QLabel* m_preview;
    QLabel* m_problem;
};

} // namespace zz::maphost
