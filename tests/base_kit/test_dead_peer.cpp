// A network that goes dead under a connection: the running statement fails
// with libpq's own message within the dead-peer time-out, while a slow server
// that is alive keeps its statement however long it takes.
#include "pq_util.h"

#include "silent_proxy.h"
#include "test_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using base_kit::PgConn;

namespace {

// A statement on a connection of its own, on a detached thread that owns what
// it touches, so that a statement that never ends cannot hold up the test.
struct Statement {
    std::atomic<bool> ended{false};
    std::atomic<bool> sent{false};
    std::string failure;
    std::string answer;
};

std::shared_ptr<Statement> run(std::vector<std::pair<std::string, std::string>> params, std::string sql,
                               std::shared_ptr<std::atomic<bool>> go)
{
    auto statement = std::make_shared<Statement>();
    std::thread([statement, params, sql, go] {
        try {
            PgConn conn = base_kit::connect(params, 10);
            while (!go->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            statement->sent = true;
            base_kit::PgResult result = base_kit::exec(conn.get(), sql);
            statement->answer = std::string(base_kit::cell(result.get(), 0, 0).value_or("<null>"));
        } catch (const std::exception& e) {
            statement->failure = e.what();
        }
        statement->ended = true;
    }).detach();
    return statement;
}

int socket_option_of(int socket, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(socket, level, name, &value, &size);
    return value;
}

int socket_option(PGconn* conn, int level, int name)
{
    return socket_option_of(PQsocket(conn), level, name);
}

}  // namespace

class TestDeadPeer : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test_support::ScratchDatabase> db_;

    std::vector<std::pair<std::string, std::string>> params(int port) const
    {
        const test_support::ServerParams p = test_support::server();
        return {{"host", p.host}, {"port", std::to_string(port)}, {"user", p.user}, {"password", p.password},
                {"dbname", db_->name()}};
    }

private slots:
    void initTestCase() { db_ = std::make_unique<test_support::ScratchDatabase>("dead_peer"); }
    void cleanupTestCase() { db_.reset(); }
    void cleanup() { qunsetenv("VELK_DEAD_PEER_TIMEOUT_MS"); }

