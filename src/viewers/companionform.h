#pragma once
// A top-level viewer window owned by a counted companion object. The close box
// hides it and tells the owner, which raises CloseMe; the handler may release
// the owner's last reference from inside that call.
#include <cstdint>
#include <functional>

#include <QWidget>

namespace zz::viewers {

class CompanionForm : public QWidget {
public:
    explicit CompanionForm(std::function<void()> onClose);

    // Shows and raises the window. left and top are twips; both 0 means no
    // position: on its first show the window goes beside the mouse pointer
    // (without a window manager it would sit in the corner, over the host's
    // menu bar), and a later show leaves it where it is.
    void ShowAt(std::int16_t left, std::int16_t top);

    // Called by the owner's destructor: no more callbacks; the window is
    // deleted now, or as soon as its own close handler has returned.
    void Dispose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceBesidePointer();

    std::function<void()> m_onClose;
    int m_inCallback = 0;
    bool m_placed = false; // shown once, or placed by a position
};

} // namespace zz::viewers
