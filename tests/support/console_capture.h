#pragma once
// Collects the console lines that the code under test prints while it lives.
#include <QRegExp>
#include <QString>
#include <QStringList>

#include "base_kit/console.h"

#include <iostream>
#include <sstream>
#include <string>

namespace test_support {

class ConsoleCapture {
public:
    ConsoleCapture() = default;
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    QStringList lines() const { return QString::fromStdString(buffer_.str()).split('\n', Qt::SkipEmptyParts); }
    // The lines that begin with prefix, in order.
    QStringList starting(const QString& prefix) const { return lines().filter(QRegExp("^" + QRegExp::escape(prefix))); }
    // Position of the first line beginning with prefix at or after from; -1 if none.
    int index_of(const QString& prefix, int from = 0) const
    {
        const QStringList all = lines();
        for (int i = from; i < all.size(); ++i)
            if (all[i].startsWith(prefix))
                return i;
        return -1;
    }
    // How many printed lines are exactly line.
    int count(const std::string& line) const
    {
        const std::string all = "\n" + buffer_.str();
        const std::string needle = "\n" + line + "\n";
        int n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }
    void clear() { buffer_.str(std::string()); }

private:
    std::ostringstream buffer_;
    base_kit::ConsoleCapture capture_{*buffer_.rdbuf()};
};

}  // namespace test_support