    // Half a minute unless the environment says otherwise; the caller's own
    // options stay as they are.
    void every_connection_watches_its_peer()
    {
        PgConn plain = base_kit::connect(params(test_support::server().port));
        QCOMPARE(socket_option(plain.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(socket_option(plain.get(), IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
        QCOMPARE(socket_option(plain.get(), IPPROTO_TCP, TCP_KEEPIDLE), 10);

        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "4000");
        auto own = params(test_support::server().port);
        own.emplace_back("keepalives_idle", "7");
        PgConn tuned = base_kit::connect(own);
        QCOMPARE(socket_option(tuned.get(), IPPROTO_TCP, TCP_USER_TIMEOUT), 4000);
        QCOMPARE(socket_option(tuned.get(), IPPROTO_TCP, TCP_KEEPIDLE), 7);
    }

    void dead_network_fails_statement_data()
    {
        QTest::addColumn<bool>("waiting");  // the statement is with the server when the network dies
        QTest::newRow("dies during the statement") << true;
        QTest::newRow("dies before the statement") << false;
    }

    void dead_network_fails_statement()
    {
        QFETCH(bool, waiting);
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "2000");
        test_support::SilentProxy proxy(test_support::server().port);
        auto go = std::make_shared<std::atomic<bool>>(waiting);
        const std::string sql = "SELECT pg_sleep(120)";
        auto statement = run(params(proxy.port()), sql, go);
        if (waiting) {
            PgConn watcher = base_kit::connect(params(test_support::server().port));
            QTRY_VERIFY_WITH_TIMEOUT(base_kit::affected_rows(base_kit::exec(
                                         watcher.get(), "SELECT 1 FROM pg_stat_activity WHERE query = $1", {sql})
                                                                 .get()) == 1,
                                     10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(proxy.accepted() == 1, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        proxy.go_dead();
        go->store(true);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(statement->ended, 20000);
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(statement->failure.find("timed out") != std::string::npos, statement->failure.c_str());
    }

    void live_server_pausing_a_copy_keeps_it_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("the row released") << false;
        QTest::newRow("the run stopped") << true;
    }

    // A server that stops reading a COPY (its insert waits on another
    // session's row) is alive: however long it pauses past the time-out, the
    // stream waits and stores every row once the row is released, and the
    // time-out is back for the statements after it. The run's stop still ends
    // the stream at once.
    void live_server_pausing_a_copy_keeps_it()
    {
        QFETCH(bool, stopped);
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "1000");
        PgConn holder = base_kit::connect(params(test_support::server().port));
        base_kit::exec(holder.get(), "CREATE TABLE held (id int PRIMARY KEY, pad text)");
        base_kit::exec(holder.get(), "BEGIN");
        base_kit::exec(holder.get(), "INSERT INTO held VALUES (0, 'holder')");
        // Far more than the sockets' buffers hold, so that the server's closed window stops the sender.
        constexpr int rows = 60000;
        auto copy = std::make_shared<Statement>();
        auto timeout_after = std::make_shared<std::atomic<int>>(-1);
        auto stop = std::make_shared<base_kit::PgStop>();
        std::thread([copy, timeout_after, stop, p = params(test_support::server().port)] {
            try {
                PgConn conn = base_kit::connect(p, 10, stop.get());
                base_kit::CopyIn in(conn.get(), "COPY held (id, pad) FROM STDIN");
                copy->sent = true;
                const std::string pad(1000, 'p');
                std::string piece;
                for (int id = 0; id < rows; ++id) {
                    piece += std::to_string(id) + '\t' + pad + '\n';
                    if (piece.size() > 256 * 1024 || id + 1 == rows) {
                        in.put(piece);
                        piece.clear();
                    }
                }
                copy->answer = std::to_string(in.finish());
                *timeout_after = socket_option(conn.get(), IPPROTO_TCP, TCP_USER_TIMEOUT);
            } catch (const std::exception& e) {
                copy->failure = e.what();
            }
            copy->ended = true;
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(copy->sent, 10000);
        // The server waits on the held key long past the time-out.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        QVERIFY(!copy->ended);
        if (stopped) {
            stop->request();
            QTRY_VERIFY_WITH_TIMEOUT(copy->ended, 3000);
            QVERIFY(!copy->failure.empty());
        }
        base_kit::exec(holder.get(), "ROLLBACK");
        QTRY_VERIFY_WITH_TIMEOUT(copy->ended, 60000);
        base_kit::PgResult count = base_kit::exec(holder.get(), "SELECT count(*) FROM held");
        const QString stored = QString::fromStdString(std::string(base_kit::cell(count.get(), 0, 0).value_or("")));
        base_kit::exec(holder.get(), "DROP TABLE held");
        if (stopped) {
            QCOMPARE(stored, QString("0"));
            return;
        }
        QCOMPARE(QString::fromStdString(copy->failure), QString());
        QCOMPARE(QString::fromStdString(copy->answer), QString::number(rows));
        QCOMPARE(stored, QString::number(rows));
        QCOMPARE(timeout_after->load(), 1000);
    }

    void live_server_holding_a_large_statement_keeps_it_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("the table released") << false;
        QTest::newRow("the run stopped") << true;
    }

    // The same pause on a statement far larger than the sockets' buffers: the
    // server reads no more of it while its table is locked by another session.
    // The statement waits past the time-out and is stored once the lock goes,
    // and the time-out is back for the statements after it.
    void live_server_holding_a_large_statement_keeps_it()
    {
        QFETCH(bool, stopped);
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "1000");
        constexpr std::size_t size = 60000000;
        PgConn holder = base_kit::connect(params(test_support::server().port));
        base_kit::exec(holder.get(), "DROP TABLE IF EXISTS held_large");  // left by a row that failed
        base_kit::exec(holder.get(), "CREATE TABLE held_large (pad text)");
        base_kit::exec(holder.get(), "BEGIN");
        base_kit::exec(holder.get(), "LOCK TABLE held_large IN ACCESS EXCLUSIVE MODE");
        auto insert = std::make_shared<Statement>();
        auto timeout_after = std::make_shared<std::atomic<int>>(-1);
        auto stop = std::make_shared<base_kit::PgStop>();
        std::thread([insert, timeout_after, stop, p = params(test_support::server().port)] {
            try {
                PgConn conn = base_kit::connect(p, 10, stop.get());
                const std::string pad(size, 'p');
                insert->sent = true;
                base_kit::PgResult result = base_kit::exec(conn.get(), "INSERT INTO held_large VALUES ($1)", {pad});
                insert->answer = std::to_string(base_kit::affected_rows(result.get()));
                *timeout_after = socket_option(conn.get(), IPPROTO_TCP, TCP_USER_TIMEOUT);
            } catch (const std::exception& e) {
                insert->failure = e.what();
            }
            insert->ended = true;
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(insert->sent, 10000);
        // Not the holder: a transaction sees the activity of other sessions as it first looked.
        PgConn watcher = base_kit::connect(params(test_support::server().port));
        const auto waiting = [&] {
            const char* sql = "SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query = $1";
            return PQntuples(
                       base_kit::exec(watcher.get(), sql, {std::string("INSERT INTO held_large VALUES ($1)")}).get()) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(insert->ended || waiting(), 10000);
        QVERIFY2(!insert->ended, insert->failure.c_str());
        // The server waits on the lock long past the time-out.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        QVERIFY2(!insert->ended, insert->failure.c_str());
        if (stopped) {
            stop->request();
            QTRY_VERIFY_WITH_TIMEOUT(insert->ended, 3000);
            QVERIFY(!insert->failure.empty());
        }
        base_kit::exec(holder.get(), "ROLLBACK");
        QTRY_VERIFY_WITH_TIMEOUT(insert->ended, 60000);
        base_kit::PgResult stored = base_kit::exec(holder.get(), "SELECT count(*), max(length(pad)) FROM held_large");
        const QString count = QString::fromStdString(std::string(base_kit::cell(stored.get(), 0, 0).value_or("")));
        const QString length = QString::fromStdString(std::string(base_kit::cell(stored.get(), 0, 1).value_or("")));
        base_kit::exec(holder.get(), "DROP TABLE held_large");
        if (stopped) {
            QCOMPARE(count, QString("0"));
            return;
        }
        QCOMPARE(QString::fromStdString(insert->failure), QString());
        QCOMPARE(QString::fromStdString(insert->answer), QString("1"));
        QCOMPARE(count, QString("1"));
        QCOMPARE(length, QString::number(size));
        QCOMPARE(timeout_after->load(), 1000);
    }

    // Once the server has taken a large statement whole, the time-out is back
    // while its result is awaited, so that a network dying then is found in time.
    void large_statement_awaits_its_result_with_the_time_out()
    {
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "1000");
        const std::string sql = "SELECT pg_sleep(4)::text || length($1)";
        auto statement = std::make_shared<Statement>();
        auto socket = std::make_shared<std::atomic<int>>(-1);
        std::thread([statement, socket, sql, p = params(test_support::server().port)] {
            try {
                PgConn conn = base_kit::connect(p, 10);
                *socket = PQsocket(conn.get());
                base_kit::PgResult result = base_kit::exec(conn.get(), sql, {std::string(20000000, 'p')});
                statement->answer = std::string(base_kit::cell(result.get(), 0, 0).value_or("<null>"));
            } catch (const std::exception& e) {
                statement->failure = e.what();
            }
            statement->ended = true;
        }).detach();
        PgConn watcher = base_kit::connect(params(test_support::server().port));
        const auto sleeping = [&] {
            const char* activity = "SELECT 1 FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND query = $1";
            return PQntuples(base_kit::exec(watcher.get(), activity, {sql}).get()) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(statement->ended || sleeping(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(socket_option_of(*socket, IPPROTO_TCP, TCP_USER_TIMEOUT), 1000, 2000);
        QVERIFY2(!statement->ended, statement->failure.c_str());  // so the time-out was back before the result
        QTRY_VERIFY_WITH_TIMEOUT(statement->ended, 20000);
        QCOMPARE(QString::fromStdString(statement->failure), QString());
        QCOMPARE(QString::fromStdString(statement->answer), QString("20000000"));
    }

    // The keepalives are answered by a server that takes its time.
    void slow_server_keeps_statement()
    {
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "1000");
        test_support::SilentProxy proxy(test_support::server().port);
        auto statement = run(params(proxy.port()), "SELECT pg_sleep(4)::text || 'done'", std::make_shared<std::atomic<bool>>(true));
        QTRY_VERIFY_WITH_TIMEOUT(statement->ended, 30000);
        QCOMPARE(QString::fromStdString(statement->failure), QString());
        QCOMPARE(QString::fromStdString(statement->answer), QString("done"));
    }
};

QTEST_GUILESS_MAIN(TestDeadPeer)
#include "test_dead_peer.moc"
