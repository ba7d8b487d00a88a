// The connection test thread against the real test server: which databases
// it lists, its messages and its failures. Runs alone: it creates databases
// whose names other tests' lists would show.
#include "connection_test_thread.h"
#include "server_params.h"
#include "signon_fixture.h"
#include "test_server.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

// A port of 0 keeps the server's own port, so only a nonzero port replaces it.
ConnectionParams server_params(const std::string& password, int port = 0)
{
    ConnectionParams params = test_support::server_params();
    params.password = password;
    if (port)
        params.port = port;
    return params;
}

// Databases around one test; templates are unmarked before they are dropped.
class ScratchSet {
public:
    // Each database is created from template0, and the ones flagged are then marked as templates.
    explicit ScratchSet(std::vector<std::pair<std::string, bool>> databases) : databases_(std::move(databases))
    {
        auto admin = test_support::open_connection("postgres");
        for (const auto& [name, is_template] : databases_) {
            test_support::query(admin.get(), "CREATE DATABASE \"" + name + "\" TEMPLATE template0");
            if (is_template)
                test_support::query(admin.get(), "ALTER DATABASE \"" + name + "\" IS_TEMPLATE true");
        }
    }
    ~ScratchSet()
    {
        auto admin = test_support::open_connection("postgres");
        for (const auto& [name, is_template] : databases_) {
            if (is_template)
                test_support::query(admin.get(), "ALTER DATABASE \"" + name + "\" IS_TEMPLATE false");
            test_support::query(admin.get(), "DROP DATABASE IF EXISTS \"" + name + "\"");
        }
    }

private:
    std::vector<std::pair<std::string, bool>> databases_;
};

struct Outcome {
    bool success;
    QString message;
    QStringList databases;
};

Outcome run_thread(const ConnectionParams& params)
{
    ConnectionTestThread thread(params);
    // The spy is attached before start, so a signal emitted early by the thread is still counted.
    QSignalSpy spy(&thread, &ConnectionTestThread::test_completed);
    thread.start();
    // A thread that runs past 30 seconds, or that reports zero times or more than once, is turned
    // into a failed outcome.
    if (!thread.wait(30000) || spy.count() != 1)
        return {false, QStringLiteral("thread did not report exactly once"), {}};
    const QList<QVariant> args = spy.takeFirst();
    // The signal's arguments are, in order, success, message and the list of databases.
    return {args.at(0).toBool(), args.at(1).toString(), args.at(2).toStringList()};
}

}  // namespace

class TestSignonThread : public QObject {
    Q_OBJECT
private slots:
    void thread_lists_only_managed_databases()
    {
        // The process id makes the database names unique to this run.
        const std::string tag = std::to_string(QCoreApplication::applicationPid());
        // b is created before a to check the sorting. The upper-case and mixed-case prefixes show
        // that only names starting with lower-case velk are listed, and the database marked as a
        // template is left out.
        ScratchSet scratch({{"velk_sgn_b_" + tag, false},
                            {"velk_sgn_a_" + tag, false},
                            {"VELK_sgn_c_" + tag, false},
                            {"Velk_sgn_d_" + tag, false},
                            {"velk_sgn_tpl_" + tag, true}});
        const std::string pw = test_support::server().password;
        const Outcome out = run_thread(server_params(pw));
        QVERIFY2(out.success, qPrintable(out.message));

        const QStringList& names = out.databases;
        const auto listed = [&](const std::string& n) { return names.contains(QString::fromStdString(n)); };
        QVERIFY(listed("velk_sgn_a_" + tag));
        QVERIFY(listed("velk_sgn_b_" + tag));
        QVERIFY(!listed("VELK_sgn_c_" + tag));
        QVERIFY(!listed("Velk_sgn_d_" + tag));
        QVERIFY(!listed("velk_sgn_tpl_" + tag));
        QVERIFY(!listed("velk_template"));
        for (const QString& n : names)
            QVERIFY2(n.startsWith("velk"), qPrintable(n));
        // Copying the names to std::string makes the order check compare bytes.
        std::vector<std::string> bytes;
        for (const QString& n : names)
            bytes.push_back(n.toStdString());
        QVERIFY(std::is_sorted(bytes.begin(), bytes.end()));

        auto admin = test_support::open_connection("postgres");
        const QString version = QString::fromStdString(test_support::query(admin.get(), "SELECT version()")[0][0]);
        // The success message contains the server's own version string and a count equal to the
        // number of listed names.
        QCOMPARE(out.message, QStringLiteral("连接成功！\n数据库版本: %1\n找到 %2 个VELK数据库")
                                  .arg(version, QString::number(names.size())));
    }

    void thread_reports_failures_data()
    {
        QTest::addColumn<bool>("wrong_password");
        QTest::addColumn<QString>("cause");
        QTest::newRow("wrong password") << true << "password authentication failed";
        // An empty cause matches any message, so for this row only the prefix is checked.
        QTest::newRow("unreachable port") << false << "";
    }
    void thread_reports_failures()
    {
        QFETCH(bool, wrong_password);
        QFETCH(QString, cause);
        const std::string pw = test_support::server().password;
        const Outcome out = wrong_password ? run_thread(server_params(pw + "x")) : run_thread(server_params(pw, closed_port()));
        QVERIFY(!out.success);
        QVERIFY2(out.message.startsWith(QStringLiteral("连接失败:\n数据库连接失败: ")), qPrintable(out.message));
        QVERIFY2(out.message.contains(cause), qPrintable(out.message));
        // A failure reports no databases.
        QVERIFY(out.databases.isEmpty());
    }

};

QTEST_MAIN(TestSignonThread)
#include "test_signon_thread.moc"
