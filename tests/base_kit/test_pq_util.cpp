/*
 * Runs the PostgreSQL helper layer against a live server in one scratch database. initTestCase
 * gives that database defaults which connect must override, opens one shared connection conn_ and
 * creates the items table; the slots that follow run in order on conn_ and leave items empty,
 * since later counts expect 0. After each failure the test calls check_usable, which confirms that
 * the error left conn_ answering with no open transaction. Other slots cover parameters, errors
 * with SQLSTATE codes, identifier quoting, COPY in both directions, and stopping a connect or a
 * statement from another thread through a silent proxy.
 */
#include "pq_util.h"

#include "silent_proxy.h"
#include "test_server.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using base_kit::PgConn;
using base_kit::PgParam;

namespace {

// Uses the explicit length, so a view not ending in NUL, or one holding NUL, converts whole.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

std::vector<std::pair<std::string, std::string>> params_for(const std::string& db, const std::string& password)
{
    test_support::ServerParams p = test_support::server();
    // The order is fixed: tests replace the port by index 1 to send a connection through a proxy.
    return {{"host", p.host}, {"port", std::to_string(p.port)}, {"user", p.user}, {"password", password}, {"dbname", db}};
}

QString one(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params = {})
{
    base_kit::PgResult r = base_kit::exec(conn, sql, params);
    // Reads row 0, column 0; an SQL NULL comes back empty and shows as "<null>".
    auto v = base_kit::cell(r.get(), 0, 0);
    return v ? q(*v) : QString("<null>");
}

// A type of its own, so a catch can tell an exception thrown by the sink from those of the
// library.
struct ThrowingSink {};

// True once ready() holds, false when ms have passed first.
template <typename Ready>
bool eventually(Ready ready, int ms)
{
    // Polls every 20 ms; returns true at once if ready() already holds, without starting the
    // clock.
    for (QElapsedTimer clock; !ready(); std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        // A default QElapsedTimer is invalid, so the clock starts on the first failed check.
        if (!clock.isValid())
            clock.start();
        if (clock.elapsed() > ms)
            return false;
    }
    return true;
}

}  // namespace

class TestPqUtil : public QObject {
    Q_OBJECT
private:
    // Created in initTestCase and released in cleanupTestCase, after the connection.
    std::unique_ptr<test_support::ScratchDatabase> db_;
    // The one connection that all the slots share.
    PgConn conn_;

    std::vector<std::pair<std::string, std::string>> good_params(const std::string& db = "")
    {
        // An empty name means the scratch database.
        return params_for(db.empty() ? db_->name() : db, test_support::server().password);
    }

    // The connection answers a new statement and holds no transaction.
    void check_usable()
    {
        QCOMPARE(one(conn_.get(), "SELECT 40 + 2"), QString("42"));
        // A failure must leave no transaction open, or the next statements would run inside it.
        QCOMPARE(PQtransactionStatus(conn_.get()), PQTRANS_IDLE);
    }

private slots:
    void initTestCase()
    {
        // The name given is a label for the scratch database, which every later slot connects to.
        db_ = std::make_unique<test_support::ScratchDatabase>("pq_util");
        // Defaults that the connection must override.
        auto admin = test_support::open_connection(db_->name());
        // Database-level settings apply to sessions opened afterwards, so they are set before
        // connect.
        test_support::query(admin.get(), "ALTER DATABASE " + base_kit::quote_ident(admin.get(), db_->name()) +
                                             " SET DateStyle = 'German, DMY'");
        test_support::query(admin.get(), "ALTER DATABASE " + base_kit::quote_ident(admin.get(), db_->name()) +
                                             " SET client_encoding = 'LATIN1'");
        test_support::query(admin.get(), "ALTER DATABASE " + base_kit::quote_ident(admin.get(), db_->name()) +
                                             " SET extra_float_digits = 0");
        // Opened after the ALTERs, so it meets the German DateStyle, LATIN1 and extra_float_digits
        // 0 and must reset each one.
        conn_ = base_kit::connect(good_params(), 10);
        // The table that the insert, update and COPY slots use; each of them leaves it empty.
        base_kit::exec(conn_.get(), "CREATE TABLE items (id int PRIMARY KEY, name text)");
    }
    void cleanupTestCase()
    {
        // The connection goes first, before the scratch database object it is connected to.
        conn_.reset();
        db_.reset();
    }

