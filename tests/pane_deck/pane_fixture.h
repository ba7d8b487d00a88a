#pragma once
// Helpers of the table-tab tests: server connections and a recorder that
// answers every message box while it lives.
#include "conn_kit/postgresql_connection.h"
#include "server_params.h"
#include "test_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <string>

using test_support::server_params;

inline std::shared_ptr<PostgreSQLConnection> pane_connection(const std::string& database)
{
    auto connection = std::make_shared<PostgreSQLConnection>(server_params(database));
    connection->connect(10.0);
    return connection;
}

struct SeenBox {
    QString title;
    QString text;
};

// Records every message box that opens and closes it with `answer`.
class BoxRecorder {
public:
    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.push_back({box->windowTitle(), box->text()});
            if (QAbstractButton* button = box->button(answer_))
                button->click();
            else
                box->reject();
        });
        timer_.start(5);
    }

    QVector<SeenBox> boxes;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};
