#pragma once
// Answers the modal window or popup menu that a call is about to open.
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace test_support {

// Calls handle once with the active modal widget, as soon as one shows.
inline void on_next_modal(std::function<void(QWidget*)> handle)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            handle(w);
        }
    });
    timer->start(10);
}

// Calls handle once with the open popup menu.
inline void on_next_menu(std::function<void(QMenu*)> handle)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            timer->stop();
            timer->deleteLater();
            handle(menu);
        }
    });
    timer->start(10);
}

struct BoxSeen {
    QString title;
    QString text;
};

// Records the next message box and closes it.
inline void answer_next_box(BoxSeen* seen)
{
    on_next_modal([seen](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen->title = box->windowTitle();
            seen->text = box->text();
        }
        w->close();
    });
}

}  // namespace test_support
