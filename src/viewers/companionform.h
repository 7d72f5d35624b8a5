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
    // position: the window system places it on its first show, and a later
    // show leaves it where it is.
    void ShowAt(std::int16_t left, std::int16_t top);

    // Called by the owner's destructor: no more callbacks; the window is
    // deleted now, or as soon as its own close handler has returned.
    void Dispose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_onClose;
    int m_inCallback = 0;
};

} // namespace zz::viewers
