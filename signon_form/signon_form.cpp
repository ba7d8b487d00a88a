/*
 * Builds the sign-on dialog and manages its life. The constructor lays out the form and then loads
 * the saved settings. The destructor stops and frees every attempt thread that is still alive.
 * event grows the window when wrapped status text needs more height. set_loading_state locks the
 * inputs and shows a busy bar while an attempt runs. Standalone mode makes it a top-level window
 * instead of a modal dialog.
 */
#include "signon_form.h"

#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <dlfcn.h>

namespace {

// The folder of the loaded signon_form library itself, not of the program.
QString library_folder()
{
    // dladdr on a function inside this library yields the path of the shared object that holds it.
    // If that fails, the working directory is used instead.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&library_folder), &info) == 0 || !info.dli_fname)
        return QDir::currentPath();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

QFont font_of(int point_size, bool bold)
{
    QFont font;
    // A size of zero or less keeps the default point size, which is what bold_button relies on.
    if (point_size > 0)
        font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QLabel* label(const QString& text, int point_size, bool bold, bool centred)
{
    auto* l = new QLabel(text);
    l->setFont(font_of(point_size, bold));
    if (centred)
        l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* bold_button(const QString& text)
{
    auto* b = new QPushButton(text);
    b->setFont(font_of(0, true));
    return b;
}

}  // namespace

SignonForm::SignonForm(QWidget* parent, bool standalone)
    : QDialog(parent),
      settings(QStringLiteral("VELK"), QStringLiteral("DorizevuDivurar")),
      standalone(standalone)
{
    setup_ui();
    // Settings are loaded after setup_ui because they fill the widgets it creates.
    load_saved_settings();
}

SignonForm::~SignonForm()
{
    // There are two passes. First every thread is disconnected and told to stop, so a late outcome
    // cannot reach a form being destroyed. Then each is waited for, so they end in parallel, and
    // deleted here.
    for (const QPointer<ConnectionTestThread>& thread : threads_) {
        if (!thread)
            continue;
        disconnect(thread, nullptr, this, nullptr);
        thread->abandon();
    }
    for (const QPointer<ConnectionTestThread>& thread : threads_) {
        if (!thread)
            continue;
        thread->wait();
        delete thread.data();
    }
}

void SignonForm::setup_ui()
{
    setWindowTitle(QStringLiteral("VELK 数据库管理器 - 登录"));
    resize(300, 520);
    // The icon is found beside the library, not in the working directory.
    setWindowIcon(QIcon(QDir(library_folder()).filePath(QStringLiteral("pics/manager_icon.ico"))));
    if (standalone) {
        setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    } else {
        setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        setModal(true);
    }

    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(15);

    auto* title_layout = new QVBoxLayout();
    title_layout->setSpacing(8);
    title_layout->addWidget(label(QStringLiteral("🗃️ VELK 数据库管理器"), 15, true, true));
    title_layout->addWidget(label(QStringLiteral("请输入数据库连接信息"), 12, false, true));
    main_layout->addLayout(title_layout);

    auto* connection_card = new QFrame();
    connection_card->setObjectName(QStringLiteral("cardFrame"));
    auto* shadow = new QGraphicsDropShadowEffect(connection_card);
    shadow->setBlurRadius(20);
    shadow->setColor(QColor(0, 0, 0, 30));
    shadow->setOffset(0, 4);
    connection_card->setGraphicsEffect(shadow);
    auto* connection_card_layout = new QVBoxLayout(connection_card);
    connection_card_layout->setSpacing(15);
    connection_card_layout->addWidget(label(QStringLiteral("🔗 连接参数"), 12, true, false));

    host_edit = new QLineEdit(QString::fromStdString(ConnectionParams{}.host));
    host_edit->setPlaceholderText(QStringLiteral("数据库服务器地址"));
    port_spin = new QSpinBox();
    // The range covers every valid TCP port number.
    port_spin->setRange(1, 65535);
    port_spin->setValue(22400);
    user_edit = new QLineEdit(QStringLiteral("postgres"));
    user_edit->setPlaceholderText(QStringLiteral("数据库用户名"));
    password_edit = new QLineEdit();
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setPlaceholderText(QStringLiteral("请输入密码"));

    auto* connection_form_layout = new QFormLayout();
    connection_form_layout->setSpacing(10);
    connection_form_layout->addRow(QStringLiteral("📡 服务器:"), host_edit);
    connection_form_layout->addRow(QStringLiteral("🔌 端口:"), port_spin);
    connection_form_layout->addRow(QStringLiteral("👤 用户名:"), user_edit);
    connection_form_layout->addRow(QStringLiteral("🔒 密码:"), password_edit);
    connection_card_layout->addLayout(connection_form_layout);
    main_layout->addWidget(connection_card);

    main_layout->addWidget(label(QStringLiteral("⚙️ 选项"), 12, true, false));
    auto* options_widget = new QWidget();
    auto* options_layout = new QVBoxLayout(options_widget);
    options_layout->setSpacing(10);
    remember_checkbox = new QCheckBox(QStringLiteral("记住连接信息（密码除外）"));
    remember_checkbox->setChecked(true);
    auto_connect_checkbox = new QCheckBox(QStringLiteral("下次启动时自动连接"));
    auto_connect_checkbox->setChecked(false);
    options_layout->addWidget(remember_checkbox);
    options_layout->addWidget(auto_connect_checkbox);
    main_layout->addWidget(options_widget);

    progress_bar = new QProgressBar();
    progress_bar->setVisible(false);
    main_layout->addWidget(progress_bar);
    status_label = new QLabel();
    status_label->setAlignment(Qt::AlignCenter);
    // Outcomes carry the server's long version text: wrapped, it cannot widen the window.
    status_label->setWordWrap(true);
    status_label->setVisible(false);
    main_layout->addWidget(status_label);
    main_layout->addSpacing(10);

    auto* button_layout = new QHBoxLayout();
    button_layout->setSpacing(15);
    button_layout->setContentsMargins(0, 10, 0, 10);
    test_btn = bold_button(QStringLiteral("🔍 测试连接"));
    test_btn->setObjectName(QStringLiteral("testButton"));
    cancel_btn = bold_button(QStringLiteral("❌ 取消"));
    cancel_btn->setObjectName(QStringLiteral("cancelButton"));
    connect_btn = bold_button(QStringLiteral("✅ 连接"));
    // As the default button it takes Return elsewhere in the dialog; keyPressEvent handles Return
    // itself when the password field has focus.
    connect_btn->setDefault(true);
    button_layout->addWidget(test_btn);
    button_layout->addStretch();
    button_layout->addWidget(cancel_btn);
    button_layout->addWidget(connect_btn);
    main_layout->addLayout(button_layout);

    main_layout->addWidget(label(QStringLiteral("VELK Database Manager v1.0.0"), 9, false, true));

    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // The flag first: it must be set before the attempt's own handling runs.
    connect(password_edit, &QLineEdit::returnPressed, this, [this] { password_return_pending_ = true; });
    connect(password_edit, &QLineEdit::returnPressed, this, &SignonForm::test_and_connect);
    connect(test_btn, &QPushButton::clicked, this, &SignonForm::test_connection);
    connect(connect_btn, &QPushButton::clicked, this, &SignonForm::test_and_connect);
    // An outcome arriving after the dialog has ended must not accept it again,
    // save settings or pop up a message box.
    connect(this, &QDialog::finished, this, &SignonForm::drop_pending_outcomes);
}

bool SignonForm::event(QEvent* event)
{
    // Base handling runs first, so the layout has processed the request before its height is
    // measured.
    const bool handled = QDialog::event(event);
    // A window's minimum size leaves out the height that wrapped text needs,
    // so the fields would be squeezed when the status line grows: grow instead.
    if (event->type() == QEvent::LayoutRequest && layout() && layout()->hasHeightForWidth()) {
        // For example, if the layout needs 560 pixels at the current width and the window is 520
        // high, it grows to 560. It never shrinks here.
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
    return handled;
}

void SignonForm::set_loading_state(bool loading, const QString& message)
{
    // test_connection and test_and_connect both check busy_, so no second attempt starts while one
    // runs.
    busy_ = loading;
    for (QWidget* w : {static_cast<QWidget*>(test_btn), static_cast<QWidget*>(connect_btn),
                       static_cast<QWidget*>(host_edit), static_cast<QWidget*>(port_spin),
                       static_cast<QWidget*>(user_edit), static_cast<QWidget*>(password_edit)})
        w->setEnabled(!loading);
    if (loading) {
        // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
        progress_bar->setRange(0, 0);
        progress_bar->setVisible(true);
        status_label->setText(message);
        status_label->setVisible(true);
    } else {
        // Only the bar is hidden; the status text stays until the outcome handlers overwrite it.
        progress_bar->setVisible(false);
    }
}
