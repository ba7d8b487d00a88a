// The JSON reader over a source gives what it gives over the whole text, while
// holding only the value being read.
#include "json_event_log.h"

#include "errors.h"
#include "json_events.h"
#include "json_text.h"

#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <system_error>

using json_event_log::Outcome;
using json_event_log::PieceSource;
using json_event_log::read_logged;
using nlohmann::ordered_json;

// Live heap bytes of this program, for bounds on what a reader keeps.
namespace {
// Net heap bytes held through the global operator new and delete below. The byte tests compare it
// before and during a read to bound what the reader keeps. Relaxed order is enough because only
// the running total is read.
std::atomic<std::size_t> live_bytes{0};
}
void* operator new(std::size_t n)
{
    // malloc(0) may return null, so a zero-byte request asks for one byte. A null result then
    // means only a real failure, which becomes bad_alloc as operator new requires.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    // Counts the block's usable size, which can exceed n, rather than n itself. Delete subtracts
    // the same figure for the same pointer, so each pair cancels exactly.
    live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept
{
    // Deleting null must do nothing, so it neither frees nor changes the count.
    if (!p)
        return;
    live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
// Sends sized deallocation through the counting delete, so every sized delete also lowers
// live_bytes.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// Lets std::string be a QTest data column, used through addColumn and QFETCH below.
Q_DECLARE_METATYPE(std::string)

namespace {

// The three-byte UTF-8 byte-order mark. The cases check that offsets and byte positions count it,
// as the @3 of the first event in offsets() shows.
const std::string byte_order_mark = "\xEF\xBB\xBF";

// A list long enough that a source's reader drops much of it before the end:
// rows of non-ASCII text, each on a line of its own or all on one line.
std::string long_list(bool lines)
{
    std::string text = "[";
    const std::string filler(600, 'x');
    for (int i = 0; i < 2500; ++i) {
        if (i)
            text += lines ? ",\n  " : ", ";
        // Each row mixes multi-byte characters, NaN and an escaped surrogate pair, so a piece
        // boundary can fall inside any of them.
        text += "{\"名称\": \"温度 ✓ 📊 " + filler + "\", \"v\": [" + std::to_string(i) + ", 2.5, NaN, \"\\ud83d\\udcca\"]}";
    }
    // Callers cut this final bracket with substr to get an open list, then append an error or a
    // truncation.
    return text + "]";
}

// Wraps inner in depth copies of open and close, e.g. nest(2, "[", "1", "]") gives "[[1]]".
std::string nest(int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Renders one tree per line, so the whole-text result and the streamed items compare as a single
// string.
std::string items_text(const std::vector<ordered_json>& items)
{
    std::string text;
    for (const auto& item : items)
        text += json_event_log::tree_text(item) + "\n";
    return text;
}

// Gathers what read_json_items hands to its callback, moving each item into the vector.
std::vector<ordered_json> read_items(base_kit::TextSource& source)
{
    std::vector<ordered_json> items;
    base_kit::read_json_items(source, [&](ordered_json&& item) { items.push_back(std::move(item)); });
    return items;
}

// Pieces of one to seven bytes move every read boundary through tokens, escapes and multi-byte
// characters. Size 1 cuts at every byte.
const std::vector<std::size_t> piece_sizes = {1, 2, 3, 7, 4096};

}  // namespace

class TestJsonStream : public QObject {
    Q_OBJECT
private slots:
    void source_reads_as_whole_text_data()
    {
        QTest::addColumn<std::string>("text");
        const std::string lines = long_list(true);
        const std::string one_line = long_list(false);
        // Without the closing bracket, a suffix lands as the next list item after some 1.6 MB
        // already read.
        const std::string open_lines = lines.substr(0, lines.size() - 1);
        const std::string open_line = one_line.substr(0, one_line.size() - 1);
        // Holds escapes, multi-byte characters and a surrogate pair, and ends on a lone high
        // surrogate escape.
        const std::string long_string = "\"" + std::string(300000, 'a') + "温度\\n\\u00e9\\ud83d\\udcca📊" +
                                        std::string(5000, 'b') + "\\ud800\"";
        // i % 25 repeats k0 to k14 among the 40 keys, and a final k3 repeats once more.
        std::string large_object = "{";
        for (int i = 0; i < 40; ++i)
            large_object += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ", ";
        large_object += "\"k3\": -1}";
        const struct {
            const char* name;
            std::string text;
        } cases[] = {
            // Read to the end.
            {"long list on lines", lines},
            {"long list on one line", one_line},
            {"bom", byte_order_mark + "{\"a\": [1, {}], \"b\": \"x\"}"},
            {"every kind", byte_order_mark + "\r\n {\"s\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t é 温 📊\", \"n\": [0, -0, 1.5, -2e-3, 1E+400, "
                           "-1e-400, 123456789012345678901234567890, -18446744073709551617, NaN, Infinity, -Infinity], "
                           "\"l\": [true, false, null, [], {}, [[]], {\"\": {}}], "
                           "\"u\": [\"\\ud83d\\udcca\", \"\\ud800\", \"\\udfff\", \"\\ud83d\\ud83d\\udcca\", \"\\u00E9\"]}\n"},
            {"deep lists past the tree", nest(1200, "[", "1, {}, [], \"x\", {\"a\": 1, \"a\": 2}", "]")},
            {"deep objects past the tree", nest(1500, "{\"k\": ", "\"é\\ud800\"", "}")},
            {"deep in a long list", open_lines + ", " + nest(2000, "[", "[]", "]") + "]"},
            {"long string", "[" + long_string + ", " + long_string + "]"},
            {"long number", "[" + std::string(200000, '7') + ", -0." + std::string(100000, '1') + "e-5]"},
            {"repeated keys", "{\"a\": 1, \"b\": [2], \"a\": {\"c\": 3}, \"b\": null}"},
            {"repeated keys in items", "[{\"a\": 1, \"b\": 2, \"a\": 3}, " + large_object + ", " + large_object + "]"},
            {"much whitespace", "[" + std::string(200000, ' ') + "1," + std::string(300000, '\n') + "2\t\r\n]" +
                                    std::string(100000, ' ')},
            {"scalar alone", "  -Infinity  "},
            {"string alone", long_string},
            // Errors in the middle of the text, after much of it.
            {"value expected", open_lines + ", x]"},
            {"value expected on one line", open_line + ", {\"a\": tru}]"},
            {"comma expected", open_lines + " 1]"},
            {"property name expected", open_line + ", {\"a\": 1, 2}]"},
            {"colon expected", open_lines + ", {\"a\" 1}]"},
            {"control character", open_lines + ", \"ab\x01\"]"},
            {"bad escape", open_line + ", \"ab\\x\"]"},
            {"bad unicode escape", open_lines + ", \"\\u12x4\"]"},
            {"bad low surrogate escape", open_lines + ", \"\\ud800\\u12x4\"]"},
            {"invalid start byte", byte_order_mark + open_lines + ", \"a\xff\"]"},
            {"invalid continuation byte", open_line + ", \"a\xe6\x41\x41\"]"},
            {"surrogate bytes", open_lines + ", \"a\xed\xa0\x80\"]"},
            {"extra data", lines + "\n  1"},
            {"minus alone", open_lines + ", -]"},
            {"point without digits", open_lines + ", 1.]"},
            // Errors at the end: the text stops short.
            {"empty", ""},
            {"blank", "   \n  "},
            {"bom only", byte_order_mark},
            {"cut after comma", open_lines + ","},
            {"cut after item", open_line},
            {"cut after key", open_lines + ", {\"a\""},
            {"cut after colon", open_lines + ", {\"a\":"},
            {"cut in object", open_lines + ", {"},
            {"cut in string", open_lines + ", \"abc"},
            {"cut in long string", open_lines + ", " + long_string.substr(0, 200000)},
            {"cut after backslash", open_lines + ", \"abc\\"},
            {"cut in unicode escape", open_lines + ", \"abc\\u12"},
            {"cut in low surrogate", open_lines + ", \"abc\\ud800\\udc"},
            {"cut in character", open_lines + ", \"abc\xe6\xb8"},
            {"cut in literal", open_line + ", tru"},
            {"cut in minus infinity", open_lines + ", -Infinit"},
            {"cut in number", open_lines + ", -"},
            {"cut in exponent", open_lines + ", 1e"},
            {"cut in deep value", open_lines + ", " + std::string(3000, '[')},
        };
        for (const auto& c : cases)
            QTest::newRow(c.name) << c.text;
    }
    // Events with their offsets, the error's message, and a list's items are
    // the whole text's, whatever the pieces; skipped values too.
    void source_reads_as_whole_text()
    {
        QFETCH(std::string, text);
        // Depth size_t(-1) is the largest size_t, a depth no text reaches. Depth 1 exercises
        // skipped values.
        for (const std::size_t skip_depth : {std::size_t(-1), std::size_t(1)}) {
            const Outcome whole = read_logged(std::string_view(text), skip_depth);
            // Guards against two empty outcomes matching by accident.
            QVERIFY(!whole.events.empty() || !whole.error.empty());
            for (const std::size_t piece : piece_sizes) {
                PieceSource source(text, {piece});
                const Outcome streamed = read_logged(source, skip_depth);
                QCOMPARE(streamed.error, whole.error);
                // Reports the piece size and depth with QFAIL instead of printing two event logs
                // that can run to megabytes.
                if (streamed.events != whole.events)
                    QFAIL(qPrintable(QString("events differ with pieces of %1 bytes, skipping from depth %2")
                                         .arg(piece).arg(qlonglong(skip_depth))));
            }
        }
        // A list's items are the whole tree's, or the error its.
        std::string expected, error;
        // The whole-text parse is the reference. A parsed non-list expects the same "Expecting
        // list" message that read_json_items throws.
        try {
            const ordered_json tree = base_kit::json_loads(text);
            expected = tree.is_array() ? items_text(tree) : "Expecting list";
        } catch (const base_kit::ValueError& e) {
            error = e.what();
        }
        for (const std::size_t piece : {std::size_t(7), std::size_t(4096)}) {
            PieceSource source(text, {piece});
            try {
                const std::string items = items_text(read_items(source));
                QVERIFY(error.empty());
                QCOMPARE(items, expected);
            } catch (const base_kit::ValueError& e) {
                // When the whole text parsed, the only error allowed is the non-list message held
                // in expected.
                QCOMPARE(std::string(e.what()), error.empty() ? expected : error);
            }
        }
    }

    // Python's messages (json.loads of the same bytes) for errors after text
    // that a source's reader has dropped.
    void messages_count_dropped_text_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<QString>("message");
        const std::string lines = long_list(true);
        const std::string open_lines = lines.substr(0, lines.size() - 1);
        const std::string one_line = long_list(false);
        const std::string open_line = one_line.substr(0, one_line.size() - 1);
        const struct {
            const char* name;
            std::string text;
            const char* message;
        } cases[] = {
            {"value", open_lines + ", x]", "Expecting value: line 2500 column 661 (char 1648889)"},
            {"value on one line", open_line + ", x]", "Expecting value: line 1 column 1643892 (char 1643891)"},
            {"after a bom", byte_order_mark + open_lines + ", x]", "Expecting value: line 2500 column 661 (char 1648889)"},
            {"unterminated", open_lines + ",\n \"abc",
             "Unterminated string starting at: line 2501 column 2 (char 1648890)"},
            {"extra data", lines + "\n\n 1", "Extra data: line 2502 column 2 (char 1648891)"},
            {"control", open_line + ", \"ab\x01\"]", "Invalid control character at: line 1 column 1643895 (char 1643894)"},
            {"bad escape", open_lines + ", \"ab\\x\"]", "Invalid \\escape: line 2500 column 664 (char 1648892)"},
            {"bad unicode escape", open_line + ", \"\\u12x4\"]",
             "Invalid \\uXXXX escape: line 1 column 1643894 (char 1643893)"},
            {"colon", open_lines + ", {\"a\" 1}]", "Expecting ':' delimiter: line 2500 column 666 (char 1648894)"},
            {"comma", open_line + " 1]", "Expecting ',' delimiter: line 1 column 1643891 (char 1643890)"},
            {"property", open_lines + ", {\"a\": 1, 2}]",
             "Expecting property name enclosed in double quotes: line 2500 column 670 (char 1648898)"},
            {"bad byte", byte_order_mark + open_lines + ", \"a\xff\"]",
             "'utf-8' codec can't decode byte 0xff in position 1681391: invalid start byte"},
            {"bad continuation byte", open_line + ", \"a\xe6\x41\x41\"]",
             "'utf-8' codec can't decode byte 0xe6 in position 1676393: invalid continuation byte"},
            {"cut in character", open_lines + ", \"abc\xe6\xb8",
             "'utf-8' codec can't decode bytes in position 1681393-1681394: unexpected end of data"},
        };
        for (const auto& c : cases)
            QTest::newRow(c.name) << c.text << QString::fromUtf8(c.message);
    }
    void messages_count_dropped_text()
    {
        QFETCH(std::string, text);
        QFETCH(QString, message);
        // Keeps every text well beyond the largest piece of 1 << 20 = 1048576 bytes, so each error
        // comes after text the reader has dropped.
        QVERIFY(text.size() > 1500000);
        QCOMPARE(QString::fromStdString(read_logged(std::string_view(text)).error), message);
        for (const std::size_t piece : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
            PieceSource source(text, {piece});
            QCOMPARE(QString::fromStdString(read_logged(source).error), message);
        }
    }

    // begin() where the bracket stands, end() past the closing one, key() and
    // scalar() where their text starts, skipped() where the skipped text does;
    // a byte-order mark counted.
    void offsets()
    {
        // Offsets are bytes: the BOM puts '{' at 3, '[' at 9, and the inner '}' at 14 gives end
        // @15. The two-byte é puts -1 at 47 and the closing '}' at 49, so end is @50.
        const std::string text = byte_order_mark + "{\"a\": [1, {}], \"bc\": \"x\", \"d\": [[2]], \"é\": -1}";
        const std::string expected = "{@3 k1:a@4 [@9 s1@10 {e@13 }@15 ]@16 k2:bc@18 s\"x\"@24 k1:d@29 [@34 x3:[2]@35 "
                                     "]@39 k2:é@41 s-1@47 }@50 ";
        // Skip depth 2 turns [2], inside the list under "d", into one skipped event at 35.
        QCOMPARE(read_logged(std::string_view(text), 2).events, expected);
        for (const std::size_t piece : piece_sizes) {
            PieceSource source(text, {piece});
            QCOMPARE(read_logged(source, 2).events, expected);
        }
    }

    // Many small values: what the reader holds stays near one piece and one
    // token; a long string or a skipped value is held whole.
    void held_text_follows_the_value()
    {
        std::string small = "[";
        for (int i = 0; i < 100000; ++i)
            small += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(i) + ", \"name\": \"tag_" +
                     std::to_string(i) + "\"}";
        small += "]";
        // Whitespace between values is dropped as it is passed.
        std::string spaced = "[1";
        for (int i = 0; i < 200; ++i)
            spaced += std::string(30000, i % 2 ? ' ' : '\n') + "," + std::string(30000, ' ') + "{\"id\": [1, 2]}";
        spaced += std::string(30000, ' ') + "]";
        // The streamed reader may hold at most 4096 + 12 + 16 = 4124 bytes while reading these
        // texts.
        const std::size_t piece = 4096, longest_token = 12;
        // spaced has runs of 30000 blank bytes, far more than a piece. It stays within the bound
        // only if whitespace is dropped as it passes.
        for (const std::string& text : {small, spaced}) {
            PieceSource source(text, {piece});
            const Outcome read = read_logged(source);
            QVERIFY(read.error.empty());
            QVERIFY(read.max_held >= piece);
            QVERIFY2(read.max_held <= piece + longest_token + 16, qPrintable(QString::number(read.max_held)));
        }
        const std::string long_string = "[1, \"" + std::string(3000000, 's') + "\", 2]";
        const std::string deep = "[1, " + nest(1000, "[", std::string(2000000, ' ') + "1", "]") + "]";
        // The string is held whole with its two quotes: 3000000 + 2 = 3000002. The skipped deep
        // value holds at least its 2000000 spaces.
        for (const auto& [text, kept] : {std::pair{long_string, std::size_t(3000002)},
                                         std::pair{deep, std::size_t(2000000)}}) {
            PieceSource source(text, {piece});
            const Outcome read = read_logged(source, 2);
            QVERIFY(read.error.empty());
            QVERIFY2(read.max_held >= kept, qPrintable(QString::number(read.max_held)));
            // Allows no more than two pieces, 8192 bytes, above the held value.
            QVERIFY(read.max_held <= kept + 2 * piece);
        }
    }

    // Once a long value has passed, the reader's buffer is a few pieces again.
    void buffer_shrinks_after_a_long_value()
    {
        // Records the live heap at each scalar. The last scalar comes after the 40 MiB string, so
        // it shows what stays once the string has passed.
        struct Heap final : base_kit::JsonEvents {
            bool begin(bool, bool) override { return true; }
            void end(bool) override {}
            void key(const std::string&) override {}
            void scalar(const ordered_json&) override { last = live_bytes.load(); }
            std::size_t last = 0;
        } heap;
        // 40 << 20 is 41943040 bytes. Staying under a quarter of that means the reader's buffer
        // has shrunk back from the string's size.
        const std::size_t long_size = 40 << 20;
        std::string text = "[\"" + std::string(long_size, 'a') + "\"";
        // A million further short items keep the reader working long after the string, in 1 MiB
        // pieces.
        for (int i = 0; i < 1000000; ++i)
            text += ", 1234567";
        text += "]";
        PieceSource source(text, {1 << 20});
        const std::size_t before = live_bytes.load();
        base_kit::read_json_events(source, heap);
        QVERIFY2(heap.last - before < long_size / 4, qPrintable(QString::number(heap.last - before)));
    }

    // A sink that bounds memory throws from held(): no more is read after it.
    void held_throws_before_more_is_read()
    {
        struct Bounded final : base_kit::JsonEvents {
            bool begin(bool, bool) override { return true; }
            void end(bool) override {}
            void key(const std::string&) override {}
            void scalar(const ordered_json&) override {}
            // Throws once the held size passes 100000 bytes, which should stop the reader before
            // it takes more from the source.
            void held(std::size_t n) override
            {
                if (n > 100000)
                    throw std::length_error("too long");
            }
        } bounded;
        const std::string text = "[\"" + std::string(1000000, 'a') + "\"]";
        PieceSource source(text, {4096});
        QVERIFY_EXCEPTION_THROWN(base_kit::read_json_events(source, bounded), std::length_error);
        // handed counts bytes given out by the source. The bound of 100000 plus two 4096-byte
        // pieces shows reading stopped soon after the limit.
        QVERIFY(source.handed <= 100000 + 2 * 4096);
    }

    // What the source throws arrives as it was thrown.
    void source_errors_pass_through()
    {
        struct Broken final : base_kit::TextSource {
            // Call 1 gives "[" and calls 2 to 4 give "1, ", so the text seen is "[1, 1, 1, ". Call
            // 5 throws.
            std::size_t read(char* buf, std::size_t) override
            {
                if (++calls > 4)
                    throw std::system_error(std::make_error_code(std::errc::io_error), "disk gone");
                const std::string_view piece = calls == 1 ? "[" : "1, ";
                piece.copy(buf, piece.size());
                return piece.size();
            }
            int calls = 0;
        } broken;
        json_event_log::EventLog log;
        try {
            base_kit::read_json_events(broken, log);
            QFAIL("no error");
        } catch (const std::system_error& e) {
            QCOMPARE(e.code(), std::make_error_code(std::errc::io_error));
            // what() begins with the given text but may add the code's message, so only the first
            // nine bytes, the length of "disk gone", are compared.
            QCOMPARE(std::string(e.what()).substr(0, 9), std::string("disk gone"));
        }
        // Events made before the throw stay in the log, with the three scalars at offsets 1, 4 and
        // 7.
        QCOMPARE(log.text, std::string("[@0 s1@1 s1@4 s1@7 "));
    }

    // Items are handed on as they close, one tree at a time: the heap grows
    // by a few items at most, far less than by the whole tree.
    void items_one_at_a_time()
    {
        // 20000 items, each with 60 numbers and a 200-byte name, so the whole tree is large next
        // to one item.
        std::string text = "[";
        for (int i = 0; i < 20000; ++i) {
            text += i ? ",\n" : "\n";
            text += "{\"id\": " + std::to_string(i) + ", \"v\": [";
            for (int k = 0; k < 60; ++k)
                text += std::to_string(i * k) + ", ";
            text += "\"x\"], \"name\": \"" + std::string(200, 'n') + "\"}";
        }
        text += "\n]";

        std::size_t whole = 0;
        std::vector<std::string> expected;
        {
            const std::size_t before = live_bytes.load();
            const ordered_json tree = base_kit::json_loads(text);
            whole = live_bytes.load() - before;
            for (const auto& item : tree)
                expected.push_back(json_event_log::tree_text(item));
        }
        PieceSource source(text, {65536});
        const std::size_t before = live_bytes.load();
        std::size_t most = 0, seen = 0;
        base_kit::read_json_items(source, [&](ordered_json&& item) {
            // Measured inside the callback while an item is alive, which is the most the streamed
            // read should hold at once.
            most = std::max(most, live_bytes.load() - before);
            QCOMPARE(json_event_log::tree_text(item), expected[seen]);
            ++seen;
        });
        QCOMPARE(seen, expected.size());
        // The streamed read must grow the heap by less than an eighth of what the whole tree took.
        QVERIFY2(most < whole / 8, qPrintable(QString("%1 of %2").arg(most).arg(whole)));
    }

    void items_of_what_is_no_list()
    {
        // Non-list top values fail with "Expecting list". Syntax errors keep their positioned
        // messages, e.g. "[1] [2]" gives extra data at char 4.
        const std::pair<std::string, std::string> cases[] = {
            {"{\"a\": [1]}", "Expecting list"},
            {"  17", "Expecting list"},
            {"\"[1]\"", "Expecting list"},
            {"null", "Expecting list"},
            {"[1, x]", "Expecting value: line 1 column 5 (char 4)"},
            {"x", "Expecting value: line 1 column 1 (char 0)"},
            {"[1] [2]", "Extra data: line 1 column 5 (char 4)"},
        };
        for (const auto& [text, message] : cases) {
            PieceSource source(text, {3});
            try {
                read_items(source);
                QFAIL(qPrintable(QString::fromStdString(text)));
            } catch (const base_kit::ValueError& e) {
                QCOMPARE(std::string(e.what()), message);
            }
        }
        // An empty list yields no items and no error, even when read one byte at a time.
        PieceSource empty("[ ]", {1});
        QVERIFY(read_items(empty).empty());
    }
};

// Runs the tests without creating any Qt application object.
QTEST_APPLESS_MAIN(TestJsonStream)
#include "test_json_stream.moc"
