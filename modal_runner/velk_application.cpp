/*
 * Keeps exceptions thrown by event handlers out of Qt's event loop. notify records the first
 * failure and asks every registered loop to close. LoopScope pushes a loop's close function on
 * construction and pops it on destruction. finish, called after the loop returns while that scope
 * is still registered, rethrows the recorded failure only in the outermost scope.
 */
#include "velk_application.h"

#include <QThread>

VelkApplication::VelkApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelkApplication::notify(QObject* receiver, QEvent* event)
{
    // Outside the loops of modal_runner (or on another thread) a failure
    // passes straight on to whoever sent the event.
    if (loops_.empty() || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Only the first failure is kept; later ones during the same shutdown are dropped.
        if (!pending_)
            pending_ = std::current_exception();
        _end_loops_after_failure();
        return false;
    }
}

void VelkApplication::_end_loops_after_failure()
{
    // The copy keeps the iteration fixed even if a close function leads to loops_ changing.
    // Reverse order closes the innermost loop first.
    std::vector<std::function<void()>> loops = loops_;
    for (auto it = loops.rbegin(); it != loops.rend(); ++it)
        (*it)();
}

VelkApplication::LoopScope::LoopScope(std::function<void()> close_loop)
    : app_(qobject_cast<VelkApplication*>(QCoreApplication::instance()))
{
    // Under any other application class, app_ is null and the whole scope does nothing.
    if (app_)
        app_->loops_.push_back(std::move(close_loop));
}

VelkApplication::LoopScope::~LoopScope()
{
    if (app_)
        app_->loops_.pop_back();
}

void VelkApplication::LoopScope::finish()
{
    // A size of 1 means this scope is the outermost registered loop. Inner scopes return normally
    // and leave the failure for the outer loop, which was also asked to close.
    if (!app_ || app_->loops_.size() != 1 || !app_->pending_)
        return;
    std::exception_ptr failure = app_->pending_;
    app_->pending_ = nullptr;
    std::rethrow_exception(failure);
}
