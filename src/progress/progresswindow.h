#pragma once
// The progress window of library VoRozudaze: a small modeless window with a
// bar, the percentage, the time elapsed since ShowProgress and a Stop button.
//
// Values of SetProgress:
//   0..100  the percentage done; the bar and the percentage repaint only when it changes.
//   101     the end: the window hides, then FinishProcess(True) is raised, once per run.
//   < 0     shown as 0;  > 101 shown as 100 (only 101 itself ends a run).
// ShowProgress(left, top) places the window at that position in twips, shows
// it and starts a new run (bar at 0, clock at 0:00). SetProgressDetail names
// the file and the lines read; once a run is 1% done and a second old, the
// time left is estimated from the pace so far ("About 0:42 left").
// Stop, Esc and the close box all raise StopProcess; while a run is going the
// close box does not close the window: it stays until 101 arrives.
#include <functional>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "companions/progress.h"
#include "platform/forms/callbacks.h"
#include "platform/forms/forms.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace zz::progress {

inline const QString kProgressWindowClsid = QStringLiteral("{5B0F2C61-8E43-4C1A-9D27-3F6A1E90B7C4}");

// The window itself. It calls back into its owner only through `onStop`, and
// never while the owner is being destroyed (see ProgressWindow::~ProgressWindow).
class ProgressForm : public QWidget {
    Q_OBJECT
public:
    explicit ProgressForm(std::function<void()> onStop);

    void StartRun();                // bar to 0, clock restarted
    void ShowPercent(int percent);  // 0..100; does nothing when it is the value shown
    void EndRun();                  // clock stopped, window hidden, focus back where the run began
    // The file read and the lines read so far; shown with the clock's tick.
    void ShowDetail(const QString& file, std::int64_t linesRead);
    bool Running() const { return m_running; }

    // Called by the owner's destructor: no more callbacks; the form deletes
    // itself now, or as soon as its own event handler has returned.
    void Dispose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override; // Esc is the Stop button

private:
    void RequestStop();
    void UpdateElapsed();

    std::function<void()> m_onStop;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QLabel* m_elapsed;
    QLabel* m_file;  // "Reading <file name>", the full path as its tool tip
    QLabel* m_lines; // "<n> lines read", and the time left once it can be told
    QString m_filePath;
    std::int64_t m_linesRead = -1; // -1: no detail given this run
    forms::FocusReturn m_focusBack;
    QPushButton* m_stop;
    QElapsedTimer m_clock;
    QTimer m_tick;
    bool m_running = false;
    forms::CallbackDepth m_inCallback; // inside m_onStop
};

class ProgressWindow final : public companions::IProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow() override;

    std::int16_t ShowProgress(std::int16_t left, std::int16_t top) override; // twips; returns True
    std::int16_t SetProgress(std::int16_t value) override; // returns the percentage shown, 101 after the end
    void SetProgressDetail(const QString& file, std::int64_t linesRead) override;

    ProgressForm* Form() const { return m_form; } // the window, for tests and the host

private:
    ProgressForm* m_form;   // owned; see ProgressForm::Dispose
    bool m_finished = false; // FinishProcess was raised for this run
};

} // namespace zz::progress
