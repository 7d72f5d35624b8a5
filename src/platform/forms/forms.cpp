// The Qt windowing services, the choice of services, twips, and the set of
// loaded windows.
#include "platform/forms/forms.h"

#include <chrono>
#include <map>
#include <utility>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/forms/internal.h"

namespace zz::forms {

using automation::Raise;
namespace err = automation::err;

namespace {

// The folder memory of the open-file dialog; empty functions until a host sets it.
FolderMemory& OpenFileFolderMemory() {
    static FolderMemory memory;
    return memory;
}

constexpr int kInvalidPropertyValue = 380; // the classic "Invalid property value"

// Watches the application's events during one yield and runs the yield hooks
// before the first of them reaches its receiver. One instance serves every
// yield; a nested yield saves and restores the outer yield's state.
class FirstDeliveryFilter : public QObject {
public:
    bool armed = false; // hooks still to run in the current yield
    bool fired = false; // an event came in the current yield
    int depth = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        fired = true;
        if (armed) {
            armed = false;
            automation::RunBeforeDeliveryHooks();
        }
        return false; // the event goes on to its receiver
    }
};

// Parent for modal dialogs: the active window, so the dialog is centred on it
// and stays above it; with none active, the host's main window, so that a
// prompt never sinks below the host.
QWidget* DialogParent() {
    QWidget* active = QApplication::activeWindow();
    // While the window manager moves the focus after an earlier prompt or a
    // progress window, the window the user worked in.
    if (!active || active == HostMainWindow() || active->testAttribute(Qt::WA_ShowWithoutActivating))
        if (QWidget* work = WorkWindow()) return work;
    return active ? active : HostMainWindow();
}

// A modal dialog on the heap, watched. An event handler that runs during the
// dialog's loop may destroy the parent window, and the dialog with it; a
// dialog on the stack would then be destroyed twice.
template <class D>
class Modal {
public:
    explicit Modal(D* dialog) : m_dialog(dialog) {}
    ~Modal() { delete m_dialog.data(); }
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;
    D* operator->() const { return m_dialog.data(); }
    // Runs the dialog's loop after the yield hooks (the loop delivers events).
    // False when the dialog was destroyed meanwhile.
    // The window the prompt belongs to has the focus again afterwards: a
    // window manager may hand it to the host's main window when the prompt goes.
    bool Exec() {
        const FocusReturn back(m_dialog->parentWidget() ? m_dialog->parentWidget()->window() : nullptr);
        automation::RunBeforeDeliveryHooks();
        m_dialog->exec();
        back.Restore();
        return !m_dialog.isNull();
    }

private:
    QPointer<D> m_dialog;
};

class OpenFileDialog : public CommonDialog {
public:
    void ShowOpen() override { Ui().ShowOpenDialog(*this); }
};

class QtUiServices : public UiServices {
public:
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        Modal<QMessageBox> box(new QMessageBox(DialogParent()));
        box->setWindowTitle(title);
        box->setTextFormat(Qt::PlainText); // the text is shown exactly, never as markup
        box->setText(prompt);
        switch (style & 0xF0) {
        case mb::Critical: box->setIcon(QMessageBox::Critical); break;
        case mb::Information: box->setIcon(QMessageBox::Information); break;
        default: box->setIcon(QMessageBox::NoIcon); break;
        }
        const bool yesNo = (style & 0x0F) == mb::YesNo;
        QAbstractButton* yes = nullptr;
        if (yesNo) {
            yes = box->addButton(QMessageBox::Yes);
            box->setDefaultButton(static_cast<QPushButton*>(yes));
            box->setEscapeButton(box->addButton(QMessageBox::No));
        } else {
            box->setDefaultButton(box->addButton(QMessageBox::Ok));
        }
        if (!box.Exec()) return yesNo ? mb::No : mb::Ok; // gone with its parent: as a close
        if (yesNo) return box->clickedButton() == yes ? mb::Yes : mb::No;
        return mb::Ok;
    }

    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) override {
        Modal<QInputDialog> dlg(new QInputDialog(DialogParent()));
        dlg->setInputMode(QInputDialog::TextInput);
        dlg->setWindowTitle(title);
        dlg->setLabelText(prompt);
        if (auto* label = dlg->findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
        dlg->setTextValue(defaultText);
        if (!dlg.Exec() || dlg->result() != QDialog::Accepted) return {};
        return dlg->textValue();
    }

    Ref<CommonDialog> CreateOpenFileDialog() override { return internal::NewOpenFileDialog(); }

    void ShowOpenDialog(CommonDialog& dialog) override {
        Modal<QFileDialog> dlg(new QFileDialog(DialogParent(), dialog.DialogTitle.isEmpty() ? QStringLiteral("Open")
                                                                                            : dialog.DialogTitle));
        dlg->setOption(QFileDialog::DontUseNativeDialog);
        dlg->setOption(QFileDialog::HideNameFilterDetails);
        dlg->setAcceptMode(QFileDialog::AcceptOpen);
        dlg->setFileMode(QFileDialog::ExistingFile);
        const QStringList filters = QtNameFilters(dialog.Filter);
        if (!filters.isEmpty()) dlg->setNameFilters(filters);
        if (!dialog.FileName.isEmpty()) dlg->selectFile(dialog.FileName);
        else if (const FolderMemory& memory = OpenFileFolderMemory(); memory.load)
            if (const QString folder = memory.load(); !folder.isEmpty() && QFileInfo(folder).isDir()) dlg->setDirectory(folder);
        if (dlg.Exec() && dlg->result() == QDialog::Accepted && !dlg->selectedFiles().isEmpty()) {
            dialog.FileName = dlg->selectedFiles().constFirst();
            if (const FolderMemory& memory = OpenFileFolderMemory(); memory.save)
                memory.save(QFileInfo(dialog.FileName).absolutePath());
            return;
        }
        dialog.FileName.clear();
        if (dialog.CancelError)
            Raise(err::DialogCancelled, QStringLiteral("Cancel was selected."), QStringLiteral("CommonDialog"));
    }

    int MousePointer() const override { return m_pointer; }

    // 11 shows Qt's wait cursor over the whole application; 0 takes back the
    // one this service set. Other codes are refused.
    void SetMousePointer(int code) override {
        if (code != pointer::Default && code != pointer::Hourglass)
            Raise(kInvalidPropertyValue,
                  QStringLiteral("Invalid property value: mouse pointer %1 is not supported (0 or 11).").arg(code),
                  QStringLiteral("Screen"));
        const bool wait = code == pointer::Hourglass;
        if (wait != m_overriding && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            if (wait) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            else QGuiApplication::restoreOverrideCursor();
            m_overriding = wait;
        }
        m_pointer = code;
    }

    double TwipsPerPixelX() const override { return TwipsPerPixel(true); }
    double TwipsPerPixelY() const override { return TwipsPerPixel(false); }

    void DoEvents() override { internal::ProcessPendingEvents(true); }

private:
    static double TwipsPerPixel(bool x) {
        const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                    ? QGuiApplication::primaryScreen()
                                    : nullptr;
        const double dpi = screen ? (x ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY()) : 96.0;
        return 1440.0 / (dpi > 0 ? dpi : 96.0);
    }

    int m_pointer = pointer::Default;
    bool m_overriding = false;
};

