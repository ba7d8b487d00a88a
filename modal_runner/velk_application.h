#pragma once
// The application object of the system's programs. Qt must not unwind an
// exception through its event loop, so this class catches a failure that
// escapes an event handler while one of the loops of modal_runner.h runs,
// ends those loops, and the outermost exec_app/exec_dialog/exec_menu call
// rethrows it to its caller (the program entry reports it).
#include <QApplication>
#include <QPointer>

#include <exception>
#include <functional>
#include <vector>

class VelkApplication : public QApplication {
    Q_OBJECT
public:
    VelkApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Used by modal_runner's functions around each loop they run.
    class LoopScope {
    public:
        // close_loop ends the loop when a failure was caught inside it.
        explicit LoopScope(std::function<void()> close_loop);
        ~LoopScope();
        LoopScope(const LoopScope&) = delete;
        LoopScope& operator=(const LoopScope&) = delete;
        // After the loop returned: rethrows a caught failure if this is the
        // outermost loop.
        void finish();

    private:
        VelkApplication* app_;
    };

private:
    void _end_loops_after_failure();

    std::exception_ptr pending_;
    std::vector<std::function<void()>> loops_;
};
