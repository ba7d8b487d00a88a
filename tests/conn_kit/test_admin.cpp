// Creating databases from a template and dropping them.
#include "conn_fixture.h"

#include <unistd.h>

using test_support::PgConnPtr;

namespace {

// Appends the process id so that concurrent or leftover runs don't collide on a name; for example,
// stem "conn_t_taken_" and pid 4321 give "conn_t_taken_4321".
std::string unique(const std::string& stem)
{
    return stem + std::to_string(getpid());
}

// Opens a fresh admin connection on each call and matches pg_database by exact name; the escaped
// literal lets names with quotes or blanks match.
bool exists(const std::string& name)
{
    PgConnPtr admin = test_support::open_connection("postgres");
    return !test_support::query(admin.get(), "SELECT 1 FROM pg_database WHERE datname = " +
                                                 quote_literal(admin.get(), name)).empty();
}

// A closed connection's server process ends a moment later; until then a
// drop would count it among the sessions it ends.
void wait_for_no_sessions(const std::string& name)
{
    PgConnPtr admin = test_support::open_connection("postgres");
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = " + quote_literal(admin.get(), name);
    // Polls every 10 ms, at most 1000 times (about 10 s), then returns even if sessions remain;
    // the drop's count line then shows them.
    for (int i = 0; i < 1000 && test_support::query_value(admin.get(), sql) != "0"; ++i)
        usleep(10000);
}

// Drops what a test made, also when the test failed half-way.
class Cleanup {
public:
    explicit Cleanup(std::string name) : name_(std::move(name)) {}
    // Runs on every exit, including an early return from a failed QVERIFY. ALTER DATABASE on a
    // missing name would fail, so IS_TEMPLATE is only cleared when the database exists; a template
    // can't be dropped otherwise. WITH (FORCE) ends any sessions still on it. Failures only warn,
    // so nothing is thrown from the destructor.
    ~Cleanup()
    {
        try {
            PgConnPtr admin = test_support::open_connection("postgres");
            const std::string ident = quote_ident(admin.get(), name_);
            if (exists(name_))
                test_support::query(admin.get(), "ALTER DATABASE " + ident + " IS_TEMPLATE false");
            test_support::query(admin.get(), "DROP DATABASE IF EXISTS " + ident + " WITH (FORCE)");
        } catch (const std::exception& e) {
            qWarning("cleanup of %s failed: %s", name_.c_str(), e.what());
        }
    }

private:
    std::string name_;
};

// Sets PGOPTIONS for the connections opened while it lives.
class ServerOptions {
public:
    // libpq reads PGOPTIONS when a connection is opened, so only connections started during this
    // object's life get the options; the destructor unsets the variable rather than restoring an
    // earlier value.
    explicit ServerOptions(const QByteArray& options) { qputenv("PGOPTIONS", options); }
    ~ServerOptions() { qunsetenv("PGOPTIONS"); }
};

// Keeps only lines ended by a newline: text after the last newline is dropped, so "a\nb" gives
// {"a"} and "" gives {}.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

}  // namespace

class TestAdmin : public QObject {
    Q_OBJECT
private slots:
    void create_and_drop_exact_names_data()
    {
        QTest::addColumn<QString>("name_text");
        // Each name only survives as an exact identifier: unquoted capitals would fold to lower
        // case, and blanks or a double quote would break the statement; the Chinese name checks
        // the encoding path.
        QTest::newRow("capitals") << QString::fromStdString(unique("Conn_T_Caps_"));
        QTest::newRow("blanks") << QString::fromStdString(unique("conn t blank "));
        QTest::newRow("double quote") << QString::fromStdString(unique("conn_t_\"q\"_"));
        QTest::newRow("Chinese") << QString::fromStdString(unique("conn_t_数据_"));
    }

