#pragma once
#include "base_kit/pq_stop.h"

#include <QPointer>
#include <QThread>

// A package run of the panel on its own thread, which the panel can stop when
// it goes: request_stop() (any thread) ends the run's connection attempts and
// shuts its connections down, so that the run's next statement fails and the
// run ends through its own failure handling, which deletes its partial package
// and temporary folders. The run connects with stop_.
class BackgroundRun : public QThread {
    Q_OBJECT
public:
    void request_stop() { stop_.request(); }

protected:
    // Queues signal of the run to slot of window; a window already gone drops
    // it. The run object itself receives the call (it lives on the interface
    // thread and goes only after its thread has ended), never the window: Qt 5
    // loses count of a queued call's slot object, and leaks it, when the
    // receiver is destroyed while another thread is emitting to it.
    template <typename Run, typename Arg, typename Window>
    void relay(void (Run::*signal)(const Arg&), Window* window, void (Window::*slot)(const Arg&))
    {
        QPointer<Window> target(window);
        connect(static_cast<Run*>(this), signal, this, [target, slot](const Arg& value) {
            if (target)
                (target.data()->*slot)(value);
        }, Qt::QueuedConnection);
    }

    // Made first in run(): as run() returns, the thread lets go of what the
    // client library's crypto keeps per thread (for password sign-on). Left to
    // the thread's own exit, that could run after wait() has returned and the
    // program has begun to end, and the sanitizer build reports it as leaked.
    struct ThreadCryptoRelease {
        ThreadCryptoRelease() = default;
        ThreadCryptoRelease(const ThreadCryptoRelease&) = delete;
        ThreadCryptoRelease& operator=(const ThreadCryptoRelease&) = delete;
        ~ThreadCryptoRelease();
    };

    base_kit::PgStop stop_;
};
