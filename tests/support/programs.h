// The tests' one runner of the independent programs (ffmpeg, ffprobe, sox,
// gst-launch-1.0, /usr/bin/python3, and the shell for pipelines): an argument vector,
// no shell unless asked for, captured output and the exit status.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvtest {

struct ProgramRun {
    bool started = false;
    int status = -1; // exit status; -1 when it did not start or ended by a signal
    std::string out; // standard output, with standard error when merged
    bool ok() const { return started && status == 0; }
};

enum class Stderr { Discard, Merge, Inherit };

// Runs args[0] (found through PATH) with args, feeding it input on standard input.
inline ProgramRun runProgram(const std::vector<std::string> &args, Stderr err = Stderr::Discard,
                             const std::string &input = std::string())
{
    ProgramRun r;
    if (args.empty())
        return r;
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (err == Stderr::Merge)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else if (err == Stderr::Discard)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    r.started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // Write the input and read the output at once, so neither pipe fills up and stalls.
    void (*oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = in[1];
    if (!r.started || input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size();
            if (written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(out[0]);
    signal(SIGPIPE, oldPipe);
    if (r.started) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// A pipeline or redirection through /bin/sh; paths in it need shellQuoted.
inline ProgramRun runShell(const std::string &command, Stderr err = Stderr::Discard)
{
    return runProgram({"/bin/sh", "-c", command}, err);
}

// The path in single quotes for the shell.
inline std::string shellQuoted(const std::string &path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Whether a program can be started: a path that is executable, or a name on PATH.
inline bool haveProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    return runShell("command -v " + shellQuoted(name) + " >/dev/null").ok();
}

} // namespace kvtest

// Skips the test when a program it needs as independent writer or reader is missing.
#define KV_NEED_PROGRAM(name)                                                                                  \
    do {                                                                                                       \
        if (!kvtest::haveProgram(name))                                                                        \
            GTEST_SKIP() << (name) << " is not installed";                                                     \
    } while (0)

namespace kvtest {

// A shell command line's standard output (its standard error goes where the test's goes).
inline std::string run(const std::string &command) { return runShell(command, Stderr::Inherit).out; }

// Whether a shell command line succeeded.
inline bool sh(const std::string &command) { return runShell(command, Stderr::Inherit).ok(); }

} // namespace kvtest
