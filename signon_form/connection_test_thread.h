#pragma once
#include "records.h"

#include <QString>
#include <QStringList>
#include <QThread>

// Tests one set of connection parameters off the interface thread and reports
// the outcome once through test_completed.
class ConnectionTestThread : public QThread {
    Q_OBJECT
public:
    explicit ConnectionTestThread(const ConnectionParams& connection_params);

    const ConnectionParams connection_params;

signals:
    void test_completed(bool success, const QString& message, const QStringList& databases);

protected:
    void run() override;
};
