/*
 * Helpers for the export engine's database tests. read_zip and read_zip_bytes read a written
 * package back member by member through QuaZip. unzip_test checks a package file with the external
 * unzip tool. parse_npy splits an NPY array into its type, its shape and its element bytes. The
 * insert functions fill PostgreSQL tables with sample configuration and time series rows, and
 * fixture loads an expected-output file with its placeholders filled in.
 */
#include "export_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <fstream>
#include <stdexcept>

namespace export_fixture {

namespace {

// Reads members in directory order. An archive with no members yields an empty vector.
std::vector<Member> read_device(QIODevice* device)
{
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip))
        throw std::runtime_error("not a ZIP container");
    std::vector<Member> out;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("member does not open");
        QByteArray bytes = f.readAll();
        // The ZIP error is checked only after close, which is where a CRC mismatch of the read
        // data is reported.
        f.close();
        if (f.getZipError() != UNZ_OK)
            throw std::runtime_error("CRC error in " + zip.getCurrentFileName().toStdString());
        out.push_back({zip.getCurrentFileName(), bytes});
    }
    return out;
}

}  // namespace

std::vector<Member> read_zip(const QString& path)
{
    QFile file(path);
    return read_device(&file);
}

std::vector<Member> read_zip_bytes(const QByteArray& bytes)
{
    // QBuffer needs a non-const array, so the caller's bytes are copied first.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    return read_device(&buffer);
}

bool unzip_test(const QString& path)
{
    // -tq tests every member quietly. The check fails if unzip cannot start, times out, crashes or
    // exits non-zero.
    QProcess unzip;
    unzip.start("unzip", {"-tq", path});
    return unzip.waitForFinished() && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}

NpyArray parse_npy(const QByteArray& bytes)
{
    // Accepts only the 8-byte magic with version 1.0.
    if (!bytes.startsWith(QByteArray("\x93NUMPY\x01\x00", 8)))
        throw std::runtime_error("not NPY 1.0");
    // A 16-bit little-endian header length. The element data starts at offset 10 + len.
    int len = std::uint8_t(bytes[8]) | std::uint8_t(bytes[9]) << 8;
    std::string header = bytes.mid(10, len).toStdString();
    // Returns the text between open and close after "'key': ", so "'shape': (3,)" gives "3,".
    auto field = [&](const std::string& key, char open, char close) {
        std::size_t k = header.find("'" + key + "': ");
        std::size_t b = header.find(open, k + key.size() + 3);
        std::size_t e = header.find(close, b + 1);
        return header.substr(b + 1, e - b - 1);
    };
    if (header.find("'fortran_order': False") == std::string::npos)
        throw std::runtime_error("Fortran order");
    return {field("descr", '\'', '\''), field("shape", '(', ')'), bytes.mid(10 + len)};
}

void insert_config_rows(PGconn* conn)
{
    test_support::query(conn, R"SQL(
INSERT INTO units VALUES
 (1, 'degree', '摄氏度', '°C', 'temperature', '{"zh": "温度", "list": [1, 2.5, "null", 1e16]}',
  '2025-07-25 08:00:00+08', '2025-07-25 08:00:00.12+08'),
 (2, 'null', '', ' null', 'NULL', '"[null]"', '2025-07-25 08:00:00+08', '2025-07-25 08:00:00+08');
INSERT INTO tags VALUES
 (1, E'tab\there "q" \\ /', '{"b": 1, "a": {"c": [true, null]}}', false, 1, 'NaN', 3, NULL, 'Null',
  '2025-07-25 08:00:00.000001+08', '2025-01-01 00:00:00+00'),
 (2, '[null]', NULL, true, NULL, 1e-5, -1e16, 7, '[NULL]', '2025-07-25 08:00:00+08', '2025-07-25 08:00:00+08');
INSERT INTO sources VALUES
 (3, 'mqtt-1', 'broker', 1000, 'ACTIVE', 'MQTT', 'tcp://h:1883', '{}', NULL,
  '2025-07-25 08:00:00+08', '2025-07-25 08:00:00+08', '[]');
)SQL");
}