UiServices* g_ui = nullptr;

// Loaded windows by address. Never destroyed: windows still loaded when the
// process ends are not torn down after QApplication is gone.
std::map<const automation::Object*, Ref<automation::Object>>& Loaded() {
    static auto* loaded = new std::map<const automation::Object*, Ref<automation::Object>>;
    return *loaded;
}

} // namespace

namespace internal {

// One yield's delivery. Posted events (this thread's, other threads', the
// repaints of every window) are delivered at every yield. Asking the event
// dispatcher for the rest (window-system input, timers, sockets) costs a
// poll system call and a pass over its sources, about 1 us: more than
// storing a record of the import, which yields after every line. So the
// dispatcher is asked at most every kPollInterval; a click then waits at most
// that much longer for its yield, far below what a person notices.
void DeliverPendingEvents() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastPoll{}; // the first yield polls
    const Clock::time_point now = Clock::now();
    if (now - lastPoll >= kPollInterval) {
        lastPoll = now; // before: a handler that runs long makes the next yield poll at once
        QCoreApplication::processEvents();
    } else {
        QCoreApplication::sendPostedEvents();
    }
}

bool ProcessPendingEvents(bool runHooks) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (!runHooks) {
        DeliverPendingEvents();
        return false;
    }
    static auto* filter = new FirstDeliveryFilter; // lives as long as the process
    // Restores the outer yield's state also when an event handler throws.
    struct Watch {
        QCoreApplication* app;
        FirstDeliveryFilter* f;
        bool outerArmed = f->armed;
        bool outerFired = f->fired;
        Watch(QCoreApplication* a, FirstDeliveryFilter* filter) : app(a), f(filter) {
            f->armed = true;
            f->fired = false;
            if (f->depth++ == 0) app->installEventFilter(f);
        }
        ~Watch() {
            if (--f->depth == 0) app->removeEventFilter(f);
            const bool delivered = f->fired;
            f->armed = outerArmed && !delivered;
            f->fired = outerFired || delivered;
        }
    };
    bool delivered = false;
    {
        Watch watch(app, filter);
        DeliverPendingEvents();
        delivered = filter->fired;
    }
    return delivered;
}

