// Chunk listing and sample extraction against the stand-in's chunk catalogue.
#include "export_fixture.h"
#include "pack_writer.h"
#include "text_forms.h"

#include <QtTest>

#include <cmath>

using namespace pack_writer;
using namespace test_support;

namespace {

DateTime at(const char* text)
{
    // Times are written with explicit offsets, so each bound is one instant whatever the session
    // or process zone.
    return parse_server_time(text);
}

std::vector<std::string> names(const std::vector<ValidChunk>& chunks)
{
    // Names keep the listing's order, so the comparisons also check the order of chunks.
    std::vector<std::string> out;
    for (const auto& c : chunks)
        out.push_back(c.chunk_name);
    return out;
}

// NaN never equals itself, so positions holding NaN in both vectors count as equal. A negative and
// a positive zero also compare equal here.
bool same_values(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

}  // namespace

class TestPackWriterChunks : public QObject {
    Q_OBJECT
private slots:
    // Chunks 1, 2, 3 cover [07-24, 07-31), [07-31, 08-07), [08-07, 08-14), 08:00 +08.
    void chunk_selection_boundaries()
    {
        ScratchDatabase db("chunks");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        // Chunk 1 is compressed, so the listing covers both kinds of chunk and the is_compressed
        // checks below can tell them apart.
        query(conn.get(), "SELECT compress_chunk('_timescaledb_internal._hyper_1_1_chunk')");
        // A range that only touches a chunk's edge lists nothing. An empty range on the shared
        // edge of chunks 1 and 2 lists both. In "local bounds", 20:00 at UTC−4 is 08:00 the next
        // day at +08, so both bounds land exactly on chunk 2's edges.
        struct Case {
            const char* label;
            DateTime start, end;
            std::vector<std::string> chunks;
        } cases[] = {
            {"exactly chunk 2", at("2025-07-31 08:00:00+08"), at("2025-08-07 08:00:00+08"), {"_hyper_1_2_chunk"}},
            {"end on a chunk's end", at("2025-07-30 00:00:00+08"), at("2025-08-07 08:00:00+08"),
             {"_hyper_1_1_chunk", "_hyper_1_2_chunk"}},
            {"start equal to end", at("2025-07-31 08:00:00+08"), at("2025-07-31 08:00:00+08"),
             {"_hyper_1_1_chunk", "_hyper_1_2_chunk"}},
            {"ends where chunk 1 starts", at("2025-07-01 00:00:00+08"), at("2025-07-24 08:00:00+08"), {}},
            {"starts where chunk 3 ends", at("2025-08-14 08:00:00+08"), at("2025-08-20 00:00:00+08"), {}},
            {"all", at("2025-07-20 00:00:00+00"), at("2025-09-01 00:00:00+00"),
             {"_hyper_1_1_chunk", "_hyper_1_2_chunk", "_hyper_1_3_chunk"}},
            // Local New York times: the server must not read them in its own zone.
            {"local bounds", DateTime::from_civil({2025, 7, 30, 20, 0, 0, 0}),
             DateTime::from_civil({2025, 8, 6, 20, 0, 0, 0}), {"_hyper_1_2_chunk"}},
        };
        for (const Case& c : cases)
            QVERIFY2(names(list_valid_chunks(conn.get(), c.start, c.end)) == c.chunks, c.label);

        // Entry 5 is the "all" range. Its first chunk's bounds come back in +08:00 and match the
        // stated chunk edges.
        auto all = list_valid_chunks(conn.get(), cases[5].start, cases[5].end);
        QCOMPARE(iso_text(all[0].range_start), std::string("2025-07-24T08:00:00+08:00"));
        QCOMPARE(iso_text(all[0].range_end), std::string("2025-07-31T08:00:00+08:00"));
        QCOMPARE(all[0].is_compressed, true);
        QCOMPARE(all[1].is_compressed, false);
    }

    void extraction_selects_and_converts()
    {
        ScratchDatabase db("extract");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        const double nan = std::nan("");
        // The first stamp equals the start exactly, so the start is included. The end is
        // 1753920000, which is 1753315200 + 604800 (seven days). The last stamp lies one
        // microsecond before it.
        const std::vector<double> ts{1753315200, 1753318800, 1753459200.25, 1753919999.999999};

        // Start included, end excluded, quality 256 or null only; null and NaN values as NaN.
        DateTime start = at("2025-07-24 08:00:00+08");
        // The same samples must come back under two session zones, so extraction does not read
        // times in the session's zone.
        for (const char* zone : {"Asia/Shanghai", "America/Los_Angeles"}) {
            query(conn.get(), std::string("SET TIME ZONE '") + zone + "'");
            SampleArray a = export_tsdata_via_copy(conn.get(), start, at("2025-07-31 08:00:00+08"));
            QVERIFY2(a.time_stamp == ts, zone);
            QCOMPARE(a.tag_id, (std::vector<std::int32_t>{1, 2, 1, 2}));
            QVERIFY(same_values(a.value, {1.5, nan, nan, -2.5}));
            // Both extraction paths must give equal stamps, tags and values, NaNs included.
            SampleArray b = export_tsdata_to_array(conn.get(), start, at("2025-07-31 08:00:00+08"));
            QVERIFY(b.time_stamp == a.time_stamp && b.tag_id == a.tag_id && same_values(b.value, a.value));
        }
        // Moving the end one microsecond earlier drops the 1753919999.999999 sample, leaving 3 of
        // 4.
        SampleArray cut = export_tsdata_via_copy(conn.get(), start, at("2025-07-31 07:59:59.999999+08"));
        QCOMPARE(cut.size(), std::size_t(3));
        // Chunk 2's range yields no qualifying samples. From chunk 3's first instant to midnight
        // yields one.
        QCOMPARE(export_tsdata_via_copy(conn.get(), at("2025-07-31 08:00:00+08"), at("2025-08-07 08:00:00+08")).size(),
                 std::size_t(0));
        QCOMPARE(export_tsdata_via_copy(conn.get(), at("2025-08-07 08:00:00+08"), at("2025-08-08 00:00:00+08")).size(),
                 std::size_t(1));
    }

    // A COPY that the server aborts reaches the caller; the connection runs the next statement.
    void failed_copy_leaves_connection_usable()
    {
        ScratchDatabase db("copyfail");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        // The view makes every tag 4 row divide by zero, so the server aborts the COPY partway
        // through chunk 3's range.
        query(conn.get(), "ALTER TABLE tsdata RENAME TO tsdata_base; "
                          "CREATE VIEW tsdata AS SELECT time_stamp, tag_id, "
                          "CASE WHEN tag_id = 4 THEN (1 / (tag_id - 4))::real ELSE value END AS value, value_quality "
                          "FROM tsdata_base");
        bool failed = false;
        try {
            export_tsdata_via_copy(conn.get(), at("2025-08-07 08:00:00+08"), at("2025-08-14 08:00:00+08"));
        } catch (const std::exception& e) {
            // Only an error whose message names the division by zero counts as the expected
            // failure.
            failed = std::string(e.what()).find("division by zero") != std::string::npos;
        }
        QVERIFY(failed);
        // After the abort, a plain query and a full COPY over chunk 1, which returns its 4
        // samples, must both still work on the same connection.
        QCOMPARE(query(conn.get(), "SELECT 1").at(0).at(0), std::string("1"));
        QCOMPARE(export_tsdata_via_copy(conn.get(), at("2025-07-24 08:00:00+08"), at("2025-07-31 08:00:00+08")).size(),
                 std::size_t(4));
    }
};

QTEST_GUILESS_MAIN(TestPackWriterChunks)
#include "test_pack_writer_chunks.moc"
