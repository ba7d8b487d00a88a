// The configuration document read as it streams: with its rows read back it
// is the very tree json_loads makes of the whole text, a text that is not
// whole JSON is refused as json_loads refuses it, and the cap bounds the tree
// beside the rows and one row, never the number of rows.
#include "config_document.h"
#include "config_rows.h"
#include "document_size.h"
#include "document_sources.h"

#include "errors.h"
#include "json_text.h"
#include "py_text.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using pack_loader::Json;

namespace {

// Writes the text byte for byte to a new docN.json. The static counter gives every call in the
// process its own file, so files read by earlier rows are never overwritten.
std::string write_text(const QTemporaryDir& dir, const std::string& text) {
    static int n = 0;
    const std::string path = dir.filePath(QString("doc%1.json").arg(++n)).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Wraps inner in depth brackets on each side: nest(2, "1") gives [[1]].
std::string nest(int depth, const std::string& inner) {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

// Returns the message of any std::exception that f throws, or "(no error)" when it returns
// normally, so two readers' failures can be compared as text.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

class TestConfigDocument : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // Each text is one JSON document. The duplicate keys, odd row kinds, deep nesting and
    // non-object tops must all come back exactly as json_loads builds them.
    void reads_back_the_tree_of_the_whole_text_data() {
        QTest::addColumn<QString>("text");
        const auto row = [](int id) { return "{\"unit_id\": " + std::to_string(id) + ", \"unit_name\": \"单位" + std::to_string(id) + "\"}"; };
        const std::string units = "{\"columns\": [\"unit_id\"], \"data\": [" + row(1) + ", " + row(2) + "], \"row_count\": 2}";
        const std::vector<std::pair<const char*, std::string>> cases = {
            {"as exported", "{\"export_info\": {\"t\": 1}, \"tables\": {\"units\": " + units + ", \"tags\": " + units + "}}"},
            {"a second tables", "{\"tables\": {\"units\": " + units + "}, \"x\": 1, \"tables\": {\"tags\": {\"data\": [" + row(9) + "]}}}"},
            {"a table named twice", "{\"tables\": {\"units\": " + units + ", \"units\": {\"data\": [" + row(7) + "], \"row_count\": 1}}}"},
            {"a second data", "{\"tables\": {\"units\": {\"data\": [" + row(1) + "], \"row_count\": 1, \"data\": [" + row(3) + ", " + row(4) + "]}}}"},
            {"a column named twice in a row", "{\"tables\": {\"units\": {\"data\": [{\"unit_id\": 1, \"unit_id\": 5}]}}}"},
            {"data of other kinds", "{\"tables\": {\"a\": {\"data\": []}, \"b\": {\"data\": {}}, \"c\": {\"data\": \"x\"}, \"d\": {\"data\": null}, \"e\": {\"data\": {\"k\": [1]}}}}"},
            {"rows of every kind", "{\"tables\": {\"units\": {\"data\": [1, \"a\\u0000\", null, [], {}, 1e400, NaN, -0.0, 123456789012345678901234567890, \"\\ud800\", [[1]]]}}}"},
            {"tables as a list", "{\"tables\": [{\"units\": {\"data\": [1]}}]}"},
            {"a list at the top", "[{\"tables\": {\"units\": {\"data\": [1]}}}]"},
            {"a text at the top", "\"tables\""},
            {"tables holding a text", "{\"tables\": {\"units\": \"data\"}}"},
            {"deep nesting beside the tables", "{\"x\": " + nest(3000, "1") + ", \"tables\": {\"units\": {\"data\": [1]}}}"},
            {"deep nesting in a row", "{\"tables\": {\"units\": {\"data\": [" + nest(3000, "{\"a\": 2}") + ", 3]}}}"},
            {"white space everywhere", " \n{ \"tables\" :\t{ \"units\" : { \"data\" : [ { \"unit_id\" : 1 } ,\r\n 2 ] } } }\n "},
            {"an empty document object", "{}"},
        };
        for (const auto& [what, text] : cases) QTest::newRow(what) << QString::fromStdString(text);
    }
    void reads_back_the_tree_of_the_whole_text() {
        QFETCH(QString, text);
        const std::string t = text.toStdString();
        // with_rows puts the rows back into the tree, and both trees are compared as dumped text.
        const pack_loader::ConfigDocument doc = pack_loader::read_config_file(write_text(dir_, t), "config.json");
        QCOMPARE(base_kit::json_dumps(fixtures::with_rows(doc)), base_kit::json_dumps(base_kit::json_loads(t)));
    }

    // A byte-order mark counts in the places the rows are read back from.
    void rows_after_a_byte_order_mark() {
        const std::string text = "\xef\xbb\xbf{\"tables\": {\"units\": {\"data\": [{\"unit_id\": 1}, 2]}}}";
        const std::string path = write_text(dir_, text);
        pack_loader::FileTextSource source(path);
        // The document is read through a file source given the text's full size, and reopen lets
        // rows be read back from the same file between byte offsets.
        pack_loader::ConfigDocument doc = pack_loader::read_config_document(source, "config.json", text.size());
        doc.reopen = [&](std::uint64_t begin, std::uint64_t end) {
            return std::make_unique<pack_loader::FileTextSource>(path, begin, end);
        };
        QCOMPARE(base_kit::json_dumps(fixtures::with_rows(doc)), base_kit::json_dumps(base_kit::json_loads(text)));
        // read_config_file, unlike the source route, refuses the same file with this message.
        QCOMPARE(message_of([&] { pack_loader::read_config_file(path, "config.json"); }),
                 std::string("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"));
    }

    // Refused as a whole with json_loads's message, wherever the fault is:
    // nothing of such a document may be taken for rows.
    void text_that_is_not_whole_json_is_refused_data() {
        // Each row is a text that json_loads refuses, with the fault at a different place.
        QTest::addColumn<QString>("text");
        const std::string good = "{\"tables\": {\"units\": {\"data\": [{\"unit_id\": 1}, {\"unit_id\": 2}]}}}";
        QTest::newRow("cut short") << QString::fromStdString(good.substr(0, good.size() - 1));
        // The first 40 bytes end inside the first row's key "unit_id", before its closing quote.
        QTest::newRow("cut in a row") << QString::fromStdString(good.substr(0, 40));
        QTest::newRow("text after the end") << QString::fromStdString(good + " {}");
        // Only the final byte is wrong: the last brace is replaced by ].
        QTest::newRow("invalid at the last byte") << QString::fromStdString(good.substr(0, good.size() - 1) + "]");
        QTest::newRow("a row without its comma") << QString::fromStdString("{\"tables\": {\"units\": {\"data\": [1 2]}}}");
        QTest::newRow("a bad escape in a row") << QString::fromStdString("{\"tables\": {\"u\": {\"data\": [\"\\q\"]}}}");
    }
    void text_that_is_not_whole_json_is_refused() {
        QFETCH(QString, text);
        const std::string t = text.toStdString();
        // json_loads's own message is the one expected; checking that it is not the sentinel keeps
        // two successes from comparing equal.
        const std::string expected = message_of([&] { base_kit::json_loads(t); });
        QVERIFY(expected != "(no error)");
        QCOMPARE(message_of([&] { pack_loader::read_config_file(write_text(dir_, t), "config.json"); }), expected);
    }

    void bytes_that_are_not_utf8_are_refused_first() {
        // head opens a string value for x after the tables, so the bad bytes sit outside any row.
        const std::string head = "{\"tables\": {\"units\": {\"data\": [\"a\"]}}, \"x\": \"";
        // Before the first piece's end, and past it, where a piece starts mid-character.
        for (const std::string& text : {head + "\xe4\xb8\"}" + std::string(3000000, ' ') + "\xff",
                                        head + std::string((1 << 20) + 5, 'a') + "\xe4\xb8\xad\xff\"}"}) {
            // The message must give the offset that invalid_utf8_at finds. In the first text that
            // is the cut start of a three-byte character near the beginning, not the 0xff three
            // million bytes on; in the second it is the 0xff after a whole character past offset
            // 2^20.
            const std::size_t bad = base_kit::invalid_utf8_at(text);
            QCOMPARE(message_of([&] { pack_loader::read_config_file(write_text(dir_, text), "config.json"); }),
                     "文件不是有效的UTF-8文本: 位置 " + std::to_string(bad) + " 的字节无法解码");
        }
        // A character cut between the file's pieces is no fault.
        for (std::size_t pad = (1 << 20) - 12; pad < (1 << 20) - 4; ++pad) {
            // With the 7-byte prefix, the characters sit around offset 2^20: pad 2^20-9 starts the
            // three-byte character at 2^20-2, so it straddles that offset.
            const std::string across = "{\"x\": \"" + std::string(pad, 'a') + "汉𝄞\"}";
            QCOMPARE(base_kit::json_dumps(pack_loader::read_config_file(write_text(dir_, across), "c.json").tree),
                     base_kit::json_dumps(base_kit::json_loads(across)));
        }
    }

    // Many rows pass however much they add up to; one row, or what is no row,
    // beyond the cap is refused, naming the document.
    void the_cap_bounds_one_row_and_the_rest() {
        constexpr std::uint64_t limit = std::uint64_t{1} << 20;
        std::string rows;
        for (int i = 1; i <= 20000; ++i) rows += (i > 1 ? ", " : "") + std::string("{\"unit_id\": ") + std::to_string(i) + ", \"unit_name\": \"u\"}";
        const std::string many = "{\"tables\": {\"units\": {\"columns\": [\"unit_id\"], \"data\": [" + rows + "]}}}";
        // The whole parsed document is estimated at over eight times the cap, yet reading it under
        // the cap succeeds, since the number of rows does not count toward it.
        QVERIFY(pack_loader::parsed_document_memory(many) > 8 * limit);
        const pack_loader::ConfigDocument doc = pack_loader::read_config_file(write_text(dir_, many), "c.json", limit);
        QCOMPARE(pack_loader::row_total(doc.tree["tables"]["units"]["data"]), std::size_t(20000));
        std::size_t seen = 0;
        // Positions are 1-based here: the row with unit_id 1 comes with p equal to 1, up to 20000.
        pack_loader::for_each_row(doc.tree["tables"]["units"]["data"], &doc, [&](const Json& row, std::size_t p) {
            QCOMPARE(row["unit_id"].get<std::size_t>(), p);
            ++seen;
        });
        QCOMPARE(seen, std::size_t(20000));

        // A second row holding a string a quarter of the cap long, 262144 bytes.
        const std::string big_row = "{\"tables\": {\"units\": {\"data\": [{\"unit_id\": 1}, {\"description\": \"" +
                                    std::string(limit / 4, 'd') + "\"}]}}}";
        // Outside the rows, columns holds a list with a single number of 262144 digits.
        const std::string big_rest = "{\"tables\": {\"units\": {\"columns\": " + nest(1, std::string(limit / 4, '1')) +
                                     ", \"data\": [{\"unit_id\": 1}]}}}";
        // Each within the cap alone, but not the two together.
        const auto lists = [](std::uint64_t n) {
            // A list of n empty lists, e.g. lists(3) is [[],[],[]].
            std::string text = "[";
            for (std::uint64_t i = 0; i < n; ++i) text += i ? ",[]" : "[]";
            return text + "]";
        };
        // 8192 empty lists beside the tables, and a row of 4096 of them.
        const std::string beside = "{\"x\": " + lists(limit / 128) + ", \"tables\": {\"units\": {\"data\": [" +
                                   lists(limit / 256) + "]}}}";
        // Each part alone is measured under the cap, so only their sum can get the document
        // refused.
        QVERIFY(pack_loader::parsed_document_memory(lists(limit / 128), 1) < limit);
        QVERIFY(pack_loader::row_memory(lists(limit / 256)) < limit);
        for (const std::string& text : {big_row, big_rest, beside}) {
            const std::string what = message_of([&] { pack_loader::read_config_file(write_text(dir_, text), "config/c.json", limit); });
            // The message must start with the document's name and the file's size in bytes; rfind
            // at 0 tests that prefix.
            QVERIFY2(what.rfind("文档过大 (too large): config/c.json 有 " + std::to_string(text.size()) + " 字节", 0) == 0, what.c_str());
        }
    }

    // UTF-16 and UTF-32 documents stream through their decoder, cut anywhere.
    void decoded_text_streams_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("big_endian");
        QTest::newRow("UTF-16LE") << 2 << false;
        QTest::newRow("UTF-16BE") << 2 << true;
        QTest::newRow("UTF-32LE") << 4 << false;
        QTest::newRow("UTF-32BE") << 4 << true;
    }
    void decoded_text_streams() {
        QFETCH(int, unit);
        QFETCH(bool, big_endian);
        // Holds characters inside and beyond the 16-bit range, so UTF-16 needs surrogate pairs.
        const std::u32string text = U"{\"tables\": {\"units\": {\"data\": [{\"unit_name\": \"汉𝄞\"}]}}, \"x\": \"𝄞\"}";
        std::string bytes;
        for (char32_t cp : text) {
            std::vector<char32_t> units_of;
            // Above U+FFFF, UTF-16 uses a surrogate pair. U+1D11E gives 0xD11E after subtracting
            // 0x10000, so 0xD834 comes from its top 10 bits and 0xDD1E from its low 10.
            if (unit == 2 && cp > 0xffff)
                units_of = {0xd800 + ((cp - 0x10000) >> 10), 0xdc00 + ((cp - 0x10000) & 0x3ff)};
            else
                units_of = {cp};
            // Byte k takes bits 8k and up for little-endian, and counts from the top for
            // big-endian: '{' in UTF-16BE becomes 00 7B.
            for (char32_t u : units_of)
                for (int k = 0; k < unit; ++k) bytes += char((u >> (8 * (big_endian ? unit - 1 - k : k))) & 0xff);
        }
        // The encoding is recognised from the first four bytes, which carry no byte-order mark
        // here.
        const auto encoding = pack_loader::detect_encoding(bytes.substr(0, 4));
        QVERIFY(encoding);
        const std::string utf8 = "{\"tables\": {\"units\": {\"data\": [{\"unit_name\": \"汉𝄞\"}]}}, \"x\": \"𝄞\"}";
        // Fed a byte at a time: every character is cut somewhere.
        pack_loader::UnitDecoder decoder(*encoding);
        std::string pieces;
        // Every feed gets one byte, so each multi-byte unit arrives in pieces the decoder has to
        // join.
        for (char c : bytes) decoder.feed(std::string_view(&c, 1), &pieces);
        decoder.finish();
        QCOMPARE(pieces, utf8);
        // The same bytes are also read as a document from a file, decoded on the way.
        pack_loader::FileTextSource file(write_text(dir_, bytes));
        pack_loader::DecodedTextSource decoded(file, *encoding);
        const pack_loader::ConfigDocument doc = pack_loader::read_config_document(decoded, "c.json", bytes.size());
        QCOMPARE(pack_loader::row_total(doc.tree["tables"]["units"]["data"]), std::size_t(1));
        QCOMPARE(base_kit::json_dumps(doc.tree["x"]), std::string("\"𝄞\""));
        pack_loader::UnitDecoder cut(*encoding);
        // Dropping the last byte leaves an unfinished unit, so finish must fail with the
        // invalid-text message.
        cut.feed(bytes.substr(0, bytes.size() - 1), nullptr);
        QVERIFY(message_of([&] { cut.finish(); }).rfind("文本不是有效的", 0) == 0);
    }
};

QTEST_GUILESS_MAIN(TestConfigDocument)
#include "test_config_document.moc"
