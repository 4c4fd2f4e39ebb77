// The input of a fuzz target as a file that the code under test opens by name: an
// anonymous memory file, named through /proc/PID/fd, so that nothing is left on disk
// however the process ends (a crash or a kill included). The name carries this
// process's pid, not "self": a probe program started by the code under test inherits
// no descriptor and must still open the same file.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The file's name, holding exactly the bytes given; null when it cannot be made.
inline const char *fuzzInputFile(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("kv_fuzz_input", 0);
    static char path[64];
    if (fd < 0)
        return nullptr;
    if (!path[0])
        std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
    if (ftruncate(fd, 0) != 0)
        return nullptr;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            return nullptr;
        done += static_cast<size_t>(n);
    }
    return path;
}
