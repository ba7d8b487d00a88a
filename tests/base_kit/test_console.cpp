#include "console.h"

#include <QtTest>
#include <iostream>
#include <sstream>

// Counts writes so that a line arriving in pieces shows.
class CountingBuf : public std::stringbuf {
public:
    int writes = 0;
protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        ++writes;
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
        QCOMPARE(buf.writes, 2);
    }
};

QTEST_APPLESS_MAIN(TestConsole)
#include "test_console.moc"
