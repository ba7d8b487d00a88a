#pragma once
// Runs a program as a child with extra environment and a cap on the size of
// any file it writes, and reports its exit, what it printed and the peak
// resident memory of that child alone (from wait4), so that a test can hold a
// whole program to a memory bound.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace measured_process {

struct Outcome {
    int exit_code = -1;  // -1 unless it exited
    int signal = 0;      // what ended it otherwise
    std::string output;  // standard output and error, interleaved
    std::uint64_t peak_resident = 0;
    double seconds = 0;
};

inline Outcome run(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env,
                   std::uint64_t file_size_cap) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> texts;
    for (char** e = environ; *e; ++e) texts.emplace_back(*e);
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    int channel[2];
    Outcome out;
    if (pipe(channel) != 0) return out;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return out;
    if (pid == 0) {
        dup2(channel[1], 1);
        dup2(channel[1], 2);
        close(channel[0]);
        close(channel[1]);
        const rlimit cap{file_size_cap, file_size_cap};
        setrlimit(RLIMIT_FSIZE, &cap);
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(channel[1]);
    char piece[4096];
    for (ssize_t n; (n = read(channel[0], piece, sizeof piece)) > 0;) out.output.append(piece, std::size_t(n));
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    out.peak_resident = std::uint64_t(usage.ru_maxrss) * 1024;
    return out;
}

}  // namespace measured_process
