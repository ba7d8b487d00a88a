// Sample insert, chunk compression and the time-series import against the
// test server (TimeZone Asia/Shanghai, process TZ America/New_York).
#include "batch_insert.h"
#include "chunk_compression.h"
#include "console_capture.h"
#include "npz_fixtures.h"
#include "test_server.h"
#include "tsdata_import.h"

#include "date_time.h"
#include "errors.h"
#include "py_text.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

using Json = nlohmann::ordered_json;
using namespace pack_loader;
using test_support::query;
using test_support::query_value;

namespace {

const double t0 = 1721896200.0;  // 2024-07-25 08:30:00 UTC, a Thursday


SampleArray samples(const std::vector<double>& ts, int tag) {
    SampleArray d;
    d.time_stamp = ts;
    d.tag_id.assign(ts.size(), tag);
    for (std::size_t i = 0; i < ts.size(); ++i) d.value.push_back(double(i) + 0.25);
    return d;
}

// Writes the fixture npz bytes to a file named name under dir and returns its path. The name
// carries the stamp the importer orders files by.
std::string write_npz(const QTemporaryDir& dir, const std::string& name, const SampleArray& d) {
    const QString path = dir.filePath(QString::fromStdString(name));
    fixtures::write_file(path, fixtures::sample_npz(d.time_stamp, d.tag_id, d.value));
    return path.toStdString();
}

// Keeps, in printed order, the captured lines that begin with prefix; rfind at position 0 is a
// starts-with test.
std::vector<std::string> starting_with(const ConsoleCapture& out, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : out.lines())
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

// Seconds since the epoch of the stored samples, ascending.
std::vector<std::string> stored_epochs(PGconn* conn) {
    // numeric(20,3) prints three decimals, so t0 reads back as "1721896200.000".
    std::vector<std::string> out;
    for (const auto& row : query(conn, "SELECT extract(epoch FROM time_stamp)::numeric(20,3) FROM tsdata ORDER BY 1"))
        out.push_back(row[0]);
    return out;
}

}  // namespace

class TestTsdataImport : public QObject {
    Q_OBJECT

private slots:
    // A row already stored at t0+4 for tag 1 makes the fifth sample of the clash array collide.
    // With batch size 2, batches 1 and 2 print 40.0% (2/5) and 80.0% (4/5), and batch 3 fails with
    // base_kit::Error. Nothing of the file remains, no compression message is printed and the
    // connection is left idle, so the optimised form is one transaction per call.
    void a_file_is_one_transaction() {
        test_support::ScratchDatabase db("tsatomic");
        auto conn = test_support::open_connection(db.name());
        query(conn.get(), "INSERT INTO tsdata VALUES (to_timestamp(" + std::to_string(t0 + 4) + "), 1, 9, 256)");
        {
            ConsoleCapture out;
            const SampleArray clash = samples({t0, t0 + 1, t0 + 2, t0 + 3, t0 + 4}, 1);
            QVERIFY_EXCEPTION_THROWN(batch_insert_tsdata_optimized(conn.get(), clash, 2), base_kit::Error);
            QCOMPARE(starting_with(out, "    批次 "),
                     (std::vector<std::string>{"    批次 1: 40.0% (2/5)", "    批次 2: 80.0% (4/5)"}));
            QCOMPARE(starting_with(out, "    插入发生错误: ").size(), std::size_t(1));
            QVERIFY(starting_with(out, "    成功压缩了").empty());
        }
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("1"));
        QCOMPARE(PQtransactionStatus(conn.get()), PQTRANS_IDLE);

