#pragma once
// Helpers of the export engine's database tests: sample data, captured
// console lines and the package read back.
#include "test_server.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include "base_kit/console.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace export_fixture {

// Collects what the engine prints while it lives.
class ConsoleCapture {
public:
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    std::ostringstream out_;
    base_kit::ConsoleCapture capture_{*out_.rdbuf()};
};

struct Member {
    QString name;
    QByteArray bytes;
};

// Every member in order; throws on a CRC error or a broken container.
std::vector<Member> read_zip(const QString& path);
std::vector<Member> read_zip_bytes(const QByteArray& bytes);
// `unzip -t` succeeds on the file.
bool unzip_test(const QString& path);

// One NPY array of an NPZ member, element bytes after the header.
struct NpyArray {
    std::string descr;
    std::string shape;
    QByteArray data;
};
NpyArray parse_npy(const QByteArray& bytes);
template <typename T>
std::vector<T> elements(const NpyArray& a)
{
    std::vector<T> v(std::size_t(a.data.size()) / sizeof(T));
    std::memcpy(v.data(), a.data.constData(), v.size() * sizeof(T));
    return v;
}

// The configuration rows the document fixture expects.
void insert_config_rows(PGconn* conn);
// A plant's configuration: tags first_tag..last_tag named like "U07.FIC-000123.PV",
// each with a description object in Chinese and English, errors, a source tag
// name and two time stamps; the metrics, units and sources they name when
// first_tag is 1.
void insert_plant_config(PGconn* conn, long long first_tag, long long last_tag);
// Samples of three chunks: [07-24, 07-31), [07-31, 08-07) emptied again, [08-07, 08-14) (08:00 +08).
void insert_three_chunks(PGconn* conn);

// A fixture file of tests/pack_writer/fixtures with "@KEY@" replaced.
std::string fixture(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace export_fixture
