/*
 * Helpers for the sign-on dialog tests: a timer-driven recorder that answers message boxes, a
 * probe for a loopback port nothing listens on, form filling from the test server's parameters,
 * and redirection and inspection of the per-user settings store.
 */
#include "signon_fixture.h"

#include "signon_form.h"
#include "test_server.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QSettings>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Polls every 20 ms, so the timer also fires inside the nested loop of a modal box's exec; it
// records the box and closes it with done(Ok), which lets the blocked exec return.
BoxAnswerer::BoxAnswerer()
{
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.push_back({box->icon(), box->windowTitle(), box->text()});
        box->done(QMessageBox::Ok);
    });
    timer_.start();
}

// Binds to port 0 on loopback so the system picks a free port, reads the chosen number back and
// closes the socket, leaving nothing listening there.
int closed_port()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        qFatal("no free port");
    ::close(probe);
    return ntohs(addr.sin_port);
}

QString server_password()
{
    return QString::fromStdString(test_support::server().password);
}

void fill_form(SignonForm& form, const QString& password)
{
    const test_support::ServerParams server = test_support::server();
    form.host_edit->setText(QString::fromStdString(server.host));
    form.port_spin->setValue(server.port);
    form.user_edit->setText(QString::fromStdString(server.user));
    form.password_edit->setText(password);
}

// Affects only this process's native user-scope settings; the returned file path joins the folder
// with the organization and application names that stored_keys and clear_store use.
QString use_private_settings(const QString& folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    return folder + "/VELK/DorizevuDivurar.conf";
}

QStringList stored_keys()
{
    QSettings store(QStringLiteral("VELK"), QStringLiteral("DorizevuDivurar"));
    QStringList keys = store.allKeys();
    keys.sort();
    return keys;
}

void clear_store()
{
    QSettings store(QStringLiteral("VELK"), QStringLiteral("DorizevuDivurar"));
    // sync writes the emptied store to disk before the object goes away.
    store.clear();
    store.sync();
}
