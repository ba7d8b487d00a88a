// The one size cap of the metadata and configuration documents, as the
// validation and the import apply it.
#include "bounded_child.h"
#include "console_capture.h"
#include "failure_of.h"
#include "json_documents.h"
#include "package_builder.h"
#include "validation.h"

#include "py_text.h"

#include <QtTest>

#include <unistd.h>

using fixtures::Json;
using namespace pack_loader;

namespace {

// A list of 5 million empty lists: 15 MB of text, 14 KB deflated, which the
// reader would turn into more than 200 MB of tree.
std::string costly_document() {
    std::string text = "[";
    for (int i = 0; i < 5000000; ++i) text += i ? ",[]" : "[]";
    return text + "]";
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The configuration a database of 100,000 tags exports (tags as the
// demonstration databases hold them), written as the export writes it.
std::string configuration_of_100000_tags() {
    const char* areas[][3] = {{"BLR", "锅炉房", "boiler house"}, {"TBN", "汽机房", "turbine hall"},
                              {"WTR", "化水车间", "water treatment"}};
    std::string rows;
    for (int i = 1; i <= 100000; ++i) {
        const auto& a = areas[i % 3];
        const std::string n = std::to_string(i);
        const std::string stamp = "\"2025-08-03T21:57:25.123456+08:00\"";
        rows += std::string(i > 1 ? ",\n" : "") + "      {\n        \"tag_id\": " + n +
                ",\n        \"tag_name\": \"DEMO." + a[0] + ".temperature." + n +
                "\",\n        \"description\": {\n          \"名称\": \"" + a[1] + "temperature" + n +
                "号测点\",\n          \"en\": \"" + a[2] + " temperature #" + n + "\",\n          \"area\": \"" +
                a[1] + "\",\n          \"alarm\": {\n            \"high\": 0.9,\n            \"low\": 0.1\n" +
                "          }\n        },\n        \"is_deleted\": false,\n        \"metric_id\": 1,\n" +
                "        \"positive_error\": 0.75,\n        \"negative_error\": 1.25,\n        \"source_id\": 3,\n" +
                "        \"source_tagname\": \"ns=2;s=" + a[0] + "_TEMPERATURE_" + n +
                "\",\n        \"created_at\": " + stamp + ",\n        \"updated_at\": " + stamp + "\n      }";
    }
    return "{\n  \"export_info\": {\n    \"export_time\": \"2025-08-03T21:57:25.123456\"\n  },\n"
           "  \"tables\": {\n    \"tags\": {\n      \"columns\": [],\n      \"data\": [\n" +
           rows + "\n      ],\n      \"row_count\": 100000\n    }\n  }\n}";
}

}  // namespace

class TestDocuments : public QObject {
    Q_OBJECT

private slots:
    // A document costly to parse is refused before it is parsed, in a few MB.
    void costly_document_is_refused_by_validation_and_import() {
        const std::string text = costly_document();
        QTemporaryDir dir;
        std::vector<fixtures::Member> members = {
            {"export_metadata.json", text},
            {"config/velk_config.json", fixtures::dumps(fixtures::config_document(fixtures::four_tables()))}};
        const std::string package = fixtures::save(dir, "package.zip", fixtures::zip(members));
        const std::string file = fixtures::save(dir, "export_metadata.json", QByteArray::fromStdString(text));
        const std::string expected = "文档过大 (too large): export_metadata.json 有 " + std::to_string(text.size()) + " 字节";
        const auto bounded = [](const std::function<std::string()>& call) {
            const bounded_child::Outcome out = bounded_child::run(call, std::uint64_t{128} << 20);
            if (out.growth >= (std::uint64_t{96} << 20)) return "grew by " + std::to_string(out.growth);
            return out.text;
        };
        const std::string validation = bounded([&] {
            ConsoleCapture quiet;
            const Json r = validate_export_package(package);
            return r["metadata"]["errors"].size() == 1 ? r["metadata"]["errors"][0].get<std::string>() : r.dump();
        });
        QVERIFY2(starts_with(validation, "元数据读取失败: " + expected), validation.c_str());
        QVERIFY2(validation.find("上限 432.0 MiB") != std::string::npos, validation.c_str());
        const std::string import = bounded([&] { return failure_of([&] { read_json_file(file, "export_metadata.json"); }); });
        QVERIFY2(starts_with(import, expected), import.c_str());
    }

    // A file of 3 GiB is refused by its size, not read as nothing.
    void huge_file_is_refused_by_its_size() {
        QTemporaryDir dir;
        const std::string path = fixtures::save(dir, "config.json", "{}");
        const std::uint64_t size = std::uint64_t{3} << 30;
        QVERIFY(::truncate(path.c_str(), static_cast<off_t>(size)) == 0);  // sparse: no disk taken
        const std::string failure = failure_of([&] { read_json_file(path, "config/a.json"); });
        QVERIFY2(starts_with(failure, "文档过大 (too large): config/a.json 有 " + std::to_string(size) + " 字节"),
                 failure.c_str());
    }

    // The cap leaves room for a real configuration of 100,000 tags.
    void configuration_of_100000_tags_fits() {
        const std::string text = configuration_of_100000_tags();
        QVERIFY(text.size() > 60000000);
        QVERIFY(parsed_document_memory(text) < kMaxDocumentMemory);
        QCOMPARE(failure_of([&] { check_document_text("config/a.json", text, kMaxDocumentMemory); }),
                 std::string("(no failure)"));
    }

    // What the estimate must stay above: the reader's costliest shapes, per
    // element, in every encoding a document may come in (the bytes decoded
    // stay beside their text), integers beyond 64 bits (their digits kept
    // twice), objects past the members the reader scans for a repeated key,
    // and nesting past the reader's tree.
    void estimate_is_above_what_the_reader_takes() {
        std::string keys = "{";  // 2,000 keys of 16,000 characters
        for (int i = 0; i < 2000; ++i) (keys += i ? ",\"" : "\"") += std::string(16000, 'k') + std::to_string(i) + "\":0";
        keys += "}";
        const struct {
            std::string item;
            int times;
        } shapes[] = {{"[]", 400000}, {"{}", 400000}, {"0", 600000}, {"\"\"", 400000},
                      {"[[]]", 300000}, {"{\"\":0}", 300000}, {"\"a string of 24 letters!\"", 200000},
                      {"123456789012345678901234", 300000}, {"{\"a\": 1, \"b\": \"cc\", \"d\": [1, 2]}", 100000},
                      {keys, 1}};
        const char* encodings[] = {"UTF-8", "UTF-16LE", "UTF-32"};
        for (const char* encoding : encodings) {
            for (const auto& shape : shapes) {
                std::string text = "[";
                for (int i = 0; i < shape.times; ++i) (text += i ? "," : "") += shape.item;
                text += "]";
                check_estimate(encoded(text, encoding), std::to_string(shape.times),
                               shape.item.substr(0, 40) + " in " + encoding);
            }
        }
        const std::string deep = std::string(3000000, '[') + std::string(3000000, ']');
        check_estimate(deep, "1", "3,000,000 levels");
    }

    // Every kind of character that shown_text writes other than as itself,
    // raw and in each escape a document may spell it with: a row holding
    // many of them is charged its copies as the import writes it (shown, or
    // as repr), however much longer that is than the document's text.
    void estimate_counts_texts_as_written_data() {
        QTest::addColumn<QByteArray>("spelled");  // one character as the document holds it
        const struct {
            const char* what;
            const char* spelled;
        } rows[] = {
            {"tab", "\\t"}, {"tab as \\u0009", "\\u0009"}, {"line feed", "\\n"}, {"carriage return", "\\r"},
            {"backspace", "\\b"}, {"form feed", "\\f"}, {"NUL", "\\u0000"}, {"escape", "\\u001b"},
            {"unit separator", "\\u001f"}, {"DEL", "\x7f"}, {"DEL as \\u007f", "\\u007f"},
            {"C1 control U+0085", "\xc2\x85"}, {"C1 control as \\u009f", "\\u009f"},
            {"no-break space", "\xc2\xa0"}, {"soft hyphen", "\xc2\xad"}, {"unassigned U+0378", "\xcd\xb8"},
            {"line separator", "\xe2\x80\xa8"}, {"zero width space as \\u200b", "\\u200b"},
            {"byte order mark", "\xef\xbb\xbf"}, {"private use U+E000", "\xee\x80\x80"},
            {"language tag U+E0001", "\xf3\xa0\x80\x81"}, {"language tag as a surrogate pair", "\\udb40\\udc01"},
            {"private use plane U+F0000", "\xf3\xb0\x80\x80"}, {"lone surrogate", "\\ud800"},
            {"lone low surrogate", "\\udfff"}, {"single quote", "'"}, {"backslash", "\\\\"},
            {"letter", "a"}, {"printable CJK", "\xe5\x90\x8d"},
        };
        for (const auto& row : rows) QTest::newRow(row.what) << QByteArray(row.spelled);
    }
    void estimate_counts_texts_as_written() {
        QFETCH(QByteArray, spelled);
        std::string body;
        for (int i = 0; i < 100000; ++i) body += spelled.toStdString();
        const std::string text = "{\"tables\": {\"units\": {\"columns\": [\"unit_id\"], \"data\": [{\"unit_id\": \"" +
                                 body + "\"}], \"row_count\": 1}}}";
        const Json parsed = parse_json_bytes(text, "config.json");
        const std::string value = parsed["tables"]["units"]["data"][0]["unit_id"].get<std::string>();
        const std::uint64_t written = std::max(base_kit::shown_text(value).size(), base_kit::text_repr(value).size());
        const std::uint64_t estimate = parsed_document_memory(text);
        QVERIFY2(estimate >= text.size() + kImportCopies * written,
                 (std::to_string(estimate) + " for " + std::to_string(text.size()) + " bytes written as " +
                  std::to_string(written))
                     .c_str());
    }

    // UTF-16 and UTF-32 read as the text they hold, with or without a
    // byte-order mark; what is no text of its encoding is refused.
    void encodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome");
        const QString text = QString::fromUtf8("{\"名\": [\"📊\", 1.5]}");
        const QString read = QString::fromUtf8("{'名': ['📊', 1.5]}");
        const auto utf16 = [&](bool big, bool bom) {
            QByteArray b = bom ? QByteArray(big ? "\xfe\xff" : "\xff\xfe", 2) : QByteArray();
            for (QChar c : text) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xff);
                b.append(big ? hi : lo).append(big ? lo : hi);
            }
            return b;
        };
        const auto utf32 = [&](bool big, bool bom) {
            QByteArray b = bom ? QByteArray(big ? "\0\0\xfe\xff" : "\xff\xfe\0\0", 4) : QByteArray();
            for (uint cp : text.toUcs4())
                for (int k = 0; k < 4; ++k) b.append(char(cp >> (8 * (big ? 3 - k : k))));
            return b;
        };
        QTest::newRow("UTF-16LE") << utf16(false, false) << read;
        QTest::newRow("UTF-16BE") << utf16(true, false) << read;
        QTest::newRow("UTF-16 with mark") << utf16(false, true) << read;
        QTest::newRow("UTF-32LE") << utf32(false, false) << read;
        QTest::newRow("UTF-32BE") << utf32(true, false) << read;
        QTest::newRow("UTF-32 with mark") << utf32(true, true) << read;
        QTest::newRow("UTF-16 lone surrogate") << QByteArray("[\0\"\0\x00\xd8\"\0]\0", 10) << "文本不是有效的UTF-16LE";
        QTest::newRow("UTF-16 cut short") << utf16(false, false).chopped(1) << "文本不是有效的UTF-16LE";
        QTest::newRow("UTF-32 beyond Unicode") << QByteArray("[\0\0\0\0\0\x11\0]\0\0\0", 12) << "文本不是有效的UTF-32LE";
    }
    void encodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        std::string got;
        try {
            got = base_kit::py_repr(parse_json_bytes(bytes.toStdString(), "doc.json"));
        } catch (const std::exception& e) {
            got = e.what();
        }
        QCOMPARE(QString::fromStdString(got), outcome);
    }

