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
        QCOMPARE(int(rows.size()), 6);
        auto retention = query(conn.get(), "SELECT retention_months FROM global_retention_config WHERE id");
        QCOMPARE(int(retention.size()), 1);
    }

    void template_is_protected()
    {
        PgConnPtr conn = open_connection("postgres");
        auto rows = query(conn.get(), "SELECT datistemplate FROM pg_database WHERE datname = 'velk_template'");
        QCOMPARE(rows.at(0).at(0), std::string("t"));
        auto zone = query(conn.get(), "SHOW timezone");
        QCOMPARE(zone.at(0).at(0), std::string("Asia/Shanghai"));
    }
};

QTEST_APPLESS_MAIN(TestTemplate)
#include "test_template.moc"
