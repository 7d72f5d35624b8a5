#pragma once
// A top-level viewer window owned by a counted companion object. The close box,
// Esc and Ctrl+W hide it and tell the owner, which raises CloseMe; the handler
// may release the owner's last reference from inside that call.
//
// Its size is remembered per viewer kind (QSettings, "viewers/<kind>/size")
// when it is hidden, and a later viewer of that kind opens at that size. Only
// a process that names itself (QCoreApplication::organizationName, as the host
// does) keeps sizes: a library never writes settings for a nameless program.
#include <cstdint>
#include <functional>

#include <QString>
#include <QWidget>

#include "platform/forms/callbacks.h"
#include "platform/forms/forms.h"

namespace zz::viewers {

class CompanionForm : public QWidget {
public:
    CompanionForm(QString kind, std::function<void()> onClose);

    // Shows and raises the window. left and top are twips; both 0 means no
    // position: on its first show the window goes beside the mouse pointer
    // (without a window manager it would sit in the corner, over the host's
    // menu bar), and a later show leaves it where it is. The first show takes
    // the remembered size of the kind, when there is one.
    void ShowAt(std::int16_t left, std::int16_t top);

    // Called by the owner's destructor: no more callbacks; the window is
    // deleted now, or as soon as its own close handler has returned.
    void Dispose();

    // The settings key of the remembered size; empty when the process keeps no settings.
    QString SizeKey() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PlaceBesidePointer();
    void RememberSize() const;
    void RestoreSize();

    QString m_kind;
    std::function<void()> m_onClose;
    forms::CallbackDepth m_inCallback; // inside m_onClose
    bool m_placed = false; // shown once, or placed by a position
    forms::FocusReturn m_focusBack;
};

} // namespace zz::viewers