void insert_plant_config(PGconn* conn, long long first_tag, long long last_tag)
{
    // The units, metrics and sources are inserted only for the first range. A later call such as
    // (1001, 2000) after (1, 1000) then adds only tags, which refer to the rows already present.
    if (first_tag == 1)
        test_support::query(conn, R"SQL(
INSERT INTO units SELECT i, 'unit ' || i, '单位' || i, 'u' || i, 'flow', jsonb_build_object('zh', '单位' || i)
  FROM generate_series(1, 30) i;
INSERT INTO metrics SELECT i, 'metric ' || i, '指标' || i, i % 30 + 1, 'REAL', 'AVG',
  '{"days": 365}', jsonb_build_object('zh', '指标' || i, 'en', 'metric ' || i) FROM generate_series(1, 40) i;
INSERT INTO sources SELECT i, 'opc-' || i, 'server', 1000, 'ACTIVE', 'OPC-UA', 'opc.tcp://10.0.0.' || i || ':4840',
  '{"user": "reader"}', '{"retries": 3}' FROM generate_series(1, 8) i;
)SQL");
    // Spliced into generate_series(first_tag, last_tag), which includes both bounds.
    const std::string range = std::to_string(first_tag) + ", " + std::to_string(last_tag);
    test_support::query(conn, R"SQL(
INSERT INTO tags SELECT i,
  format('U%s.%s-%s.PV', lpad((i % 24)::text, 2, '0'), (ARRAY['FIC', 'TIC', 'PIC', 'LIC', 'AI'])[i % 5 + 1],
         lpad(i::text, 6, '0')),
  jsonb_build_object('zh', (i % 24) || '号装置 进料流量控制回路 ' || i, 'en', 'Unit ' || (i % 24) || ' feed flow loop ' || i,
                     'area', 'A' || (i % 7), 'range', jsonb_build_array(0, 100 + i % 50)),
  i % 97 = 0, i % 40 + 1, 0.5 + (i % 10) * 0.25, -(0.25 + (i % 10) * 0.5), i % 8 + 1,
  format('ns=2;s=Plant.U%s.Loop%s.PV', lpad((i % 24)::text, 2, '0'), i),
  timestamptz '2024-03-01 08:00:00+08' + i * interval '1.5 second', timestamptz '2025-06-01 00:00:00+00' + i * interval '1 ms'
FROM generate_series()SQL" + range + ") i");
}

// The final DELETE removes the only row of the second statement, so the middle range ends with no
// samples.
void insert_three_chunks(PGconn* conn)
{
    // One statement per chunk, so the chunks are numbered 1, 2, 3 in time order.
    test_support::query(conn, R"SQL(
INSERT INTO tsdata VALUES
 ('2025-07-24 08:00:00+08', 1, 1.5, 256), ('2025-07-24 09:00:00+08', 2, NULL, NULL),
 ('2025-07-26 00:00:00.25+08', 1, 'NaN', 256), ('2025-07-27 00:00:00+08', 3, 9, 0),
 ('2025-07-31 07:59:59.999999+08', 2, -2.5, 256);
INSERT INTO tsdata VALUES ('2025-08-01 00:00:00+08', 1, 5, 256);
INSERT INTO tsdata VALUES ('2025-08-07 08:00:00+08', 4, 7.25, 256), ('2025-08-10 00:00:00+08', 4, 8, NULL);
DELETE FROM tsdata WHERE time_stamp = '2025-08-01 00:00:00+08';
)SQL");
}

// Reads the file named under tests/pack_writer/fixtures. An empty or missing file throws. Each
// "@KEY@" mark is then replaced at every occurrence, with the pairs applied in order.
std::string fixture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::ifstream in(test_support::source_path("tests/pack_writer/fixtures/" + name), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty())
        throw std::runtime_error("fixture missing: " + name);
    for (const auto& [key, value] : values) {
        std::string mark = "@" + key + "@";
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    }
    return text;
}

}  // namespace export_fixture
