#pragma once
#include <stdexcept>
#include <string>

namespace base_kit {

// what() is the exact UTF-8 text that callers show or print.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// A failure reported by or about the database server.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// A value of the wrong form (bad input, malformed document).
class ValueError : public Error {
public:
    using Error::Error;
};

// A value of the wrong kind (an array where an object is required, ...).
class TypeError : public Error {
public:
    using Error::Error;
};

// A file that is missing or cannot be read or written.
class FileError : public Error {
public:
    using Error::Error;
};

// An operation that ran out of time.
class TimeoutError : public Error {
public:
    using Error::Error;
};

}  // namespace base_kit
