// A run's signals reach its window while the window is there, and a window
// deleted while the run is emitting to it costs nothing: the sanitizer build
// reports any slot object left behind (Qt 5 leaked one for a queued call whose
// receiver went mid-emission).
#include "background_run.h"
#include "import_progress.h"

#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <random>

namespace {

// Emits without a pause until told to stop.
class Chatter : public BackgroundRun {
    Q_OBJECT
public:
    void start_for(ImportProgressDialog* window)
    {
        relay(&Chatter::line, window, &ImportProgressDialog::append_signal);
        start();
    }
    std::atomic<bool> quit{false};

signals:
    void line(const QString& text);

protected:
    void run() override
    {
        while (!quit.load())
            emit line(QStringLiteral("x"));
    }
};

}  // namespace

class TestRunRelay : public QObject {
    Q_OBJECT
private slots:
    void window_may_go_mid_run()
    {
        std::minstd_rand random(7);
        for (int round = 0; round < 300; ++round) {
            auto* window = new ImportProgressDialog(ImportRequest{});
            Chatter run;
            run.start_for(window);
            QThread::usleep(100 + random() % 400);
            delete window;
            run.quit = true;
            run.wait();
            QCoreApplication::processEvents();
        }
        ImportProgressDialog kept{ImportRequest{}};
        Chatter run;
        run.start_for(&kept);
        QTRY_VERIFY(!kept.detail->toPlainText().isEmpty());
        run.quit = true;
        run.wait();
        QCoreApplication::processEvents();
        QVERIFY(kept.detail->toPlainText().startsWith(QStringLiteral("x\nx")));
    }
};

QTEST_MAIN(TestRunRelay)
#include "test_run_relay.moc"