    void create_and_drop_exact_names()
    {
        QFETCH(QString, name_text);
        const std::string name = name_text.toStdString();
        // Declared before the connection, so it is destroyed after it and drops the database once
        // this test's own object has let go.
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        {
            // ConsoleCapture collects what the code prints while it lives; a successful create
            // must print nothing.
            ConsoleCapture out;
            QVERIFY(admin->create_database(name));
            COMPARE_TEXT(out.text(), "");
        }
        QVERIFY(exists(name));
        {
            // A copy of velk_template whose policies were installed once.
            PgConnPtr created = test_support::open_connection(name);
            auto log = test_support::query(created.get(),
                "SELECT database_name FROM _timescaledb_internal.policy_install_log");
            QCOMPARE(log.size(), std::size_t(1));
            COMPARE_TEXT(log[0][0], name);
            // to_regclass yields NULL for a missing relation, so "t" means the table came along in
            // the copy.
            auto tables = test_support::query(created.get(), "SELECT to_regclass('public.tsdata') IS NOT NULL");
            COMPARE_TEXT(tables.at(0).at(0), "t");
        }
        // The scope above closed its connection; waiting for its backend to leave makes the drop
        // report 0 ended connections.
        wait_for_no_sessions(name);
        ConsoleCapture out;
        QVERIFY(admin->drop_database(name));
        // The four progress lines in order, each naming the database; no session is left, so the
        // count is 0.
        QCOMPARE(lines(out.text()), (std::vector<std::string>{
            "正在断开数据库 '" + name + "' 的所有连接...",
            "已断开 0 个连接",
            "正在删除数据库 '" + name + "'...",
            "✓ 数据库 '" + name + "' 删除成功",
        }));
        QVERIFY(!exists(name));
        // Dropping another database leaves the admin object's own connection usable.
        QVERIFY(admin->is_connected());
    }

    void create_refusals()
    {
        const std::string name = unique("conn_t_taken_");
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        QVERIFY(admin->create_database(name, "velk_template"));
        // A second create under a taken name is refused with the object's own message, not a
        // server error.
        COMPARE_TEXT(failure_text([&] { admin->create_database(name); }),
                     "创建数据库失败: 数据库 '" + name + "' 已存在");
        // The template is checked first, also when the name is taken.
        COMPARE_TEXT(failure_text([&] { admin->create_database(name, "velk_no_template"); }),
                     "创建数据库失败: 模板数据库 'velk_no_template' 不存在");
        const std::string fresh = unique("conn_t_fresh_");
        // With a name that is free, the same template message comes back and nothing is created.
        COMPARE_TEXT(failure_text([&] { admin->create_database(fresh, "velk_no_template"); }),
                     "创建数据库失败: 模板数据库 'velk_no_template' 不存在");
        QVERIFY(!exists(fresh));
        // The server's own refusal: another session is using the template.
        PgConnPtr on_template = test_support::open_connection(name);
        const std::string text = failure_text([&] { admin->create_database(fresh, name); });
        QVERIFY2(text.rfind("创建数据库失败: source database", 0) == 0, text.c_str());
        QVERIFY(!exists(fresh));
    }

    // Another session on the template (TimescaleDB's scheduler) refuses a copy
    // with 55006 once the server has waited 5 s for it to leave.
    void create_outlasts_a_session_on_the_template()
    {
        test_support::ScratchDatabase source("conn_tpl");
        auto admin = connected("postgres");
        const std::string name = unique("conn_t_busy_");
        Cleanup cleanup(name);
        {
            // The session stays 7 s, past the server's 5-second wait, so the create has to outlast
            // it and must end with no failure text.
            test_support::SessionHolder scheduler(source.name(), std::chrono::seconds(7));
            COMPARE_TEXT(failure_text([&] { admin->create_database(name, source.name()); }), "");
        }
        QVERIFY(exists(name));

        // A session that stays past every retry: the refusal as before.
        const std::string refused = unique("conn_t_refused_");
        Cleanup cleanup_refused(refused);
        // Two minutes outlasts every retry, so the server's refusal reaches the caller.
        test_support::SessionHolder scheduler(source.name(), std::chrono::minutes(2));
        const std::string text = failure_text([&] { admin->create_database(refused, source.name()); });
        // Released before the assertions, so an early return doesn't leave the source database
        // held.
        scheduler.release();
        const std::string expected = "创建数据库失败: source database \"" + source.name()
                                     + "\" is being accessed by other users";
        QVERIFY2(text.rfind(expected, 0) == 0, text.c_str());
        QVERIFY(!exists(refused));
        QVERIFY(admin->is_connected());
    }

