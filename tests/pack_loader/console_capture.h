/*
 * Hands an in-memory stream to base_kit::ConsoleCapture while the object lives, and reads back
 * what it holds: whole, as lines, or tested for one exact line.
 */
#pragma once
// Collects the console lines printed while it lives.
#include "base_kit/console.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

class ConsoleCapture {
public:
    std::string text() const { return buffer_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool has_line(const std::string& line) const {
        for (const std::string& l : lines())
            if (l == line) return true;
        return false;
    }

private:
    std::ostringstream buffer_;
    // Declared after buffer_, so the stream is built first and destroyed last.
    base_kit::ConsoleCapture capture_{*buffer_.rdbuf()};
};