    void connect_sets_session()
    {
        // LATIN1 from the database default must be replaced by UTF8.
        QCOMPARE(one(conn_.get(), "SHOW client_encoding"), QString("UTF8"));
        // Output style becomes ISO while the DMY field order from the default is left as it was.
        QCOMPARE(one(conn_.get(), "SHOW DateStyle"), QString("ISO, DMY"));
        // 03:04:05.5 at +08 is 19:04:05.5 UTC on the previous day; fractional seconds are kept.
        QCOMPARE(one(conn_.get(), "SELECT timestamptz '2024-01-02 03:04:05.5+08' AT TIME ZONE 'UTC'"),
                 QString("2024-01-01 19:04:05.5"));
        // The client-side status reported by libpq agrees with the server's SHOW.
        QCOMPARE(q(PQparameterStatus(conn_.get(), "client_encoding")), QString("UTF8"));
        // Confirms the server asked for the password, so the password path was exercised.
        QCOMPARE(QString(PQconnectionUsedPassword(conn_.get()) ? "pw" : "none"), QString("pw"));
        // Float texts read back as the stored value (0 would give 0.123457 and 0.1).
        QCOMPARE(one(conn_.get(), "SELECT real '0.12345679'::text || ' ' || (0.1::float8 + 0.2::float8)::text"),
                 QString("0.12345679 0.30000000000000004"));
    }

