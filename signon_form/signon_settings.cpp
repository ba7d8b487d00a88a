/*
 * Restores and stores the login fields through the dialog's QSettings. Loading fills the widgets
 * only when a host was saved. Saving writes every field except the password, or, with remember
 * unchecked, wipes the stored keys.
 */
#include "errors.h"
#include "signon_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QThread>

void SignonForm::load_saved_settings()
{
    // With no saved host nothing was remembered, so every widget keeps the default that setup gave
    // it.
    if (!settings.contains(QStringLiteral("host")))
        return;
    host_edit->setText(settings.value(QStringLiteral("host")).toString());
    const QVariant port = settings.value(QStringLiteral("port"), 22400);
    bool ok = false;
    const int port_number = port.toInt(&ok);
    // A stored port such as "abc" makes toInt fail, so the load throws ValueError instead of
    // showing port 0.
    if (!ok)
        throw base_kit::ValueError("保存的端口不是整数: " + port.toString().toStdString());
    port_spin->setValue(port_number);
    user_edit->setText(settings.value(QStringLiteral("user"), QStringLiteral("postgres")).toString());
    remember_checkbox->setChecked(settings.value(QStringLiteral("remember"), true).toBool());
    auto_connect_checkbox->setChecked(settings.value(QStringLiteral("auto_connect"), false).toBool());
    if (auto_connect_checkbox->isChecked()) {
        status_label->setText(QStringLiteral("🔄 自动连接中..."));
        status_label->setVisible(true);
        // This blocks the calling thread for half a second and then only moves focus; no
        // connection is started here.
        QThread::msleep(500);
        password_edit->setFocus();
    }
}

void SignonForm::save_settings()
{
    // The password is never among the stored keys.
    if (remember_checkbox->isChecked()) {
        settings.setValue(QStringLiteral("host"), host_edit->text());
        settings.setValue(QStringLiteral("port"), port_spin->value());
        settings.setValue(QStringLiteral("user"), user_edit->text());
        settings.setValue(QStringLiteral("remember"), true);
        settings.setValue(QStringLiteral("auto_connect"), auto_connect_checkbox->isChecked());
    } else {
        // clear() removes every key of this settings object, remember and auto_connect included,
        // so the next load returns at the host check.
        settings.clear();
    }
}
