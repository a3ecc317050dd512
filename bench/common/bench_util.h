#pragma once
// Small helpers the benchmark programs share.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Best wall-clock time of `runs` runs, each after prepare(); -1 when a step fails.
inline double BestSeconds(int runs, const std::function<bool()>& prepare, const std::function<bool()>& run) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (!prepare()) return -1;
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// Runs a program with its arguments (no shell) and waits; true when it exited with 0.
inline bool Spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench
