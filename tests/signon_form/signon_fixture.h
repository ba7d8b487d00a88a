#pragma once
// Small helpers for driving the login dialog in tests.
#include "console_capture.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <vector>

class SignonForm;

using test_support::ConsoleCapture;

// Closes every message box that becomes the active modal widget and records it.
class BoxAnswerer : public QObject {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    BoxAnswerer();
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

// A port on which nothing listens.
int closed_port();

// Fills the form with the test server's host, port and user and the given password.
void fill_form(SignonForm& form, const QString& password);

// The test server's password.
QString server_password();

// Points the settings store of this process at a fresh private folder and
// returns the file that SignonForm's settings land in.
QString use_private_settings(const QString& folder);

// The keys in the sign-on settings store, sorted.
QStringList stored_keys();
// Empties the sign-on settings store through the toolkit, so no cached copy goes stale.
void clear_store();