private:
    static std::string encoded(const std::string& text, const char* encoding) {
        if (std::string(encoding) == "UTF-8") return text;
        const QString t = QString::fromStdString(text);
        QByteArray b;
        if (std::string(encoding) == "UTF-16LE") {
            for (QChar c : t) b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        } else {
            b = QByteArray("\xff\xfe\0\0", 4);
            for (uint cp : t.toUcs4())
                for (int k = 0; k < 4; ++k) b.append(char(cp >> (8 * k)));
        }
        return b.toStdString();
    }

    // What the child touches for itself whatever it reads (measured 1.4 MiB).
    static constexpr std::uint64_t kChildPages = std::uint64_t{4} << 20;

    static void check_estimate(const std::string& bytes, const std::string& size, const std::string& what) {
        std::uint64_t estimate = 0;
        const bounded_child::Outcome out = bounded_child::run(
            [&] {
                std::uint64_t memory = 0;
                const Json parsed = parse_json_bytes(bytes, "shape.json", std::uint64_t{1} << 40, &memory);
                return std::to_string(parsed.size()) + " " + std::to_string(memory);
            },
            std::uint64_t{2} << 30);
        const std::size_t space = out.text.find(' ');
        QVERIFY2(space != std::string::npos, (what + ": " + out.text).c_str());
        QCOMPARE(out.text.substr(0, space), size);
        estimate = std::stoull(out.text.substr(space + 1));
        // The bytes were resident before the call: the estimate counts them, the growth does not.
        QVERIFY2(out.growth + bytes.size() < bounded_child::kGrowthScale * estimate + kChildPages,
                 (what + ": grew " + std::to_string(out.growth) + " beside " + std::to_string(bytes.size()) +
                  " bytes, estimate " + std::to_string(estimate)).c_str());
    }
};

QTEST_GUILESS_MAIN(TestDocuments)
#include "test_documents.moc"
