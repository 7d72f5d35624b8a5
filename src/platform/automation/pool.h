#pragma once
// Starting a task on a thread of a Qt thread pool, with the hand-off made
// visible to ThreadSanitizer.
//
// Qt's pool hands a task to its thread under a mutex of its own (futex
// calls), which ThreadSanitizer does not see when Qt itself is not built
// with it. Everything the caller wrote before the start (the task's state,
// what it reads by reference) would then look unsynchronised to the task's
// reads, and every drawing on the cores would be reported. The task object
// therefore releases itself once built and acquires itself before it runs,
// which states to the sanitizer exactly the order the pool's mutex gives.
// Without the sanitizer both are nothing.
#include <utility>

#include <QRunnable>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_UNDER_TSAN 1
#endif
#endif
#if defined(ZZ_UNDER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace zz::automation {

namespace internal {

template <class F>
class PoolTask final : public QRunnable {
public:
    explicit PoolTask(F task) : m_task(std::move(task)) {
#if defined(ZZ_UNDER_TSAN)
        __tsan_release(this); // after every write of the caller's that the task reads
#endif
    }
    void run() override {
#if defined(ZZ_UNDER_TSAN)
        __tsan_acquire(this); // before the task reads anything
#endif
        m_task();
    }

private:
    F m_task;
};

} // namespace internal

// QThreadPool::tryStart for a callable: true when a free thread of `pool`
// took the task (the pool deletes it after its run); false when none was
// free, and nothing runs.
template <class F>
bool TryStartInPool(QThreadPool& pool, F task) {
    auto* runnable = new internal::PoolTask<F>(std::move(task));
    if (pool.tryStart(runnable)) return true;
    delete runnable; // not taken: still ours
    return false;
}

} // namespace zz::automation
