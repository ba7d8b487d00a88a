// The database-operation hook: what it lends, what it closes, what it prints.
#include "paginated_table_widget.h"

#include "server_params.h"
#include "test_server.h"

#include <QtTest>

#include <functional>
#include <iostream>
#include <sstream>

namespace {

using test_support::server_params;

// Collects console lines; on_line runs as each line is written.
class Console : public std::stringbuf {
public:
    // Installs itself as std::cout's buffer and keeps the old one, which the destructor puts back.
    // So the object must outlive every write the test checks.
    Console() : old_(std::cout.rdbuf(this)) {}
    ~Console() override { std::cout.rdbuf(old_); }
    std::function<void()> on_line;

protected:
    // Calls on_line before the chunk is stored, so a test can look at state at the moment a line
    // is printed.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (on_line && std::string_view(s, n).find('\n') != std::string_view::npos)
            on_line();
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::streambuf* old_;
};

// A widget that opens a connection of its own for each operation.
class LendingWidget : public PaginatedTableWidget {
public:
    explicit LendingWidget(ConnectionParams params) : PaginatedTableWidget({"x"}), params_(std::move(params)) {}
    // Each call opens a new connection and marks it for closing after the operation. last_lent
    // keeps it so the test can check that it was closed.
    ConnectionLease get_database_connection() override
    {
        last_lent = std::make_shared<PostgreSQLConnection>(params_);
        last_lent->connect();
        return {last_lent, true};
    }
    std::shared_ptr<PostgreSQLConnection> last_lent;

private:
    ConnectionParams params_;
};

// Inserts count rows into a temporary table and answers the row count with a label.
std::string insert_rows(PostgreSQLConnection& connection, long long count, const std::string& label)
{
    auto driver = connection.connection();
    driver->execute("CREATE TEMP TABLE IF NOT EXISTS hook_rows(x int)");
    // The result is the affected row count, so a count of 3 with the label "rows: " gives "rows:
    // 3".
    const long long inserted = driver->execute("INSERT INTO hook_rows SELECT generate_series(1, $1::int)",
                                               {DriverConnection::param(count)});
    return label + std::to_string(inserted);
}

long long failing_statement(PostgreSQLConnection& connection)
{
    // The server rejects a division by zero, which surfaces as a DatabaseError.
    return connection.connection()->execute("SELECT 1/0");
}

}  // namespace

class TestGridHook : public QObject {
    Q_OBJECT
private slots:
    // Refusal is checked in three states: nothing set, a shared connection closed by its owner,
    // and the shared connection cleared. The operation must never run.
    void nothing_to_lend()
    {
        test_support::ScratchDatabase db("grid_hook_none");
        PaginatedTableWidget widget({"x"});
        auto shared = std::make_shared<PostgreSQLConnection>(server_params(db.name()));
        shared->connect();
        Console console;
        bool ran = false;
        const auto operation = [&](PostgreSQLConnection&) { ran = true; return 0; };

        const auto refused = [&] {
            QVERIFY(!widget.get_database_connection().connection);
            try {
                widget.execute_database_operation(operation);
                QFAIL("an operation ran without a connection");
            } catch (const base_kit::Error& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QString("无可用的数据库连接"));
            }
        };
        refused();  // never given one
        widget.set_shared_connection(shared);
        // A shared connection is lent as it is, and marked not to be closed after use.
        QVERIFY(widget.get_database_connection().connection == shared);
        QVERIFY(!widget.get_database_connection().should_disconnect);
        shared->disconnect();  // closed by its owner
        refused();
        widget.set_shared_connection(nullptr);
        refused();
        QVERIFY(!ran);
        // Only the two set_shared_connection calls print, one line each, with yes or no.
        QCOMPARE(QString::fromStdString(console.str()),
                 QString("基类PaginatedTableWidget已设置共享长连接: 是\n基类PaginatedTableWidget已设置共享长连接: 否\n"));
    }

    void shared_connection_stays_open()
    {
        test_support::ScratchDatabase db("grid_hook_shared");
        PaginatedTableWidget widget({"x"});
        auto shared = std::make_shared<PostgreSQLConnection>(server_params(db.name()));
        shared->connect();
        widget.set_shared_connection(shared);
        Console console;

        // Arguments after the operation are passed to it after the connection.
        QCOMPARE(widget.execute_database_operation(insert_rows, 3LL, std::string("rows: ")), std::string("rows: 3"));
        QVERIFY(shared->is_connected());
        std::string caught;
        try {
            widget.execute_database_operation(failing_statement);
        } catch (const base_kit::DatabaseError& e) {
            caught = e.what();
        }
        QVERIFY(caught.find("division by zero") != std::string::npos);
        // The failure is printed once with the error text, then rethrown unchanged.
        QCOMPARE(console.str(), "数据库操作失败: " + caught + "\n");
        QVERIFY(shared->is_connected());
        // The table from the first operation is still there, so the shared session was neither
        // closed nor replaced.
        QCOMPARE(shared->execute_query("SELECT count(*) FROM hook_rows").rows.at(0).at(0), std::string("3"));
    }

    void lent_connection_closed_after_use()
    {
        test_support::ScratchDatabase db("grid_hook_lent");
        LendingWidget widget(server_params(db.name()));
        Console console;
        QCOMPARE(widget.execute_database_operation(insert_rows, 2LL, std::string()), std::string("2"));
        QVERIFY(!widget.last_lent->is_connected());

        bool connected_while_printing = false;
        // Records whether the lent connection was still open when each line was printed.
        console.on_line = [&] { connected_while_printing = widget.last_lent->is_connected(); };
        QVERIFY_EXCEPTION_THROWN(widget.execute_database_operation(failing_statement), base_kit::DatabaseError);
        QVERIFY(connected_while_printing);  // the failure line comes before the close
        QVERIFY(!widget.last_lent->is_connected());
        QVERIFY(QString::fromStdString(console.str()).startsWith("数据库操作失败: "));
    }

    void connection_params_line()
    {
        PaginatedTableWidget widget({"x"});
        Console console;
        ConnectionParams params;
        params.database = "velk_default";
        params.password = "do-not-print";
        // The line names only the database, or "unknown" when it is empty. The password never
        // appears in the expected output.
        widget.set_connection_params(params);
        params.database.clear();
        widget.set_connection_params(params);
        QCOMPARE(QString::fromStdString(console.str()),
                 QString("基类PaginatedTableWidget已设置连接参数: velk_default\n基类PaginatedTableWidget已设置连接参数: unknown\n"));
        // The widget answers the last parameters set.
        QCOMPARE(widget.connection_params()->database, std::string());
    }
};

QTEST_MAIN(TestGridHook)
#include "test_grid_hook.moc"
