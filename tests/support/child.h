// The tests' one way to run a piece of a test in a child process (under limits a test
// must not put on itself): the child's answer comes back as a message.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kvtest {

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

} // namespace kvtest
