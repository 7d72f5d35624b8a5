#pragma once
// Windowing services: message and input boxes, the open-file dialog, the
// screen's mouse pointer, twips and the yield. The window reaches them only
// through Ui(), which a test swaps for a ScriptedUi (forms/scripted.h).
#include <cstdint>
#include <functional>

#include <QPoint>
#include <QString>
#include <QStringList>

#include "platform/automation/object.h"

class QWidget;

namespace zz::forms {

using automation::Ref;

// Message box styles and results, with their classic values.
namespace mb {
inline constexpr int OkOnly = 0, YesNo = 4, Critical = 16, Information = 64;
inline constexpr int Ok = 1, Yes = 6, No = 7;
} // namespace mb

namespace pointer {
inline constexpr int Default = 0, Hourglass = 11;
}

// The open-file dialog control. ShowOpen with CancelError set fails with
// error 32755 when the user cancels; without it a cancel leaves FileName empty.
class CommonDialog : public automation::Object {
public:
    bool CancelError = false;
    QString Filter;   // "description|pattern|description|pattern..."
    QString FileName; // full path of the chosen file
    QString DialogTitle;
    virtual void ShowOpen() = 0;
};

class UiServices {
public:
    virtual ~UiServices() = default;
    // Shows `prompt` as plain text under `title`; returns the button pressed
    // (mb::Ok, mb::Yes, mb::No). Style: buttons 0 OK or 4 Yes/No (other button
    // codes show OK), icon 16 stop or 64 information (others none). Closing a
    // Yes/No box answers No.
    virtual int MsgBox(const QString& prompt, int style, const QString& title) = 0;
    // Returns the text entered; the empty text when cancelled.
    virtual QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) = 0;
    // The dialog's ShowOpen asks the services current at that moment
    // (ShowOpenDialog of Ui()), so a dialog created before a test swapped
    // the services is answered by the new ones.
    virtual Ref<CommonDialog> CreateOpenFileDialog() = 0;
    // Shows `dialog` modal: on a choice sets FileName; on a cancel clears it
    // and, with CancelError, raises 32755. The default is the Qt dialog.
    virtual void ShowOpenDialog(CommonDialog& dialog);
    // The screen's pointer: 0 default, 11 hourglass (Qt's wait cursor over the
    // whole application). The Qt services refuse other codes with 380.
    virtual int MousePointer() const = 0;
    virtual void SetMousePointer(int code) = 0;
    // Twips per pixel of the screen's logical resolution (15 at 96 dpi).
    virtual double TwipsPerPixelX() const = 0;
    virtual double TwipsPerPixelY() const = 0;
    // Yield: lets pending window events run, then returns. Every posted
    // event runs; window-system input and timers are looked for at most every
    // 0.5 ms (internal.h, kPollInterval), so a yield in a tight loop costs
    // little and a click waits at most that much longer. Runs the yield
    // hooks (automation/yield.h) once, just before the first event that it
    // delivers, and not at all when nothing is pending. The modal dialogs
    // above run the hooks before their own event loop starts.
    virtual void DoEvents() = 0;
};

UiServices& Ui();
// Installs `ui` (not owned) and returns the previous one; nullptr restores the Qt services.
UiServices* SetUi(UiServices* ui);

// Qt implementation, from non-native QMessageBox, QInputDialog and QFileDialog.
UiServices& QtUi();

// The folder the Qt open-file dialog starts in when it has no file name yet,
// and where it keeps the folder of a chosen file: the host keeps it between
// runs (QSettings). Without it (the default) the dialog starts in Qt's default
// folder and remembers nothing. Either function may be empty.
struct FolderMemory {
    std::function<QString()> load;
    std::function<void(const QString&)> save;
};
// Installs `memory` and returns the previous one.
FolderMemory SetOpenFileFolderMemory(FolderMemory memory);

// The classic filter "description|pattern|description|pattern", patterns
// separated by ";", as Qt name filters "description (pattern pattern)".
// "*.*" becomes "*" (all files, also those without a dot). The Qt dialog hides
// the appended pattern group, so the list shows each description unchanged.
QStringList QtNameFilters(const QString& classicFilter);

// Twips <-> pixels with the current services' resolution.
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int px);
double PixelsToTwipsY(int px);
// Places `w` at left, top and, when given, the client size width x height, all in twips.
void PlaceInTwips(QWidget* w, double left, double top, double width = -1, double height = -1);

// ---- Stacking and placement of the tool's and companions' windows (stacking.cpp) ----
//
// The host's main window, which the host names once (nullptr: none). Every
// top-level window of the tool and its companions is transient for it: the
// window manager keeps them above it (a click on the map raises the host, not
// over them), while each stays modeless with its own lifetime (no QWidget
// parent; the transient link ends by itself when either window goes).
void SetHostMainWindow(QWidget* window);
QWidget* HostMainWindow();
// Makes the top-level `window` transient for the host's main window; call it
// before showing. A plain window (Qt::Window) becomes a dialog-type window,
// since X11 window managers see the transient parent of dialog-like windows
// only. Does nothing without a host main window, for the host's main window
// itself and for a window with a parent (Qt makes that one transient for its
// parent's window, which is above the host in turn).
void KeepAboveHost(QWidget* window);
// Moves the top-level `window` to the free place nearest to `wanted` (the
// frame's top left corner, in pixels on the screen), kept on the screen.
// A place is free when the frame covers neither the host main window's title,
// menu and tool bars nor, with `avoidOurWindows`, another visible top-level
// window of this process other than the host's main window. When nothing on
// the screen is free of those windows, only their title bars are avoided.
void PlaceFree(QWidget* window, QPoint wanted, bool avoidOurWindows = true);
// PlaceFree at left, top twips (the position the contracts pass).
void PlaceFreeInTwips(QWidget* window, double left, double top, bool avoidOurWindows = true);

// Loaded windows stay alive while loaded, even when nobody else holds them,
// as the classic platform's forms collection kept them.
void KeepLoaded(const Ref<automation::Object>& form);
void ReleaseLoaded(const automation::Object* form);
bool IsKeptLoaded(const automation::Object* form);

} // namespace zz::forms
