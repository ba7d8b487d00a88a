#pragma once
// Runs a call in a forked child with a capped address space and reports what
// it returned or threw and how far its resident memory grew, so that a test
// can prove that outside input cannot make a reader allocate at will.
#include <sys/resource.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "under_asan.h"

namespace bounded_child {

// What a call touches under AddressSanitizer for each byte it touches
// without: redzones around every block, their shadow, and freed blocks held
// in quarantine (the JSON reader measured below 1.5).
#ifdef VELK_UNDER_ASAN
inline constexpr std::uint64_t kGrowthScale = 2;
#else
inline constexpr std::uint64_t kGrowthScale = 1;
#endif

struct Outcome {
    bool exited = false;       // the child ended by itself
    std::string text;          // what the call returned, or what it threw
    std::uint64_t growth = 0;  // peak resident bytes above those at the start
};

inline std::uint64_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

inline std::uint64_t mapped_bytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The child may map `allowance` bytes more than it had when it started
// (without a cap under AddressSanitizer, whose shadow needs the space; the
// growth then still shows what it touched).
inline Outcome run(const std::function<std::string()>& call, std::uint64_t allowance) {
    int channel[2];
    if (pipe(channel) != 0) return {false, "pipe failed", 0};
    std::fflush(nullptr);
    // Freed memory the parent still holds would be the child's to reuse
    // without growing: its growth would hide what the call takes.
    malloc_trim(0);
    const pid_t pid = fork();
    if (pid < 0) return {false, "fork failed", 0};
    if (pid == 0) {
        close(channel[0]);
        const std::uint64_t start = peak_resident_bytes();
#ifndef VELK_UNDER_ASAN
        const rlimit cap{mapped_bytes() + allowance, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &cap);
#else
        (void)allowance;
#endif
        std::string text;
        try {
            text = call();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "(unknown exception)";
        }
        const std::uint64_t peak = peak_resident_bytes();
        const std::uint64_t growth = peak > start ? peak - start : 0;
        const std::string message = std::to_string(growth) + "\n" + text;
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t n = write(channel[1], message.data() + done, message.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string message;
    char piece[4096];
    for (ssize_t n; (n = read(channel[0], piece, sizeof piece)) > 0;) message.append(piece, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome out;
    out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t newline = message.find('\n');
    if (newline == std::string::npos) {
        out.text = "(child ended without a report)";
        return out;
    }
    out.growth = std::stoull(message.substr(0, newline));
    out.text = message.substr(newline + 1);
    return out;
}

}  // namespace bounded_child
