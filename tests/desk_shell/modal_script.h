#pragma once
// Answers a sequence of modal windows: each step runs once on the next active
// modal widget of its type that is not the one the previous step handled.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace desk_test {

struct BoxSeen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;

    template <typename T>
    ModalScript& then(std::function<void(T*)> step)
    {
        steps_.push_back({[](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                          [step](QWidget* w) { step(qobject_cast<T*>(w)); }});
        return *this;
    }
    // Records the next message box and presses its button (or closes it).
    ModalScript& box(BoxSeen* seen, QMessageBox::StandardButton button = QMessageBox::NoButton)
    {
        return then<QMessageBox>([seen, button](QMessageBox* box) {
            if (seen)
                *seen = BoxSeen{box->icon(), box->windowTitle(), box->text()};
            if (button != QMessageBox::NoButton)
                box->button(button)->click();
            else
                box->close();
        });
    }

    // Starts polling; the script stops when every step has run or it dies.
    void start()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || next_ >= steps_.size() || (handled_ && w == handled_.data()) || !steps_[next_].accepts(w))
            return;
        handled_ = w;
        const Step step = steps_[next_++].run;
        if (finished())
            timer_.stop();
        // Outside this timer's handler: the step may open the next modal
        // window, and a timer never fires inside its own handler.
        QTimer::singleShot(0, [step, target = QPointer<QWidget>(w)] {
            if (target)
                step(target);
        });
    }

    struct Entry {
        std::function<bool(QWidget*)> accepts;
        Step run;
    };
    std::vector<Entry> steps_;
    std::size_t next_ = 0;
    QPointer<QWidget> handled_;
    QTimer timer_;
};

}  // namespace desk_test
