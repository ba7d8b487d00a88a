#pragma once
#include "base_kit/pq_stop.h"

#include <QThread>

// A package run of the panel on its own thread, which the panel can stop when
// it goes: request_stop() (any thread) ends the run's connection attempts and
// shuts its connections down, so that the run's next statement fails and the
// run ends through its own failure handling, which deletes its partial package
// and temporary folders. The run connects with stop_.
class BackgroundRun : public QThread {
    Q_OBJECT
public:
    void request_stop() { stop_.request(); }

protected:
    base_kit::PgStop stop_;
};