    // libpq reads texts up to a NUL byte: a text holding one is refused whole,
    // never cut short, and the connection stays usable.
    void nul_bytes_are_refused()
    {
        // Eight bytes with a NUL at index 3; the length is given so the string isn't cut at the
        // NUL.
        const std::string nul("nul\0byte", 8);
        // The message the refusal must start with, whichever path carries the NUL.
        const std::string refusal = "invalid byte sequence for encoding \"UTF8\": 0x00";
        const struct {
            const char* name;
            std::function<void()> attempt;
        } cases[] = {
            {"parameter", [&] { base_kit::exec(conn_.get(), "INSERT INTO items VALUES (9, $1)", {nul}); }},
            {"typed parameter", [&] { base_kit::exec(conn_.get(), "INSERT INTO items VALUES (9, $1)", {nul}, {25}); }},
            {"second parameter",
             [&] { base_kit::exec(conn_.get(), "INSERT INTO items VALUES ($1, $2)", {std::string("9"), nul}); }},
            {"statement", [&] { base_kit::exec(conn_.get(), "INSERT INTO items VALUES (9, 'nul')" + nul); }},
            {"identifier", [&] { base_kit::quote_ident(conn_.get(), nul); }},
            {"copy statement", [&] { base_kit::CopyIn(conn_.get(), "COPY items FROM STDIN" + nul); }},
            {"copy text", [&] {
                 // A NUL in COPY data is refused too, at put or at finish.
                 base_kit::CopyIn copy(conn_.get(), "COPY items FROM STDIN");
                 copy.put("9\t" + nul + "\n");
                 copy.finish();
             }},
        };
        // Each case must throw PgServerError with SQLSTATE 22021, and no row of it may be stored.
        for (const auto& c : cases) {
            try {
                c.attempt();
                QFAIL(c.name);
            } catch (const base_kit::PgServerError& e) {
                QVERIFY2(QString::fromUtf8(e.what()).startsWith(q(refusal)), c.name);
                QCOMPARE(QString::fromStdString(e.sqlstate()), QString("22021"));
            }
            // The count stays 0 after every case, so no text was cut at the NUL and stored.
            QCOMPARE(one(conn_.get(), "SELECT count(*) FROM items"), QString("0"));
            check_usable();
        }
        // Connection options with a NUL are refused before connecting, with a message naming the
        // option.
        for (const char* key : {"dbname", "password", "user"}) {
            auto p = good_params();
            for (auto& [k, v] : p)
                if (k == key)
                    v += nul;
            try {
                base_kit::connect(p, 5);
                QFAIL(key);
            } catch (const base_kit::DatabaseError& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QString("connection option \"%1\" holds a NUL character").arg(key));
            }
        }
    }

    // Both ways of connecting, libpq's own wait and the stoppable one, end alike.
    void connect_failures_data()
    {
        QTest::addColumn<QString>("dbname");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("silent_server");
        QTest::addColumn<QString>("expected_part");
        // A connection string as a value is a name, never options.
        QTest::newRow("dbname is not a conninfo") << "host=nowhere dbname=postgres" << "" << false
                                                  << "database \"host=nowhere dbname=postgres\" does not exist";
        // The quote and backslash check that the password is passed as a value, with no escaping
        // problems.
        QTest::newRow("wrong password") << "" << "wrong 'pass' \\" << false << "password authentication failed for user";
        // The silent proxy accepts but never answers, so the attempt ends by the timeout.
        QTest::newRow("server never answers") << "" << "" << true << "timeout expired";
    }
    void connect_failures()
    {
        QFETCH(QString, dbname);
        QFETCH(QString, password);
        QFETCH(bool, silent_server);
        QFETCH(QString, expected_part);
        // Empty columns mean the scratch database and the real password.
        auto p = params_for(dbname.isEmpty() ? db_->name() : dbname.toStdString(),
                            password.isEmpty() ? test_support::server().password : password.toStdString());
        test_support::SilentProxy silent(0, test_support::SilentProxy::Mode::silent);
        // Index 1 is the port, so this sends the attempt to the silent proxy.
        if (silent_server)
            p[1].second = std::to_string(silent.port());
        QStringList texts;
        // The first attempt passes no PgStop and the second passes one, and the two messages are
        // compared.
        for (bool stoppable : {false, true}) {
            base_kit::PgStop stop;
            try {
                // A short timeout, so the silent-server row ends quickly on both paths.
                base_kit::connect(p, 2, stoppable ? &stop : nullptr);
                QFAIL("connected");
            } catch (const base_kit::DatabaseError& e) {
                texts << QString::fromUtf8(e.what());
            }
        }
        QVERIFY2(texts[0].contains(expected_part), qPrintable(texts[0]));
        // The message has libpq's trailing newline removed.
        QVERIFY(!texts[0].endsWith('\n'));
        // Both paths must give the same text.
        QCOMPARE(texts[1], texts[0]);
    }

    // A stop from another thread ends an attempt on a server that never answers,
    // and a statement on a network that went silent, each within a few seconds.
    void stop_ends_attempt_and_statement()
    {
        // One proxy never answers; the other forwards to the real server until go_silent is
        // called.
        test_support::SilentProxy silent(0, test_support::SilentProxy::Mode::silent);
        test_support::SilentProxy proxy(test_support::server().port);
        auto silent_params = params_for(db_->name(), test_support::server().password);
        silent_params[1].second = std::to_string(silent.port());
        auto proxied_params = params_for(db_->name(), test_support::server().password);
        proxied_params[1].second = std::to_string(proxy.port());

        // Shared with a detached thread: a hang must not leave it on this stack.
        struct Run {
            base_kit::PgStop stop;
            std::atomic<bool> ended{false};
            std::string failure;
        };
        // params and sql are taken by value and captured by copy, so the thread owns them.
        const auto start = [](std::shared_ptr<Run> run, std::vector<std::pair<std::string, std::string>> params,
                              std::string sql) {
            std::thread([run, params, sql] {
                try {
                    // No timeout is given, so only the stop can end the wait.
                    PgConn conn = base_kit::connect(params, std::nullopt, &run->stop);
                    if (!sql.empty())
                        base_kit::exec(conn.get(), sql);
                } catch (const std::exception& e) {
                    run->failure = e.what();
                }
                run->ended = true;
            }).detach();
        };
        auto connecting = std::make_shared<Run>();
        start(connecting, silent_params, "");
        // Waits until the silent proxy holds the connection, so the stop then hits a connect
        // already under way.
        QVERIFY(eventually([&] { return silent.accepted() == 1; }, 5000));
        auto waiting = std::make_shared<Run>();
        start(waiting, proxied_params, "SELECT pg_sleep(30)");
        // Checked from conn_, a direct connection, until the server shows the sleep running.
        QVERIFY(eventually([&] {
            return one(conn_.get(), "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'") == "1";
        }, 10000));
        // From here the proxied connection's network carries nothing, so only the stop can end its
        // wait.
        proxy.go_silent();
        // The 300 ms pause shows that neither thread ends by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QVERIFY(!connecting->ended && !waiting->ended);

        connecting->stop.request();
        waiting->stop.request();
        QVERIFY(eventually([&] { return connecting->ended && waiting->ended; }, 5000));
        // The connect attempt ends with the layer's own fixed message for a stopped connection.
        QCOMPARE(QString::fromStdString(connecting->failure), QString("连接已中止"));
        // The statement ends with an error, but not the server's cancel message, since the silent
        // network lets no reply through.
        QVERIFY2(!waiting->failure.empty() && waiting->failure.find("canceling") == std::string::npos,
                 waiting->failure.c_str());
    }

    void exec_parameters()
    {
        // The text with quotes and a comment is sent as a parameter, so it comes back verbatim and
        // runs nothing; nullopt sends NULL.
        base_kit::PgResult r = base_kit::exec(conn_.get(), "SELECT $1::text, $2::int + 1, $3::text IS NULL, $3",
                                              {std::string("数据 '; DROP TABLE items; --"), std::string("41"), std::nullopt});
        QCOMPARE(q(*base_kit::cell(r.get(), 0, 0)), QString::fromUtf8("数据 '; DROP TABLE items; --"));
        QCOMPARE(q(*base_kit::cell(r.get(), 0, 1)), QString("42"));
        QCOMPARE(q(*base_kit::cell(r.get(), 0, 2)), QString("t"));
        // cell returns an empty optional for NULL.
        QVERIFY(!base_kit::cell(r.get(), 0, 3));
        base_kit::exec(conn_.get(), "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, NULL)");
        // Matches ids 2 and 3, so two rows.
        r = base_kit::exec(conn_.get(), "UPDATE items SET name = $1 WHERE id >= $2", {std::string("z"), std::string("2")});
        QCOMPARE(base_kit::affected_rows(r.get()), std::int64_t(2));
        QCOMPARE(base_kit::affected_rows(base_kit::exec(conn_.get(), "SELECT 1").get()), std::int64_t(1));
        // A statement with no row count gives -1.
        QCOMPARE(base_kit::affected_rows(base_kit::exec(conn_.get(), "SET search_path TO public").get()), std::int64_t(-1));
        // Leaves items empty for the slots after it.
        base_kit::exec(conn_.get(), "DELETE FROM items");
    }

    void exec_errors_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        // The message keeps the LINE and caret lines that point into the statement.
        QTest::newRow("missing table") << "SELECT * FROM no_such_table"
            << "relation \"no_such_table\" does not exist\nLINE 1: SELECT * FROM no_such_table\n                      ^"
            << "42P01";
        QTest::newRow("division") << "SELECT 1 / 0" << "division by zero" << "22012";
        QTest::newRow("raised") << "DO $$ BEGIN RAISE EXCEPTION '数据库错误 %', 7; END $$"
            << QString::fromUtf8("数据库错误 7\nCONTEXT:  PL/pgSQL function inline_code_block line 1 at RAISE") << "P0001";
        // exec uses a prepared statement, which takes one command only.
        QTest::newRow("two statements") << "SELECT 1; SELECT 2"
            << "cannot insert multiple commands into a prepared statement" << "42601";
    }
    void exec_errors()
    {
        QFETCH(QString, sql);
        QFETCH(QString, text);
        QFETCH(QString, state);
        try {
            base_kit::exec(conn_.get(), sql.toStdString());
            QFAIL("no error");
        } catch (const base_kit::PgServerError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), text);
            QCOMPARE(QString::fromStdString(e.sqlstate()), state);
        }
        // Every error must leave the shared connection fit for the next statement.
        check_usable();
    }

    void quoting()
    {
        std::string name = "My \"Odd\" 表";
        std::string ident = base_kit::quote_ident(conn_.get(), name);
        // Inner quotes are doubled and the whole is wrapped in quotes; case and non-ASCII are
        // kept.
        QCOMPARE(q(ident), QString::fromUtf8("\"My \"\"Odd\"\" 表\""));
        base_kit::exec(conn_.get(), "CREATE TABLE " + ident + " (x int)");
        // The catalog stores the name without quotes, so it is looked up with the raw name as a
        // parameter.
        QCOMPARE(one(conn_.get(), "SELECT count(*) FROM pg_class WHERE relname = $1", {name}), QString("1"));
        base_kit::exec(conn_.get(), "DROP TABLE " + ident);
    }

    void copy_out_rows()
    {
        std::string got;
        int chunks = 0;
        // The count returned is the number of rows copied.
        std::int64_t rows = base_kit::copy_out(conn_.get(), "COPY (SELECT x, 'v' || x, NULL FROM generate_series(1, 3) x) TO STDOUT",
                                               [&](const char* d, std::size_t n) { got.append(d, n); ++chunks; });
        QCOMPARE(rows, std::int64_t(3));
        // COPY text format: tab-separated columns, NULL written as \N, each row ending in a
        // newline.
        QCOMPARE(q(got), QString("1\tv1\t\\N\n2\tv2\t\\N\n3\tv3\t\\N\n"));
        // The split into chunks is not fixed, so only at least one call is required.
        QVERIFY(chunks >= 1);
        check_usable();
    }

    void copy_out_sink_throws()
    {
        int calls = 0;
        try {
            // 2,000,000 rows give far more than 1000 chunks, so the throw comes mid-stream.
            base_kit::copy_out(conn_.get(), "COPY (SELECT x, repeat('w', 100) FROM generate_series(1, 2000000) x) TO STDOUT",
                               [&](const char*, std::size_t) {
                                   if (++calls == 1000)
                                       throw ThrowingSink{};
                               });
            QFAIL("sink failure lost");
        } catch (const ThrowingSink&) {
        }
        // No call comes after the throw, and the exception reaches the caller unchanged.
        QCOMPARE(calls, 1000);
        // Even with most rows unread, the connection answers afterwards.
        check_usable();
    }

    void copy_out_server_fails()
    {
        std::string got;
        try {
            // At x = 3 the divisor is 0, so the server fails after sending rows for x = 1 and 2.
            base_kit::copy_out(conn_.get(), "COPY (SELECT 10 / (3 - x) FROM generate_series(1, 5) x) TO STDOUT",
                               [&](const char* d, std::size_t n) { got.append(d, n); });
            QFAIL("no error");
        } catch (const base_kit::PgServerError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("division by zero"));
        }
        check_usable();
        try {
            // A statement that isn't a COPY is refused with DatabaseError.
            base_kit::copy_out(conn_.get(), "SELECT 1", [](const char*, std::size_t) {});
            QFAIL("not a COPY accepted");
        } catch (const base_kit::DatabaseError&) {
        }
        check_usable();
    }

    void copy_in_success()
    {
        base_kit::CopyIn in(conn_.get(), "COPY items (id, name) FROM STDIN");
        // The pieces need not end on a row or on a character: the Chinese text is split between
        // two calls.
        in.put("10\t数");
        in.put("据\n11\t\\N\n");
        // The \t escape in COPY text becomes a real tab in the stored value.
        in.put("12\ttab\\there\n");
        // finish returns the number of rows stored.
        QCOMPARE(in.finish(), std::int64_t(3));
        base_kit::PgResult r = base_kit::exec(conn_.get(), "SELECT id, name FROM items ORDER BY id");
        QCOMPARE(PQntuples(r.get()), 3);
        QCOMPARE(q(*base_kit::cell(r.get(), 0, 1)), QString::fromUtf8("数据"));
        QVERIFY(!base_kit::cell(r.get(), 1, 1));
        QCOMPARE(q(*base_kit::cell(r.get(), 2, 1)), QString("tab\there"));
        base_kit::exec(conn_.get(), "DELETE FROM items");
    }

    void copy_in_failures()
    {
        {
            base_kit::CopyIn in(conn_.get(), "COPY items (id, name) FROM STDIN");
            in.put("20\tok\nx\tbad\n");
            try {
                in.finish();
                QFAIL("bad row accepted");
            } catch (const base_kit::PgServerError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QString("invalid input syntax for type integer: \"x\"\nCONTEXT:  COPY items, line 2, column id: \"x\""));
                QCOMPARE(QString::fromStdString(e.sqlstate()), QString("22P02"));
            }
        }
        check_usable();
        {
            base_kit::CopyIn in(conn_.get(), "COPY items (id, name) FROM STDIN");
            in.put("21\tok\n");
            // abort returns the server's message, which contains the reason given.
            QString text = q(in.abort("用户取消"));
            QVERIFY2(text.startsWith(QString::fromUtf8("COPY from stdin failed: 用户取消")), qPrintable(text));
        }
        check_usable();
        {
            // Going out of scope without finish or abort must end the COPY and leave the
            // connection usable.
            base_kit::CopyIn in(conn_.get(), "COPY items (id, name) FROM STDIN");
            in.put("22\tleft unfinished\n");
        }
        check_usable();
        // None of the three attempts stored a row.
        QCOMPARE(one(conn_.get(), "SELECT count(*) FROM items"), QString("0"));
        // A failing COPY statement throws from the constructor.
        QVERIFY_EXCEPTION_THROWN(base_kit::CopyIn(conn_.get(), "COPY no_such_table FROM STDIN"), base_kit::PgServerError);
        check_usable();
    }
};

QTEST_APPLESS_MAIN(TestPqUtil)
#include "test_pq_util.moc"
