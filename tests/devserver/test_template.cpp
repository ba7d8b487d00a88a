/*
 * Checks what a database copied from the template carries: the public tables, the chunk and
 * hypertable views, three routines, four enabled triggers on tsdata and an empty policy log. It
 * also checks that a failure switch passed through PGOPTIONS reaches install_policies only on
 * connections opened while it was set. Each test works on its own ScratchDatabase, except the
 * last, which reads the postgres database directly.
 */
#include "test_server.h"

#include <QtTest>

using namespace test_support;

class TestTemplate : public QObject {
    Q_OBJECT
private slots:
    void copy_carries_schema()
    {
        ScratchDatabase db("schema");
        PgConnPtr conn = open_connection(db.name());
        auto rows = query(conn.get(),
            "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
            "AND table_name IN ('units','metrics','sources','tags','tsdata','global_retention_config') "
            "ORDER BY table_name");
        // All six tables must exist in public.
        QCOMPARE(int(rows.size()), 6);
        // The id column serves as a boolean condition here, and exactly one row must pass it.
        auto retention = query(conn.get(), "SELECT retention_months FROM global_retention_config WHERE id");
        QCOMPARE(int(retention.size()), 1);
    }

    void copy_carries_stand_in_and_logs_policies()
    {
        ScratchDatabase db("standin");
        PgConnPtr conn = open_connection(db.name());
        auto relations = query(conn.get(),
            "SELECT count(*) FROM (VALUES ('timescaledb_information.chunks'), "
            "('timescaledb_information.hypertables'), ('public.tsdata_minutely'), "
            "('public.tsdata_hourly'), ('public.tsdata_daily')) v(name) WHERE to_regclass(name) IS NOT NULL");
        // to_regclass gives NULL for a missing name, so a count of 5 means every listed relation
        // exists.
        QCOMPARE(relations.at(0).at(0), std::string("5"));
        auto routines = query(conn.get(),
            "SELECT proname, prokind FROM pg_proc WHERE pronamespace = 'public'::regnamespace "
            "AND proname IN ('compress_chunk', 'refresh_continuous_aggregate', 'install_policies') "
            "ORDER BY proname");
        // In pg_proc, prokind "f" marks a function and "p" a procedure.
        QCOMPARE(routines, (std::vector<std::vector<std::string>>{
            {"compress_chunk", "f"}, {"install_policies", "f"}, {"refresh_continuous_aggregate", "p"}}));
        // Chunks on insert and truncate, the decompression count on update and delete.
        auto trigger = query(conn.get(), "SELECT string_agg(tgname, ',' ORDER BY tgname) FROM pg_trigger "
                                         "WHERE tgrelid = 'tsdata'::regclass AND NOT tgisinternal AND tgenabled = 'O'");
        // tgenabled = 'O' keeps only triggers enabled in the default mode. Internal triggers, such
        // as those for constraints, are left out.
        QCOMPARE(trigger.at(0).at(0), std::string("tsdata_chunks,tsdata_decompress_delete,tsdata_decompress_update,"
                                                  "tsdata_truncate_chunks"));

        // The template's own log is empty: every copy starts without calls.
        const std::string log = "SELECT database_name FROM _timescaledb_internal.policy_install_log";
        // An empty log in a fresh copy shows the template's own log was empty.
        QCOMPARE(int(query(conn.get(), log).size()), 0);
        query(conn.get(), "SELECT install_policies()");
        // A successful call logs the name of the database it ran in.
        QCOMPARE(query(conn.get(), log), (std::vector<std::vector<std::string>>{{db.name()}}));
    }

    // The switch reaches connections that the code under test opens itself.
    void install_policies_fails_on_request()
    {
        ScratchDatabase db("policies_fail");
        // libpq reads PGOPTIONS when a connection opens, so only conn gets the setting. The unset
        // below keeps it from reaching later connections.
        qputenv("PGOPTIONS", QByteArray("-c velk.fail=install_policies:") + db.name().c_str());
        PgConnPtr conn = open_connection(db.name());
        qunsetenv("PGOPTIONS");
        std::string error = error_of(conn.get(), "SELECT install_policies()");
        QVERIFY2(error.find("forced failure of install_policies(" + db.name() + ")") != std::string::npos,
                 error.c_str());
        // A forced failure writes nothing to the log.
        auto log = query(conn.get(), "SELECT count(*) FROM _timescaledb_internal.policy_install_log");
        QCOMPARE(log.at(0).at(0), std::string("0"));

        // Opened after the unset, this connection has no switch, and its call succeeds.
        PgConnPtr other = open_connection(db.name());
        QCOMPARE(error_of(other.get(), "SELECT install_policies()"), std::string());
    }

    void template_is_protected()
    {
        PgConnPtr conn = open_connection("postgres");
        // The template must be flagged as a template in pg_database.
        auto rows = query(conn.get(), "SELECT datistemplate FROM pg_database WHERE datname = 'velk_template'");
        QCOMPARE(rows.at(0).at(0), std::string("t"));
        auto zone = query(conn.get(), "SHOW timezone");
        // The server's time zone setting as the connection sees it.
        QCOMPARE(zone.at(0).at(0), std::string("Asia/Shanghai"));
    }
};

QTEST_APPLESS_MAIN(TestTemplate)
#include "test_template.moc"
