#pragma once
#include <string>

namespace base_kit {

// Writes one whole line and its line feed to std::cout in a single call and
// flushes, so that a replaced stream buffer sees complete lines.
void console_line(const std::string& line);

}  // namespace base_kit
