// The tests' one way to run a piece of a test in a child process (under limits a test
// must not put on itself): the child's answer comes back as a message.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace kvtest {

// Bytes this process has read so far (its rchar), for bounds on the work of a conversion.
inline long long bytesRead()
{
    long long n = 0;
    if (FILE *f = std::fopen("/proc/self/io", "r")) {
        if (std::fscanf(f, "rchar: %lld", &n) != 1)
            n = 0;
        std::fclose(f);
    }
    return n;
}

// Runs body in a forked child and gives back what it returned; empty when the child
// could not be started or ended without an answer (body may _exit on its own).
inline std::string answerOfChild(const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string msg = body();
        _exit(write(fds[1], msg.data(), msg.size()) < 0 ? 3 : 0);
    }
    close(fds[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        msg.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return msg;
}

// A memory figure of this process in KiB (a field of /proc/self/status such as
// "VmRSS" or "VmHWM"); -1 when it cannot be read.
inline long long memoryKb(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

// Starts this process's peak resident size (VmHWM) afresh from its present size, so that
// a child measures its own growth, not what its parent once held. Under AddressSanitizer
// an address space limit cannot bound memory: this peak can.
inline bool resetPeakMemory()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

} // namespace kvtest
