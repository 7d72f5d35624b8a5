#pragma once
// Windowing services: message and input boxes, the open-file dialog, the
// screen's mouse pointer, twips and the yield. The window reaches them only
// through Ui(), which a test swaps for a ScriptedUi (forms/scripted.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/automation/object.h"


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
// It creates the native window: call it after placing a window that was
// never shown. Qt learns the frame's size only when the window manager has
// framed the window once, so a move between creating and first showing puts
// the client area, not the frame, at the place asked for (on X11 the window
// then covers what its title bar's height should have kept clear).
void KeepAboveHost(QWidget* window);
// Moves the top-level `window` to the free place nearest to `wanted` (the
// frame's top left corner, in pixels on the screen), kept on the screen.
// A place is free when the frame covers neither the host main window's title,
// menu and tool bars nor, with `avoidOurWindows`, another visible top-level
// window of this process other than the host's main window and the host's
// status bar (the frame's bottom from the status bar down). When nothing on
// the screen is free of those windows, only their title bars are avoided (and
// the host's bars). Without `avoidOurWindows` (a place the host asked for)
// only the host's title, menu and tool bars count.
void PlaceFree(QWidget* window, QPoint wanted, bool avoidOurWindows = true);
// PlaceFree at left, top twips (the position the contracts pass).
void PlaceFreeInTwips(QWidget* window, double left, double top, bool avoidOurWindows = true);
// The nearest top left corner to `wanted` where a frame of `size`, within
// `area`, meets none of `obstacles`; nullopt when there is none.
std::optional<QPoint> NearestFree(QPoint wanted, QSize size, const QRect& area, const std::vector<QRect>& obstacles);
// The screen rectangles of the main window `host`'s bars and panels: its
// title, menu and tool bars, its status bar down to the frame's bottom, and
// each visible dock widget (docked or floating).
std::vector<QRect> HostBarsAndPanels(const QWidget& host);
// A default place for a frame of `size` that covers none of the host's bars
// and panels: beside the host's frame on the right at its top, else on the
// left, when the frame fits on the screen `area` there; else the nearest
// place to `wanted` free of `barsAndPanels`; nullopt when there is none.
std::optional<QPoint> PlaceBesideHost(QSize size, QPoint wanted, const QRect& area, const QRect& hostFrame,
                                      const std::vector<QRect>& barsAndPanels);

// Shows the top-level `window`, raised and active: for a window the user has
// just asked for, so that the keys typed next reach it.
void ShowActive(QWidget* window);
// The last window of ours the user worked in (active, no prompt, not one
// that shows without taking the focus), while it is shown; else nullptr.
QWidget* WorkWindow();
// A window to give the focus back to by Restore, when it is still shown and
// a window of ours (a prompt, a progress window) took the focus meanwhile or
// just went: `window`, or by default the window the user is in (the active
// one, or while the focus moves between windows the last WorkWindow).
class FocusReturn {
public:
    explicit FocusReturn(QWidget* window = nullptr);
    void Restore() const;

private:
    QPointer<QWidget> m_window;
};

// ---- Remembered places of windows, per kind (stacking.cpp) ----
//
// The host keeps where the user left each kind of window ("Legend",
// "Progress", "Attributes", "DataTable") between runs; the companions ask for
// it when they show a window and hand it back when it goes. Without a memory
// installed (the default) nothing is remembered. The point is the frame's top
// left corner in pixels on the screen.
struct PlaceMemory {
    std::function<std::optional<QPoint>(const QString& kind)> load;
    std::function<void(const QString& kind, QPoint frameTopLeft)> save;
};
// Installs `memory` and returns the previous one.
PlaceMemory SetPlaceMemory(PlaceMemory memory);
// Where a window of `kind` was left, when that place is on a screen now
// (see OnSomeScreen); nullopt otherwise, and the caller uses its default.
std::optional<QPoint> RememberedPlace(const QString& kind, QSize frameSize);
// Keeps the frame's place of `window` as the last of `kind` (a window never
// shown keeps nothing).
void KeepPlace(const QString& kind, const QWidget* window);
// Whether a frame of `frameSize` at `topLeft` can be used where it is: its
// title bar (the top 24 pixels, 48 wide) lies within one screen's available area.
bool OnSomeScreen(QPoint topLeft, QSize frameSize);

// Loaded windows stay alive while loaded, even when nobody else holds them,
// as the classic platform's forms collection kept them.
void KeepLoaded(const Ref<automation::Object>& form);
void ReleaseLoaded(const automation::Object* form);
bool IsKeptLoaded(const automation::Object* form);

} // namespace zz::forms