    void policy_failure_keeps_database()
    {
        const std::string name = unique("conn_t_policy_");
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        ConsoleCapture out;
        {
            // The server option names install_policies and this database; the expected note shows
            // the server then raises "forced failure of install_policies(name)". The create still
            // returns true.
            ServerOptions fail(QByteArray("-c velk.fail=install_policies:") + name.c_str());
            QVERIFY(admin->create_database(name, "velk_template"));
        }
        // The cause is the server's whole message; its first line is the error itself.
        COMPARE_TEXT(lines(out.text()).at(0), "注意: 在 '" + name + "' 上执行 install_policies() 失败: forced failure of install_policies(" +
                                                  name + ")");
        QVERIFY(exists(name));
    }

    void unreachable_new_database_keeps_database()
    {
        const std::string name = unique("conn_t_noconn_");
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        ConsoleCapture out;
        {
            // admin connected before this point, so only connections opened afterwards, such as
            // the one to the new database, carry the unknown setting and are refused.
            ServerOptions refuse("-c velk_no_such_setting=1");
            QVERIFY(admin->create_database(name, "velk_template"));
        }
        const std::string prefix = "警告: 无法连接到新数据库 '" + name + "' 以执行策略: ";
        // The warning must open the output and carry the server's complaint naming the setting.
        QVERIFY2(out.text().rfind(prefix, 0) == 0 && out.text().find("velk_no_such_setting") != std::string::npos,
                 out.text().c_str());
        QVERIFY(exists(name));
    }

    void drop_ends_other_sessions()
    {
        const std::string name = unique("conn_t_busy_");
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        admin->create_database(name, "velk_template");
        PgConnPtr one = test_support::open_connection(name);
        PgConnPtr two = test_support::open_connection(name);
        // A PostgreSQLConnection rather than a raw libpq handle, so that the object's behaviour
        // after its session is ended can be checked.
        auto busy = connected(name);
        ConsoleCapture out;
        QVERIFY(admin->drop_database(name));
        // Three sessions, and perhaps an autovacuum worker.
        const std::string ended = lines(out.text()).at(1);
        // Index 1 is the count line, in the order shown in create_and_drop_exact_names.
        QVERIFY2(ended == "已断开 3 个连接" || ended == "已断开 4 个连接", ended.c_str());
        QVERIFY(!exists(name));
        // The object whose session was ended still counts as connected; its next statement fails.
        QVERIFY(busy->is_connected());
        QVERIFY(failure_text([&] { busy->execute_query("SELECT 1"); }).rfind("查询执行失败: ", 0) == 0);
    }

    void drop_refusals()
    {
        const std::string name = unique("conn_t_keep_");
        Cleanup cleanup(name);
        auto admin = connected("postgres");
        admin->create_database(name, "velk_template");

        PostgreSQLConnection unconnected(server_params("Postgres"));
        // Never connected, so the not-connected check comes before any check of which database the
        // object is on.
        COMPARE_TEXT(failure_text([&] { unconnected.drop_database(name); }), "数据库未连接");
        auto elsewhere = connected(name);
        {
            ConsoleCapture out;
            // Connected to the target itself rather than to postgres: refused before anything is
            // printed.
            COMPARE_TEXT(failure_text([&] { elsewhere->drop_database(name); }), "删除数据库操作必须在postgres数据库下执行");
            COMPARE_TEXT(out.text(), "");
        }
        elsewhere->disconnect();
        {
            ConsoleCapture out;
            const std::string missing = unique("conn_t_missing_");
            // A missing database is refused before any progress line is printed.
            COMPARE_TEXT(failure_text([&] { admin->drop_database(missing); }),
                         "删除数据库失败: 数据库 '" + missing + "' 不存在");
            COMPARE_TEXT(out.text(), "");
        }
        {
            // The server refuses to drop a template: the progress lines so far stay.
            PgConnPtr raw = test_support::open_connection("postgres");
            // As a template it makes the server refuse the DROP; Cleanup clears the flag again
            // afterwards.
            test_support::query(raw.get(), "ALTER DATABASE " + quote_ident(raw.get(), name) + " IS_TEMPLATE true");
            ConsoleCapture out;
            COMPARE_TEXT(failure_text([&] { admin->drop_database(name); }), "删除数据库失败: cannot drop a template database");
            // The disconnect, count and dropping lines, printed before the refusal; there is no
            // success line.
            QCOMPARE(lines(out.text()).size(), std::size_t(3));
            QVERIFY(exists(name));
        }
    }
};

// Runs without a QCoreApplication object.
QTEST_APPLESS_MAIN(TestAdmin)
#include "test_admin.moc"
