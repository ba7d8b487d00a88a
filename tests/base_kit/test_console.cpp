/*
 * Checks base_kit's console output. console_line must send a line and its newline to std::cout's
 * buffer in one write. ConsoleCapture must route lines per thread without swapping std::cout's
 * buffer. Each test points std::cout at its own stringbuf and restores the old buffer before
 * comparing, so the text checked is only what the test printed.
 */
#include "console.h"

#include <QtTest>

#include <atomic>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

// Counts writes so that a line arriving in pieces shows.
class CountingBuf : public std::stringbuf {
public:
    // Counts xsputn calls, plus overflow calls that do not come from inside xsputn.
    int writes = 0;
protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        ++writes;
        // stringbuf::xsputn may call overflow itself while growing, and this flag keeps that inner
        // call from counting as a second write.
        inside = true;
        std::streamsize done = std::stringbuf::xsputn(s, n);
        inside = false;
        return done;
    }
    int overflow(int c) override
    {
        if (!inside)
            ++writes;
        return std::stringbuf::overflow(c);
    }
private:
    bool inside = false;
};

// Splits on line feeds and drops them; a trailing line feed adds no empty last element.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class TestConsole : public QObject {
    Q_OBJECT
private slots:
    void line_arrives_whole()
    {
        CountingBuf buf;
        std::streambuf* old = std::cout.rdbuf(&buf);
        base_kit::console_line("✓ 数据库连接成功");
        base_kit::console_line("");
        std::cout.rdbuf(old);
        QCOMPARE(QString::fromStdString(buf.str()), QString::fromUtf8("✓ 数据库连接成功\n\n"));
        // Two calls give two writes: the text and its newline go out together, and an empty line
        // is still a single write of the line feed.
        QCOMPARE(buf.writes, 2);
    }

    // Lines of the capturing thread go to its own capture, lines of other
    // threads to the newest one; std::cout itself is never touched.
    void capture_routes_and_restores()
    {
        std::stringbuf out;
        std::streambuf* const before = std::cout.rdbuf(&out);
        std::stringbuf first, second, third;
        {
            auto capture_a = std::make_unique<base_kit::ConsoleCapture>(first);
            QVERIFY(base_kit::console_captured());
            // Capturing does not replace std::cout's buffer.
            QCOMPARE(std::cout.rdbuf(), &out);
            base_kit::console_line("from a");
            std::atomic<bool> b_ready{false}, b_done{false};
            std::thread b([&] {
                base_kit::ConsoleCapture capture_b(second);
                base_kit::console_line("from b");
                b_ready = true;
                // b keeps its capture alive until the main thread has printed the lines that
                // depend on it.
                while (!b_done)
                    std::this_thread::yield();
            });
            while (!b_ready)
                std::this_thread::yield();
            base_kit::console_line("still a");
            // A thread with no capture of its own goes to the newest capture, which at this point
            // is b's.
            std::thread([] { base_kit::console_line("stray while b"); }).join();
            b_done = true;
            b.join();
            // Once b's capture is gone, the newest capture is a's again.
            std::thread([] { base_kit::console_line("stray after b"); }).join();
            {
                base_kit::ConsoleCapture nested(third);
                base_kit::console_line("nested");
            }
            capture_a.reset();
            QVERIFY(!base_kit::console_captured());
            // With no capture left, the line reaches std::cout's buffer, which is still out.
            base_kit::console_line("free again");
        }
        std::cout.rdbuf(before);
        QCOMPARE(lines_of(first.str()), (std::vector<std::string>{"from a", "still a", "stray after b"}));
        QCOMPARE(lines_of(second.str()), (std::vector<std::string>{"from b", "stray while b"}));
        QCOMPARE(lines_of(third.str()), (std::vector<std::string>{"nested"}));
        QCOMPARE(out.str(), std::string("free again\n"));
    }

    // Captures come and go while other threads print: every line lands
    // exactly once, whole, either in a capture or on std::cout.
    void captures_change_while_threads_print()
    {
        constexpr int printers = 4, per_printer = 2000, rounds = 300;
        std::stringbuf out;
        std::streambuf* const before = std::cout.rdbuf(&out);
        std::vector<std::unique_ptr<std::stringbuf>> captured;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < printers; ++t)
            threads.emplace_back([t, &go] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < per_printer; ++i)
                    base_kit::console_line("printer " + std::to_string(t) + " line " + std::to_string(i)
                                           + " with some length to it");
            });
        go = true;
        for (int r = 0; r < rounds; ++r) {
            captured.push_back(std::make_unique<std::stringbuf>());
            // Each capture lives for one loop pass, so 300 captures come and go while the printers
            // run.
            base_kit::ConsoleCapture capture(*captured.back());
            std::this_thread::yield();
        }
        for (auto& t : threads)
            t.join();
        std::cout.rdbuf(before);

        std::multiset<std::string> seen;
        for (const std::string& l : lines_of(out.str()))
            seen.insert(l);
        for (const auto& buf : captured)
            for (const std::string& l : lines_of(buf->str()))
                seen.insert(l);
        // The total catches lost or doubled lines, and the per-line counts below catch torn lines,
        // since a torn line would be a different string.
        QCOMPARE(seen.size(), std::size_t(printers * per_printer));
        for (int t = 0; t < printers; ++t)
            for (int i = 0; i < per_printer; ++i)
                QCOMPARE(seen.count("printer " + std::to_string(t) + " line " + std::to_string(i)
                                    + " with some length to it"),
                         std::size_t(1));
    }
};

// No QApplication is created for these tests.
QTEST_APPLESS_MAIN(TestConsole)
#include "test_console.moc"
