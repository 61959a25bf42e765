#pragma once
// Runs one piece of work in a forked child, so the peak memory the kernel
// reports is that work's alone and not what earlier runs left in the heap.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace vantorelle::bench {

struct ChildMeasure {
    double seconds = 0;
    double peak_mb = 0;
    std::uint64_t count = 0;
};

// `work` returns a count (records, games…) that comes back with the time.
template <class Work>
ChildMeasure measure_in_child(Work&& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t count = work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string answer = fmt::format("{} {}", seconds, count);
        (void)!::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char text[128] = {};
    (void)!::read(pipe_fds[0], text, sizeof text - 1);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildMeasure m;
    std::sscanf(text, "%lf %lu", &m.seconds, &m.count);
    m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

}  // namespace vantorelle::bench