        ConsoleCapture out;
        // Tag 2 then goes in whole: 5 samples in batches of 2 make 3 batches (2, 2, 1), and
        // avg_batch_size is expected as 1, the whole part of 5/3. value_quality is left NULL, and
        // the sample at t0+1.5 is accepted.
        const Json r = batch_insert_tsdata_optimized(conn.get(), samples({t0, t0 + 1.5, t0 + 2, t0 + 3, t0 + 4}, 2), 2);
        QCOMPARE(r["total_inserted"], Json(5));
        QCOMPARE(r["batches_processed"], Json(3));
        QCOMPARE(r["avg_batch_size"], Json(1));
        QCOMPARE(starting_with(out, "    批次 ").back(), std::string("    批次 3: 100.0% (5/5)"));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata WHERE tag_id = 2 AND value_quality IS NULL"),
                 std::string("5"));
        QCOMPARE(query_value(conn.get(), "SELECT extract(epoch FROM min(time_stamp))::numeric(20,3) FROM tsdata WHERE tag_id = 2"),
                 std::string("1721896200.000"));

        // An empty array inserts nothing and reports zero for every field.
        const Json empty = batch_insert_tsdata_optimized(conn.get(), SampleArray{}, 2);
        QCOMPARE(empty, (Json{{"total_inserted", 0}, {"insert_time_ms", 0}, {"batches_processed", 0}, {"avg_batch_size", 0}}));
    }

    // Same clash as above through the older form. Batches 1 and 2 stay committed after batch 3
    // fails: the pre-existing row plus four new ones, the four with NULL value_quality. Only the
    // two progress lines are printed.
    void older_form_stores_each_batch() {
        test_support::ScratchDatabase db("tsolder");
        auto conn = test_support::open_connection(db.name());
        query(conn.get(), "INSERT INTO tsdata VALUES (to_timestamp(" + std::to_string(t0 + 4) + "), 1, 9, 256)");
        ConsoleCapture out;
        QVERIFY_EXCEPTION_THROWN(batch_insert_tsdata(conn.get(), samples({t0, t0 + 1, t0 + 2, t0 + 3, t0 + 4}, 1), 2),
                                 base_kit::Error);
        QCOMPARE(out.lines(), (std::vector<std::string>{"    批次 1: 40.0% (2/5)", "    批次 2: 80.0% (4/5)"}));
        QCOMPARE(stored_epochs(conn.get()), (std::vector<std::string>{"1721896200.000", "1721896201.000", "1721896202.000",
                                                                      "1721896203.000", "1721896204.000"}));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata WHERE value_quality IS NULL"), std::string("4"));
        QCOMPARE(PQtransactionStatus(conn.get()), PQTRANS_IDLE);
    }

    void older_form_keeps_instants_and_reports_compression() {
        test_support::ScratchDatabase db("tsolderzone");
        auto conn = test_support::open_connection(db.name());
        // The server session runs in Asia/Shanghai while the process runs in America/New_York, so
        // any instant sent as local wall time would shift or become ambiguous.
        QCOMPARE(query_value(conn.get(), "SHOW TimeZone"), std::string("Asia/Shanghai"));
        // 01:30 comes twice in New York on 2024-11-03; the July sample's chunk ends before the first one.
        {
            ConsoleCapture out;
            const Json r = batch_insert_tsdata(conn.get(), samples({1730611800.0, 1730615400.5, t0 + 0.000001}, 1), 2);
            QCOMPARE(r["total_inserted"], Json(3));
            QCOMPARE(r["batches_processed"], Json(2));
            QCOMPARE(r["avg_batch_size"], Json(1));
            QVERIFY(out.has_line("    成功压缩了 1 个chunk"));
        }
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(extract(epoch FROM time_stamp)::numeric(20,6)::text, ',' "
                                 "ORDER BY time_stamp) FROM tsdata"),
                 std::string("1721896200.000001,1730611800.000000,1730615400.500000"));

        // With the chunks view dropped, the insert still reports its row and prints one
        // compression error, so a failing compression does not fail the insert. The call uses the
        // default batch size.
        query(conn.get(), "DROP VIEW timescaledb_information.chunks CASCADE");
        ConsoleCapture out;
        const Json r = batch_insert_tsdata(conn.get(), samples({1730611801.0}, 2));
        QCOMPARE(r["total_inserted"], Json(1));
        QCOMPARE(starting_with(out, "    压缩过程出现错误: ").size(), std::size_t(1));
    }

    void stored_values_keep_every_digit() {
        // Samples of a real column as a package carries them: floats widened to doubles.
        const std::vector<float> values{0.062235642f, -0.17849468f, 4e-7f, 2.0000005f, 123456.7f, -3.4028235e38f};
        test_support::ScratchDatabase db("tsvalues");
        auto conn = test_support::open_connection(db.name());
        SampleArray d;
        for (std::size_t i = 0; i < values.size(); ++i) {
            d.time_stamp.push_back(t0 + double(i));
            d.tag_id.push_back(1);
            d.value.push_back(double(values[i]));
        }
        ConsoleCapture out;
        batch_insert_tsdata_optimized(conn.get(), d);
        const auto rows = query(conn.get(), "SELECT value::float8 FROM tsdata ORDER BY time_stamp");
        QCOMPARE(rows.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            QCOMPARE(std::strtod(rows[i][0].c_str(), nullptr), double(values[i]));
    }

    // Both forms store what the server's own float8 -> real cast makes of the
    // double, and refuse what it refuses; a refused file leaves the others going.
    void real_values_as_the_server_casts_them() {
        // u = 2^-24 is half the spacing of floats just above 1, so 1+u, 1+3u and 1-u/2 sit on
        // rounding ties. 2^-149 is the smallest positive subnormal float and 2^-150 lies halfway
        // between it and zero. The float maximum is 2^128-2^104, so 2^128-2^103 lies midway
        // between it and 2^128. Each case is checked against the server's own cast.
        const double u = std::ldexp(1.0, -24);
        const double cases[] = {1 + u, 1 + 3 * u, -(1 + 5 * u), 1 - u / 2, 1 + u + std::ldexp(1.0, -50), 0.1,
                                -0.0, double(0.062235642f), std::ldexp(1.0, -149), 3 * std::ldexp(1.0, -150),
                                std::ldexp(1.0, -150), 1e-45, 1e-50, double(std::numeric_limits<float>::max()),
                                std::ldexp(1.0, 128) - std::ldexp(1.0, 104) + std::ldexp(1.0, 102),
                                std::ldexp(1.0, 128) - std::ldexp(1.0, 103), 1e39, -1e300};
        test_support::ScratchDatabase db("tsreal");
        auto conn = test_support::open_connection(db.name());
        for (const double v : cases) {
            // float_repr gives the text sent as parameter $1. A std::runtime_error from query is
            // kept as the server's refusal of the value.
            const std::string text = base_kit::float_repr(v);
            std::string cast, cast_error;
            try {
                cast = query(conn.get(), "SELECT $1::float8::real::text", {text}).at(0).at(0);
            } catch (const std::runtime_error& e) {
                cast_error = e.what();
            }
            query(conn.get(), "DELETE FROM tsdata");
            for (const auto insert : {batch_insert_tsdata_optimized, batch_insert_tsdata}) {
                SampleArray d = samples({t0}, insert == batch_insert_tsdata ? 2 : 1);
                d.value = {v};
                ConsoleCapture out;
                std::string error;
                try {
                    insert(conn.get(), d, 50000);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                // Each form must fail exactly when the server's cast fails, and then with the
                // server's out-of-range text naming the value as float_repr wrote it.
                QVERIFY2(error.empty() == cast_error.empty(), (text + ": " + error + " / " + cast_error).c_str());
                if (!error.empty())
                    QCOMPARE(error, "\"" + text + "\" is out of range for type real");
            }
            // Two rows when accepted, none when refused; the older form also leaves nothing, since
            // its only batch failed.
            QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string(cast_error.empty() ? "2" : "0"));
            if (cast_error.empty())
                QCOMPARE(query_value(conn.get(), "SELECT string_agg(value::text, ',' ORDER BY tag_id) FROM tsdata"),
                         cast + "," + cast);
        }

        query(conn.get(), "DELETE FROM tsdata");
        QTemporaryDir dir;
        // The first file holds 1e-50, which the cast cases above expect refused. The import
        // records that file in failed_files, goes on with the second, and stores only tag 2's
        // 0.25.
        SampleArray tiny = samples({t0}, 1);
        tiny.value = {1e-50};
        const std::vector<std::string> files = {write_npz(dir, "c_20240725_080000.npz", tiny),
                                                write_npz(dir, "c_20240725_090000.npz", samples({t0 + 3600}, 2))};
        ConsoleCapture out;
        const Json summary = import_tsdata_from_npz(conn.get(), files);
        const Json failed = {{{"filename", "c_20240725_080000.npz"}, {"error", "\"1e-50\" is out of range for type real"}}};
        QCOMPARE(summary["failed_files"], failed);
        QCOMPARE(summary["processed_files"], Json(1));
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(tag_id || ':' || value, ',') FROM tsdata"), std::string("2:0.25"));
    }

    void a_missing_value_comes_back_as_null() {
        // Packages carry a null value as NaN; stored as NaN it would turn every
        // average and maximum of its aggregate buckets into NaN.
        test_support::ScratchDatabase db("tsnull");
        auto conn = test_support::open_connection(db.name());
        SampleArray d = samples({t0, t0 + 1}, 1);
        d.value[1] = std::nan("");
        SampleArray older = samples({t0, t0 + 1}, 2);
        older.value[1] = -std::nan("");
        ConsoleCapture out;
        batch_insert_tsdata_optimized(conn.get(), d);
        batch_insert_tsdata(conn.get(), older);
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(tag_id || ':' || coalesce(value::text, 'null'), ',' "
                                 "ORDER BY tag_id, time_stamp) FROM tsdata"),
                 std::string("1:0.25,1:null,2:0.25,2:null"));
    }

    void compression_bound_is_an_instant() {
        test_support::ScratchDatabase db("tscompress");
        auto conn = test_support::open_connection(db.name());
        // Chunks are 7-day ranges from the epoch; this one ends at `edge`.
        const std::int64_t edge = (std::int64_t(t0) / 604800 + 1) * 604800;
        query(conn.get(), "INSERT INTO tsdata VALUES (to_timestamp(" + std::to_string(edge - 60) + "), 1, 1, NULL)");
        const auto at = [](std::int64_t micros) { return base_kit::DateTime::from_micros(micros, 0).to_local(); };
        {
            ConsoleCapture out;
            // A bound one microsecond before the chunk's end finds no chunk and records no error.
            // The message prints the bound as naive local wall time of the process zone, with a
            // space separator.
            const Json r = compress_chunks_before_time(conn.get(), at(edge * 1000000 - 1));
            QCOMPARE(r["chunks_found"], Json(0));
            QVERIFY(!r.contains("error"));
            const std::string wall = at(edge * 1000000 - 1).naive().isoformat(' ');
            QCOMPARE(out.lines(), std::vector<std::string>{"    没有找到需要压缩的chunk (before_time: " + wall + ")"});
        }
        // The file's first sample lies exactly on the chunk's end.
        ConsoleCapture out;
        // The file's first sample equals edge, so the chunk ending there counts as before it and
        // is compressed, while the new chunk holding edge stays uncompressed: "true,false" in
        // range order.
        batch_insert_tsdata_optimized(conn.get(), samples({double(edge), double(edge) + 1}, 2));
        QVERIFY(out.has_line("    成功压缩了 1 个chunk"));
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(is_compressed::text, ',' ORDER BY range_start) "
                                 "FROM timescaledb_information.chunks"),
                 std::string("true,false"));
        QCOMPARE(starting_with(out, "    ✓ 压缩完成: _timescaledb_internal._hyper_1_").size(), std::size_t(1));
    }

    void compression_failures_are_recorded() {
        test_support::ScratchDatabase db("tscompfail");
        auto conn = test_support::open_connection(db.name());
        for (int week = 0; week < 3; ++week)
            query(conn.get(), "INSERT INTO tsdata VALUES (to_timestamp(" + std::to_string(t0 + week * 604800) + "), 1, 1, NULL)");
        // Setting the test server's velk.fail to compress_chunk and this chunk's name is expected
        // to make compressing only that chunk fail.
        const std::string second = query_value(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks ORDER BY range_start OFFSET 1 LIMIT 1");
        query(conn.get(), "SET velk.fail = 'compress_chunk:" + second + "'");
        ConsoleCapture out;
        const Json r = compress_chunks_before_time(conn.get(), base_kit::DateTime::from_timestamp(t0 + 4 * 604800));
        // Of three chunks found, two are compressed. The failed one is listed under its
        // schema-qualified name and the run continues past it.
        QCOMPARE(r["chunks_found"], Json(3));
        QCOMPARE(r["chunks_compressed"], Json(2));
        QCOMPARE(r["failed_chunks"].at(0)["chunk_name"], Json("_timescaledb_internal." + second));
        QVERIFY(out.has_line("    总计压缩了 2/3 个chunk"));

        // With the view dropped the listing query fails. The call returns chunks_found 0 with an
        // error key and prints one failure line instead of throwing.
        query(conn.get(), "DROP VIEW timescaledb_information.chunks CASCADE");
        ConsoleCapture out2;
        const Json broken = compress_chunks_before_time(conn.get(), base_kit::DateTime::from_timestamp(t0));
        QCOMPARE(broken["chunks_found"], Json(0));
        QVERIFY(broken.contains("error"));
        QCOMPARE(starting_with(out2, "    压缩查询失败: ").size(), std::size_t(1));
    }

    void compression_names_the_chunk_as_listed() {
        // A chunk outside _timescaledb_internal, under a name that needs quoting,
        // as hypertables with their own chunk schema have.
        test_support::ScratchDatabase db("tscompname");
        auto conn = test_support::open_connection(db.name());
        for (int week = 0; week < 2; ++week)
            query(conn.get(), "INSERT INTO tsdata VALUES (to_timestamp(" + std::to_string(t0 + week * 604800) + "), 1, 1, NULL)");
        const std::string first = query_value(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks ORDER BY range_start LIMIT 1");
        // The chunk is moved to a schema containing a space and renamed with a hyphen, so
        // compressing it works only if both parts are quoted.
        query(conn.get(), "CREATE SCHEMA \"Chunk Store\"");
        query(conn.get(), "ALTER TABLE _timescaledb_internal." + first + " SET SCHEMA \"Chunk Store\"");
        query(conn.get(), "ALTER TABLE \"Chunk Store\"." + first + " RENAME TO \"Week-1\"");
        ConsoleCapture out;
        const Json r = compress_chunks_before_time(conn.get(), base_kit::DateTime::from_timestamp(t0 + 3 * 604800));
        QCOMPARE(r["chunks_found"], Json(2));
        QCOMPARE(r["chunks_failed"], Json(0));
        const Json& done = r["compressed_chunks"];
        // The result and the printed line give schema and name joined by a dot without quotes.
        // Both chunks compressed shows the quoted name reached the server.
        QVERIFY(std::find(done.begin(), done.end(), Json("Chunk Store.Week-1")) != done.end());
        QVERIFY(out.has_line("    ✓ 压缩完成: Chunk Store.Week-1"));
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(is_compressed::text, ',') FROM timescaledb_information.chunks"),
                 std::string("true,true"));
    }

    void files_in_stamp_order_and_refresh_window() {
        test_support::ScratchDatabase db("tsorder");
        auto conn = test_support::open_connection(db.name());
        QTemporaryDir dir;
        const std::string late = write_npz(dir, "b_20240725_120000.npz", samples({t0 + 4 * 3600}, 1));  // 12:30 UTC
        const std::string early = write_npz(dir, "z_20240725_080000.npz", samples({t0 + 2 * 3600, t0}, 2));
        const std::string plain = write_npz(dir, "plain.npz", samples({}, 3));
        const std::string missing = dir.filePath("a_20240725_100000.npz").toStdString();
        ConsoleCapture out;
        // Files are handled in the order of the stamp in their names, not argument order or
        // leading letter; the file without a stamp comes last. The missing file is listed second,
        // fails with a not-found error, and the others continue. The empty plain.npz adds no rows
        // and no failure.
        const Json s = import_tsdata_from_npz(conn.get(), {plain, late, missing, early});
        QCOMPARE(starting_with(out, "  2. "), std::vector<std::string>{"  2. a_20240725_100000.npz (时间戳: 20240725_100000)"});
        QCOMPARE(starting_with(out, "["), (std::vector<std::string>{
                                              "[1/4] 正在导入: z_20240725_080000.npz", "[2/4] 正在导入: a_20240725_100000.npz",
                                              "[3/4] 正在导入: b_20240725_120000.npz", "[4/4] 正在导入: plain.npz"}));
        QCOMPARE(s["total_files"], Json(4));
        QCOMPARE(s["processed_files"], Json(2));
        QCOMPARE(s["total_rows"], Json(3));
        QCOMPARE(s["failed_files"], (Json::array({{{"filename", "a_20240725_100000.npz"}, {"error", "文件不存在: " + missing}}})));
        // Local wall times of New York (UTC-4 in July), first and last in array order;
        // the window runs from the earliest first sample to the latest last one.
        QCOMPARE(s["import_details"][0]["first_timestamp"], Json("2024-07-25T06:30:00"));
        QCOMPARE(s["import_details"][0]["last_timestamp"], Json("2024-07-25T04:30:00"));
        QVERIFY(out.has_line("  计算刷新范围: 2024-07-25 06:30:00 -> 2024-07-25 08:30:00"));
        QVERIFY(out.has_line("  实际执行范围: 2024-07-25 05:30:00 -> 2024-07-25 09:30:00 (放宽1小时)"));
        // [09:30, 13:30) UTC holds the whole hours 10 to 12; samples fall in 08, 10 and 12.
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(to_char(bucket_hour AT TIME ZONE 'UTC', 'HH24'), ',' ORDER BY 1) FROM tsdata_hourly"),
                 std::string("10,12"));
        QCOMPARE(stored_epochs(conn.get()), (std::vector<std::string>{"1721896200.000", "1721903400.000", "1721910600.000"}));
        QVERIFY(out.has_line("  ⚠ 连续聚合刷新警告: refresh window too small"));  // no whole day fits
    }

    // The bound on memory holds for each file by itself: the arrays of one
    // file are gone before the next is read.
    void memory_bound_holds_per_file() {
        test_support::ScratchDatabase db("tsperfile");
        auto conn = test_support::open_connection(db.name());
        QTemporaryDir dir;
        // Returns n consecutive whole seconds starting at from.
        const auto seconds = [](double from, int n) {
            std::vector<double> ts(std::size_t(n), from);
            for (std::size_t i = 0; i < ts.size(); ++i) ts[i] += double(i);
            return ts;
        };
        const std::vector<std::string> files = {
            write_npz(dir, "c_20240725_080000.npz", samples(seconds(t0, 100), 1)),
            write_npz(dir, "c_20240725_090000.npz", samples(seconds(t0 + 3600, 100), 2)),
            write_npz(dir, "c_20240725_100000.npz", samples(seconds(t0 + 7200, 101), 3))};
        ConsoleCapture out;
        // The limit is 100 * 20 = 2000 bytes, and the error counts 20 bytes per row. 100 rows need
        // exactly 2000 and are accepted, while 101 rows need 2020 and fail, so a file right at the
        // limit still loads.
        const Json s = import_tsdata_from_npz(conn.get(), files, 50000, 100 * 20);
        QCOMPARE(s["failed_files"].dump(),
                 Json::array({{{"filename", "c_20240725_100000.npz"},
                               {"error", "样本文件展开后过大: 101 行需要 2020 字节内存，超出上限 2000 字节"}}})
                     .dump());
        // The 200 rows of the first two files remain after the third fails.
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("200"));
    }

    void failed_refresh_and_skip() {
        test_support::ScratchDatabase db("tsrefresh");
        auto conn = test_support::open_connection(db.name());
        QTemporaryDir dir;
        const std::string f = write_npz(dir, "c_20240725_080000.npz", samples({t0}, 1));
        // The hourly refresh is made to fail. Minutely still completes, daily is never started,
        // one warning is printed, and the sample appears only in tsdata_minutely.
        query(conn.get(), "SET velk.fail = 'refresh:tsdata_hourly'");
        ConsoleCapture out;
        import_tsdata_from_npz(conn.get(), {f});
        QVERIFY(out.has_line("  ✓ tsdata_minutely 刷新完成"));
        QVERIFY(!out.has_line("  刷新日级聚合 (tsdata_daily)..."));
        QCOMPARE(starting_with(out, "  ⚠ 连续聚合刷新警告: ").size(), std::size_t(1));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata_minutely"), std::string("1"));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata_hourly"), std::string("0"));

        ConsoleCapture none;
        // An empty file list reports zero files and prints the skip message instead of the refresh
        // section.
        const Json s = import_tsdata_from_npz(conn.get(), {});
        QCOMPARE(s["total_files"], Json(0));
        QVERIFY(none.has_line("  跳过聚合刷新（没有成功导入的文件）"));
        QVERIFY(!none.has_line("--- 刷新连续聚合视图 ---"));
    }
};

QTEST_GUILESS_MAIN(TestTsdataImport)
#include "test_tsdata_import.moc"