Ref<CommonDialog> NewOpenFileDialog() { return Ref<CommonDialog>(new OpenFileDialog); }

} // namespace internal

FolderMemory SetOpenFileFolderMemory(FolderMemory memory) { return std::exchange(OpenFileFolderMemory(), std::move(memory)); }

void UiServices::ShowOpenDialog(CommonDialog& dialog) { QtUi().ShowOpenDialog(dialog); }

UiServices& QtUi() {
    static auto* ui = new QtUiServices; // never destroyed: it may hold the override cursor
    return *ui;
}

UiServices& Ui() { return g_ui ? *g_ui : QtUi(); }

UiServices* SetUi(UiServices* ui) {
    UiServices* previous = g_ui;
    g_ui = ui;
    return previous;
}

QStringList QtNameFilters(const QString& classicFilter) {
    QStringList out;
    const QStringList parts = classicFilter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            if (pattern.isEmpty()) continue;
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        if (patterns.isEmpty()) continue; // a description without patterns offers nothing to pick
        const QString description = parts[i].trimmed().isEmpty() ? parts[i + 1] : parts[i];
        out << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

int TwipsToPixelsX(double twips) { return qRound(twips / Ui().TwipsPerPixelX()); }
int TwipsToPixelsY(double twips) { return qRound(twips / Ui().TwipsPerPixelY()); }
double PixelsToTwipsX(int px) { return px * Ui().TwipsPerPixelX(); }
double PixelsToTwipsY(int px) { return px * Ui().TwipsPerPixelY(); }

void PlaceInTwips(QWidget* w, double left, double top, double width, double height) {
    if (!w) return;
    w->move(TwipsToPixelsX(left), TwipsToPixelsY(top)); // a window's move places its frame
    QSize size = w->size();                              // resize sets the client area
    if (width >= 0) size.setWidth(TwipsToPixelsX(width));
    if (height >= 0) size.setHeight(TwipsToPixelsY(height));
    if (size != w->size()) w->resize(size);
}

void KeepLoaded(const Ref<automation::Object>& form) {
    if (form) Loaded()[form.get()] = form;
}

void ReleaseLoaded(const automation::Object* form) {
    auto& loaded = Loaded();
    const auto it = loaded.find(form);
    if (it == loaded.end()) return;
    Ref<automation::Object> last = std::move(it->second);
    loaded.erase(it);
    last.reset(); // may destroy the window, which may look at this set again
}

bool IsKeptLoaded(const automation::Object* form) { return Loaded().count(form) != 0; }

} // namespace zz::forms
