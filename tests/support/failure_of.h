#pragma once
// What a call threw, as its text, or "(no failure)".
#include <exception>
#include <functional>
#include <string>

inline std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}
