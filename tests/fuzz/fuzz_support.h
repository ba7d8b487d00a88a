#pragma once
// What the harnesses share: a private scratch folder that is also the
// process's temporary folder, quiet standard output, and input written to a
// file there.
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// The scratch folder, made on first use; TMPDIR points to it, so that
// anything "temporary" lands there. (Not the working folder: libFuzzer keeps
// its corpus paths relative to it.)
inline const std::string& scratch() {
    static const std::string* const path = [] {
        auto* base = new std::string(QDir::tempPath().toStdString() + "/velk_fuzz_XXXXXX");
        if (!mkdtemp(base->data())) std::abort();
        setenv("TMPDIR", base->c_str(), 1);
        // The readers report on standard output; libFuzzer speaks on standard error.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        std::atexit([] { QDir(QString::fromStdString(*path)).removeRecursively(); });
        return base;
    }();
    return *path;
}

// A broken property: named on standard error, then the abort libFuzzer reports.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch() + "/" + name;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

// Entries of a folder other than . and .., hidden ones included.
inline QStringList entries_of(const std::string& folder) {
    return QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                          QDir::NoDotAndDotDot);
}

}  // namespace fuzz
