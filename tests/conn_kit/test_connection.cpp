// The connection object's lifecycle, its sign-on and its use from two threads.
#include "conn_fixture.h"
#include "silent_proxy.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

using test_support::PgConnPtr;
using test_support::ScratchDatabase;

namespace {

// The message every operation throws while the object holds no connection.
const std::string NOT_CONNECTED = "数据库未连接";

bool starts_with(const std::string& text, const std::string& prefix)
{
    // rfind from position 0 can only match at the start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

// A login role with a scram password, dropped at the end.
class ScratchRole {
public:
    ScratchRole(const std::string& name, const std::string& password) : name_(name)
    {
        PgConnPtr admin = test_support::open_connection("postgres");
        // Makes the server store the password as a SCRAM-SHA-256 verifier.
        test_support::query(admin.get(), "SET password_encryption = 'scram-sha-256'");
        test_support::query(admin.get(), "CREATE ROLE " + quote_ident(admin.get(), name) + " LOGIN PASSWORD " +
                                             quote_literal(admin.get(), password));
    }
    ~ScratchRole()
    {
        PgConnPtr admin = test_support::open_connection("postgres");
        // IF EXISTS lets the drop run even if the role is already gone.
        test_support::query(admin.get(), "DROP ROLE IF EXISTS " + quote_ident(admin.get(), name_));
    }
    void set_password(const std::string& password)
    {
        PgConnPtr admin = test_support::open_connection("postgres");
        test_support::query(admin.get(), "ALTER ROLE " + quote_ident(admin.get(), name_) + " PASSWORD " +
                                             quote_literal(admin.get(), password));
    }

private:
    std::string name_;
};

// Waits until the server shows a backend running the statement that matches pattern.
bool wait_for_active(const std::string& pattern)
{
    // Polls up to 200 times with 50 ms pauses (about 10 s). With no % in the pattern, LIKE must
    // match the whole query text, so the watcher's own longer query never counts.
    PgConnPtr watcher = test_support::open_connection("postgres");
    for (int i = 0; i < 200; ++i) {
        auto rows = test_support::query(
            watcher.get(), "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE " +
                               quote_literal(watcher.get(), pattern));
        if (rows.at(0).at(0) != "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void new_object_has_no_connection()
    {
        PostgreSQLConnection conn(server_params());
        QVERIFY(!conn.is_connected());
        QVERIFY(!conn.connection());
        // Disconnecting a never-connected object twice doesn't throw; afterwards every operation
        // must fail with the not-connected message.
        conn.disconnect();
        conn.disconnect();
        const std::vector<std::function<void()>> operations = {
            [&] { conn.execute_query("SELECT 1"); },
            [&] { conn.test_connection(); },
            [&] { conn.get_database_list(); },
            [&] { conn.get_table_info(); },
            [&] { conn.get_column_info("tags"); },
            [&] { conn.get_database_connections("postgres"); },
            [&] { conn.terminate_database_connections("postgres"); },
            [&] { conn.create_database("velk_never"); },
            [&] { conn.drop_database("velk_never"); },
        };
        for (const auto& operation : operations)
            COMPARE_TEXT(failure_text(operation), NOT_CONNECTED);

        // Defaults of a default-constructed object, checked without connecting.
        PostgreSQLConnection defaults;
        COMPARE_TEXT(defaults.user(), "postgres");
        COMPARE_TEXT(defaults.database(), "postgres");
        QCOMPARE(defaults.port(), 22400);
    }

    void passwords_reach_the_server_unchanged_data()
    {
        QTest::addColumn<QString>("password");
        // Each password holds something a connection string would have to escape: blanks, quotes,
        // backslashes, text imitating further key='value' options, and non-ASCII.
        QTest::newRow("blank") << "two words";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("backslash") << "back\\slash\\";
        QTest::newRow("double quote") << "say \"hi\"";
        QTest::newRow("option lookalike") << "x' dbname='template1' host='nowhere";
        QTest::newRow("non-ASCII") << "密码 ü";
    }

    void passwords_reach_the_server_unchanged()
    {
        QFETCH(QString, password);
        const std::string role = "velk_t_role_" + std::to_string(getpid());
        // The role gets the same password, so a successful login shows that it arrived byte for
        // byte.
        ScratchRole scratch(role, password.toStdString());
        ConnectionParams params = server_params();
        params.user = role;
        params.password = password.toStdString();
        PostgreSQLConnection conn(params);
        QVERIFY(conn.connect(5.0));
        ServerInfo info = conn.test_connection();
        COMPARE_TEXT(info.user, role);
        COMPARE_TEXT(info.database, "postgres");
        QVERIFY(starts_with(info.version, "PostgreSQL 15"));
        QVERIFY(info.connected);
        // server_time must carry a UTC offset: +8 h is 28800 s.
        QVERIFY(!info.server_time.is_naive());
        QCOMPARE(*info.server_time.offset(), 8 * 3600);  // the server's Asia/Shanghai
        conn.disconnect();

        // One extra character must fail authentication, with the server's reason kept after the
        // prefix.
        params.password += "x";
        PostgreSQLConnection wrong(params);
        const std::string text = failure_text([&] { wrong.connect(5.0); });
        QVERIFY2(starts_with(text, "数据库连接失败: ") && text.find("password authentication failed") != std::string::npos,
                 text.c_str());
        QVERIFY(!wrong.is_connected());
    }

    void failed_reconnect_leaves_no_connection()
    {
        const std::string role = "velk_t_relog_" + std::to_string(getpid());
        ScratchRole scratch(role, "first");
        ConnectionParams params = server_params();
        params.user = role;
        params.password = "first";
        PostgreSQLConnection conn(params);
        conn.connect();
        QVERIFY(conn.is_connected());
        // Changing the password after the first login makes a reconnect fail, and the old
        // connection must not survive that failure.
        scratch.set_password("second");
        QVERIFY(starts_with(failure_text([&] { conn.connect(); }), "数据库连接失败: "));
        QVERIFY(!conn.is_connected());
        COMPARE_TEXT(failure_text([&] { conn.execute_query("SELECT 1"); }), NOT_CONNECTED);
    }

    void unreachable_server_fails_with_prefix()
    {
        ConnectionParams params = server_params();
        // Nothing listens on port 1; the 2-second timeout bounds the attempt.
        params.port = 1;
        PostgreSQLConnection conn(params);
        QVERIFY(starts_with(failure_text([&] { conn.connect(2.0); }), "数据库连接失败: "));
        QVERIFY(!conn.is_connected());
    }

    void is_connected_after_server_ended_session()
    {
        auto conn = connected();
        // Ends this object's backend from another session, so the object only finds out on its
        // next statement.
        const std::string pid = conn->execute_query("SELECT pg_backend_pid()").rows.at(0).at(0);
        PgConnPtr admin = test_support::open_connection("postgres");
        test_support::query(admin.get(), "SELECT pg_terminate_backend(" + pid + ")");
        // is_connected reflects the object's own state: it stays true after the server ended the
        // session and after failed statements, until disconnect().
        QVERIFY(conn->is_connected());
        const std::string text = failure_text([&] { conn->execute_query("SELECT 1"); });
        // The text must carry more than the bare prefix, that is the driver's reason.
        QVERIFY2(starts_with(text, "查询执行失败: ") && text.size() > std::string("查询执行失败: ").size(), text.c_str());
        QVERIFY(starts_with(failure_text([&] { conn->test_connection(); }), "连接测试失败: "));
        QVERIFY(conn->is_connected());
        conn->disconnect();
        QVERIFY(!conn->is_connected());
    }

    void guard_disconnects_and_passes_failure_on()
    {
        auto conn = connected();
        try {
            // The guard's destructor runs during unwinding: the error still reaches the catch with
            // its text, and the connection is closed afterwards.
            ConnectionGuard guard(*conn);
            guard.get().execute_query("SELECT nonsense_column");
            QFAIL("no failure");
        } catch (const base_kit::DatabaseError& e) {
            QVERIFY(starts_with(e.what(), "查询执行失败: "));
        }
        QVERIFY(!conn->is_connected());
    }

    void two_threads_share_one_object()
    {
        auto conn = connected();
        std::atomic<int> failures{0};
        std::atomic<bool> start{false};
        // Both threads spin until start so that their queries overlap. Each selects a value unique
        // to its thread and iteration (thread 2 with i = 5 gives 2005), so a reply delivered to
        // the wrong thread counts as a failure.
        auto worker = [&](int id) {
            while (!start.load())
                std::this_thread::yield();
            for (int i = 0; i < 40; ++i) {
                try {
                    // The sleep keeps the connection busy while the other thread asks.
                    const std::string value = std::to_string(id * 1000 + i);
                    QueryResult r = conn->execute_query("SELECT " + value + ", pg_sleep(0.002)::text");
                    if (r.rows.at(0).at(0) != value)
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        };
        std::thread a(worker, 1), b(worker, 2);
        start = true;
        a.join();
        b.join();
        QCOMPARE(failures.load(), 0);
    }

    void disconnect_cancels_a_running_statement()
    {
        auto conn = connected();
        // Taken before the disconnect, to check that the driver connection itself is closed, not
        // only the object's link to it.
        std::shared_ptr<DriverConnection> borrowed = conn->connection();
        std::string loader_failure;
        // conn is captured by value, so the thread keeps the object alive.
        std::thread loader([conn, &loader_failure] {
            loader_failure = failure_text([&] { conn->execute_query("SELECT pg_sleep(60) AS cancel_me"); });
        });
        // Waits until the statement is running on the server, so that disconnect has something to
        // cancel.
        QVERIFY(wait_for_active("SELECT pg_sleep(60) AS cancel_me"));
        conn->disconnect();
        QVERIFY(!conn->is_connected());
        // loader_failure is only read after join, so the two threads never touch it at once.
        loader.join();
        QVERIFY2(starts_with(loader_failure, "查询执行失败: ") &&
                     loader_failure.find("canceling statement") != std::string::npos,
                 loader_failure.c_str());
        COMPARE_TEXT(failure_text([&] { conn->execute_query("SELECT 1"); }), NOT_CONNECTED);
        // A connection borrowed before the disconnect is closed too.
        QVERIFY(borrowed->closed());
        COMPARE_TEXT(failure_text([&] { borrowed->execute("SELECT 1"); }), NOT_CONNECTED);
    }

    // The network to the server goes silent while a statement runs: the cancel
    // never arrives, yet disconnect() returns within a few seconds and the
    // statement fails with the client library's error.
    void disconnect_on_a_silent_network()
    {
        // The object connects through the proxy rather than directly, so the test can silence the
        // network mid-statement.
        test_support::SilentProxy proxy(test_support::server().port);
        ConnectionParams params = server_params();
        params.host = "127.0.0.1";
        params.port = proxy.port();
        auto conn = std::make_shared<PostgreSQLConnection>(params);
        conn->connect(10.0);
        // Shared with detached threads: a hang must not leave them on this stack.
        struct Outcome {
            std::atomic<bool> statement_ended{false};
            std::atomic<bool> disconnected{false};
            std::string failure;
        };
        // Held by shared_ptr so that each detached thread keeps it alive even if the test returns
        // first.
        auto outcome = std::make_shared<Outcome>();
        std::thread([conn, outcome] {
            outcome->failure = failure_text([&] { conn->execute_query("SELECT pg_sleep(2) AS silenced"); });
            outcome->statement_ended = true;
        }).detach();
        QVERIFY(wait_for_active("SELECT pg_sleep(2) AS silenced"));
        proxy.go_silent();
        std::thread([conn, outcome] {
            conn->disconnect();
            outcome->disconnected = true;
        }).detach();
        // Disconnect gets 15 s; the statement then has a further 5 s to end.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->disconnected.load(), 15000);
        QVERIFY(!conn->is_connected());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->statement_ended.load(), 5000);
        // The failure must come from the client library, not from the not-connected check, which
        // shows the statement was in flight when the connection closed.
        QVERIFY2(starts_with(outcome->failure, "查询执行失败: ") && outcome->failure != "查询执行失败: " + NOT_CONNECTED,
                 outcome->failure.c_str());
    }

    void replaced_object_stays_valid_for_its_holder()
    {
        auto owner = connected();
        // A second holder of the same object: once the owner disconnects, calls through this copy
        // fail with the not-connected message, while the new object works on its own.
        std::shared_ptr<PostgreSQLConnection> loader_copy = owner;
        owner->disconnect();
        owner = connected();  // the window's switch: a new object
        COMPARE_TEXT(failure_text([&] { loader_copy->execute_query("SELECT 1"); }), NOT_CONNECTED);
        QVERIFY(!loader_copy->is_connected());
        COMPARE_TEXT(owner->execute_query("SELECT 2").rows.at(0).at(0), "2");
    }

    void driver_connection_statements()
    {
        ScratchDatabase db("driver");
        auto conn = connected(db.name());
        std::shared_ptr<DriverConnection> driver = conn->connection();
        // execute returns the affected-row count; SELECT 1 counts its one row.
        QCOMPARE(driver->execute("SELECT 1"), 1LL);
        driver->execute("INSERT INTO tags (tag_id, tag_name, is_deleted) VALUES (1, 'a', false), (2, 'b', false), (3, 'c', true)");
        // Parameters travel separately: a value can't change the statement.
        QCOMPARE(driver->execute("UPDATE tags SET is_deleted = $1 WHERE tag_id = ANY($2::int[])",
                                 {DriverConnection::param(true), DriverConnection::array_param(std::vector<long long>{1, 2, 9})}),
                 2LL);
        // Only "a" matches, giving 1 row. The injection-like text is stored as a plain value, and
        // the quote and backslash in the array element are passed as data.
        QCOMPARE(driver->execute("UPDATE tags SET tag_name = $1 WHERE tag_name = ANY($2)",
                                 {std::string("x'); DROP TABLE tags; --"),
                                  DriverConnection::array_param(std::vector<std::string>{"a", "q\"\\"})}),
                 1LL);
        DriverConnection::Cursor cursor = driver->cursor();
        // Rows 1, 2 and 3 are now deleted; fetchone gets row 1 with the stored text, and fetchall
        // gets the remaining two.
        cursor.execute("SELECT tag_id, tag_name FROM tags WHERE is_deleted ORDER BY tag_id");
        QCOMPARE(cursor.description()->size(), std::size_t(2));
        // Oid 25 is PostgreSQL's text type.
        QCOMPARE(cursor.description()->at(1).type_oid, Oid(25));
        auto first = cursor.fetchone();
        QVERIFY(first);
        COMPARE_TEXT(*first->at(1), "x'); DROP TABLE tags; --");
        QCOMPARE(cursor.fetchall().size(), std::size_t(2));
        QVERIFY(!cursor.fetchone());
        // Parameters are bound by number, not by position in the text: $2 is the second list
        // entry, 0.1.
        cursor.execute("UPDATE tags SET tag_name = NULL, positive_error = $2 WHERE tag_id = $1",
                       {DriverConnection::param(3), DriverConnection::param(0.1)});
        // An UPDATE returns no columns, so description is empty while rowcount holds the changed
        // rows.
        QVERIFY(!cursor.description());
        QCOMPARE(cursor.rowcount(), 1LL);
        // execute_query renders SQL NULL as "[null]".
        QCOMPARE(conn->execute_query("SELECT positive_error, tag_name FROM tags WHERE tag_id = 3").rows.at(0),
                     (std::vector<std::string>{"0.1", "[null]"}));
        conn->disconnect();
    }

    void server_information()
    {
        ScratchDatabase db("info");
        PgConnPtr setup = test_support::open_connection(db.name());
        // In SQL a doubled quote stands for one, so the table is stored as we"ird tab, with a
        // column "a b" that defaults to 7.
        test_support::query(setup.get(), "CREATE TABLE \"we\"\"ird tab\" (\"a b\" int NOT NULL DEFAULT 7, c text)");
        auto conn = connected(db.name());

        std::vector<std::string> names = conn->get_database_list();
        // The list comes sorted and leaves out the template databases, velk_template included.
        QVERIFY(std::is_sorted(names.begin(), names.end()));
        QVERIFY(std::find(names.begin(), names.end(), "postgres") != names.end());
        QVERIFY(std::find(names.begin(), names.end(), db.name()) != names.end());
        for (const char* t : {"template0", "template1", "velk_template"})
            QVERIFY(std::find(names.begin(), names.end(), t) == names.end());

        std::vector<TableInfo> tables = conn->get_table_info();
        auto tags = std::find_if(tables.begin(), tables.end(), [](const TableInfo& t) { return t.name == "tags"; });
        QVERIFY(tags != tables.end());
        COMPARE_TEXT(tags->type, "BASE TABLE");
        COMPARE_TEXT(tags->schema, "public");
        // An unknown schema gives an empty list, not an error.
        QVERIFY(conn->get_table_info("no_such_schema").empty());

        // Takes the name as stored, without SQL quoting.
        std::vector<ColumnInfo> columns = conn->get_column_info("we\"ird tab");
        QCOMPARE(columns.size(), std::size_t(2));
        COMPARE_TEXT(columns[0].name, "a b");
        COMPARE_TEXT(columns[0].type, "integer");
        QVERIFY(!columns[0].nullable);
        // default_value holds the default's text, 7 here; c has no default at all.
        COMPARE_TEXT(columns[0].default_value.value_or("none"), "7");
        QVERIFY(columns[1].nullable);
        QVERIFY(!columns[1].default_value);
        QVERIFY(conn->get_column_info("no_such_table").empty());
        conn->disconnect();
    }

    void active_connections_of_a_database()
    {
        ScratchDatabase db("active");
        PgConnPtr first = test_support::open_connection(db.name());
        test_support::query(first.get(), "SET application_name = 'probe one'");
        PgConnPtr second = test_support::open_connection(db.name());
        // The object's own connection to the same database is never listed.
        auto conn = connected(db.name());
        std::vector<ActiveConnectionInfo> list = conn->get_database_connections(db.name());
        // An autovacuum worker may show up too; the two sessions must, the own one must not.
        auto find = [&list](int pid) {
            return std::find_if(list.begin(), list.end(), [pid](const ActiveConnectionInfo& c) { return c.pid == pid; });
        };
        // Entries come ordered by pid.
        QVERIFY(std::is_sorted(list.begin(), list.end(),
                               [](const ActiveConnectionInfo& a, const ActiveConnectionInfo& b) { return a.pid < b.pid; }));
        const std::string own_pid = conn->execute_query("SELECT pg_backend_pid()").rows.at(0).at(0);
        QVERIFY(find(std::stoi(own_pid)) == list.end());
        auto probe = find(PQbackendPID(first.get()));
        auto plain = find(PQbackendPID(second.get()));
        QVERIFY(probe != list.end() && plain != list.end());
        COMPARE_TEXT(probe->application_name, "probe one");
        // A session without an application name is reported as "N/A".
        COMPARE_TEXT(plain->application_name, "N/A");
        COMPARE_TEXT(probe->client_addr, "127.0.0.1");
        COMPARE_TEXT(probe->state, "idle");
        COMPARE_TEXT(probe->usename.value_or("none"), test_support::server().user);

        QVERIFY(conn->get_database_connections("velk_no_such_db").empty());
        // An unknown database gives an empty list and 0 ended sessions, not an error.
        QCOMPARE(conn->terminate_database_connections("velk_no_such_db"), 0);
        // At least the two raw sessions, with perhaps an autovacuum worker; the object's own
        // session survives, as the checks after the loop show.
        QVERIFY(conn->terminate_database_connections(db.name()) >= 2);
        // The sessions end shortly after the call returns.
        bool gone = false;
        // Polls up to 100 times at 50 ms (about 5 s) until both pids are gone.
        for (int i = 0; i < 100 && !gone; ++i) {
            list = conn->get_database_connections(db.name());
            gone = find(PQbackendPID(first.get())) == list.end() && find(PQbackendPID(second.get())) == list.end();
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        QVERIFY(gone);
        QVERIFY(conn->is_connected());
        COMPARE_TEXT(conn->execute_query("SELECT 3").rows.at(0).at(0), "3");
        conn->disconnect();
    }
};

// Runs without a QCoreApplication object.
QTEST_APPLESS_MAIN(TestConnection)
#include "test_connection.moc"
