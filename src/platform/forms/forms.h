#pragma once
// Windowing services: message and input boxes, the open-file dialog, the
// screen's mouse pointer, twips and the yield. The window reaches them only
// through Ui(), which a test swaps for a ScriptedUi (forms/scripted.h).
#include <cstdint>
#include <functional>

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

// Loaded windows stay alive while loaded, even when nobody else holds them,
// as the classic platform's forms collection kept them.
void KeepLoaded(const Ref<automation::Object>& form);
void ReleaseLoaded(const automation::Object* form);
bool IsKeptLoaded(const automation::Object* form);

} // namespace zz::forms
