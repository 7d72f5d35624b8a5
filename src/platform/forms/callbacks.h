#pragma once
// Deleting a widget from inside one of its own callbacks. Qt still uses a
// widget when its event handler or the signal it emitted returns (QWidget's
// close, a button's click), so a widget that its owner lets go of there must
// be deleted later, by the event loop (deleteLater); anywhere else it is
// deleted at once, so that no widget outlives its owner longer than it must.
#include <utility>

#include <QObject>
#include <QtGlobal>

namespace zz::forms {

// How deep the code is inside a widget's own callbacks. Invariant: the depth
// is the number of Run calls (or Scopes) that have not returned yet, never
// below 0; a callback that throws still counts down.
class CallbackDepth {
public:
    class Scope {
    public:
        explicit Scope(CallbackDepth& depth) noexcept : m_depth(depth) { ++m_depth.m_depth; }
        ~Scope() {
            Q_ASSERT(m_depth.m_depth > 0);
            --m_depth.m_depth;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallbackDepth& m_depth;
    };

    // Runs `callback` counted as one level deeper.
    template <class F>
    void Run(F&& callback) {
        Scope inside(*this);
        std::forward<F>(callback)();
    }
    bool Inside() const noexcept { return m_depth > 0; }

private:
    int m_depth = 0;
};

// Deletes `object` now, or with deleteLater while `depth` is inside one of
// its callbacks. A null object is left alone.
inline void DeleteNowOrLater(QObject* object, const CallbackDepth& depth) {
    if (!object) return;
    if (depth.Inside())
        object->deleteLater();
    else
        delete object;
}

} // namespace zz::forms
