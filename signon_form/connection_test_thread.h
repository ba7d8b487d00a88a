#pragma once
#include "base_kit/pq_stop.h"
#include "records.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

// Tests one set of connection parameters off the interface thread and reports
// the outcome once through test_completed.
class ConnectionTestThread : public QThread {
    Q_OBJECT
public:
    explicit ConnectionTestThread(const ConnectionParams& connection_params);

    const ConnectionParams connection_params;

    // Any thread: the attempt ends within about a tenth of a second, whether it
    // is connecting or waiting on a statement (its connection is shut down),
    // and reports a failure.
    void abandon() { stop_->request(); }

signals:
    void test_completed(bool success, const QString& message, const QStringList& databases);

protected:
    void run() override;

private:
    const std::shared_ptr<base_kit::PgStop> stop_ = std::make_shared<base_kit::PgStop>();
};
