// Leaving the program while an export or a create-from-package run goes on:
// a child process starts the run from a panel and returns from its main after
// a delay. It must end normally with status 0, and a run that had not finished
// must leave neither its partial package nor its temporary folders behind.
// Runs held in a statement the server cannot end on its own show that leaving
// stops a run rather than waiting for it.
#include "console_capture.h"
#include "pack_writer/pack_writer.h"
#include "test_server.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Json = nlohmann::ordered_json;

class TestLeaveDuringRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void leaving_mid_run_data();
    void leaving_mid_run();

private:
    std::unique_ptr<test_support::ScratchDatabase> source_;
    QTemporaryDir package_dir_;
    QString package_;
};

void TestLeaveDuringRun::initTestCase()
{
    // Enough samples over enough chunks that a run lasts beyond the longest delay.
    source_ = std::make_unique<test_support::ScratchDatabase>("leave_src");
    auto conn = test_support::open_connection(source_->name());
    test_support::query(conn.get(),
                        "INSERT INTO tsdata SELECT timestamptz '2025-01-01 00:00:00+00' + i * interval '20 seconds',"
                        " 1 + i % 50, i * 0.25, 256 FROM generate_series(0, 599999) i");
    Json exported;
    {
        test_support::ConsoleCapture quiet;
        exported = pack_writer::export_velk_optimized(
            conn.get(), base_kit::DateTime::from_micros(1704067200LL * 1000000, 0),
            base_kit::DateTime::from_micros(1767225600LL * 1000000, 0), package_dir_.path().toStdString(),
            std::string("source"));
    }
    QCOMPARE(exported["status"], Json("success"));
    package_ = QString::fromStdString(exported["final_zip_path"].get<std::string>());
}

void TestLeaveDuringRun::leaving_mid_run_data()
{
    QTest::addColumn<bool>("export_run");
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<bool>("held");  // the run waits in a statement until it is stopped
    for (int delay : {0, 100, 300, 700, 1500}) {
        QTest::newRow(qPrintable(QStringLiteral("export, %1 ms").arg(delay))) << true << delay << false;
        QTest::newRow(qPrintable(QStringLiteral("import, %1 ms").arg(delay))) << false << delay << false;
    }
    for (int delay : {0, 700}) {
        QTest::newRow(qPrintable(QStringLiteral("held export, %1 ms").arg(delay))) << true << delay << true;
        QTest::newRow(qPrintable(QStringLiteral("held import, %1 ms").arg(delay))) << false << delay << true;
    }
}

void TestLeaveDuringRun::leaving_mid_run()
{
    QFETCH(bool, export_run);
    QFETCH(int, delay_ms);
    QFETCH(bool, held);
    test_support::LeftoverDatabase target("leave_new");
    test_support::LeftoverDatabase renamed("leave_hold");
    // An export waits for the samples locked here; a creation waits for an
    // uncommitted rename of another database to the new name. Either waits
    // until this session's transaction ends, after the child has had its time.
    test_support::PgConnPtr holder;
    if (held && export_run) {
        holder = test_support::open_connection(source_->name());
        test_support::query(holder.get(), "BEGIN");
        test_support::query(holder.get(), "LOCK TABLE tsdata IN ACCESS EXCLUSIVE MODE");
    } else if (held) {
        holder = test_support::open_connection("postgres");
        test_support::query(holder.get(), "CREATE DATABASE " + renamed.name());
        test_support::query(holder.get(), "BEGIN");
        test_support::query(holder.get(), "ALTER DATABASE " + renamed.name() + " RENAME TO " + target.name());
    }
    QTemporaryDir output;
    QTemporaryDir temp;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(VELK_LEAVE_DURING_RUN),
                {export_run ? QStringLiteral("export") : QStringLiteral("import"),
                 QString::fromStdString(export_run ? source_->name() : target.name()),
                 export_run ? output.path() : package_, QString::number(delay_ms)});
    const bool ended = child.waitForFinished(held ? 30000 : 120000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    // The rename goes through, so that a creation the stop cut off from its
    // client fails instead of making the database once the lock is gone.
    if (held && !export_run)
        test_support::query(holder.get(), "COMMIT");
    holder.reset();
    QVERIFY2(ended, "the run went on after the panel had gone");
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));

    // The run's own temporary folders and spool files are gone either way.
    const QStringList left = QDir(temp.path()).entryList({QStringLiteral("velk_*")},
                                                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    if (export_run) {
        // A package is there only when the run finished it before the panel went.
        const bool finished = out.contains(QStringLiteral("=== 优化导出完成 ==="));
        const QStringList packages = QDir(output.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(packages, finished ? QStringList{QStringLiteral("leaving.zip")} : QStringList());
        QVERIFY(!(held && finished));
    }
}

QTEST_MAIN(TestLeaveDuringRun)
#include "test_leave_during_run.moc"
