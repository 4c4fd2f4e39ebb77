#include "engine/output_file.h"

#include "common/logger.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

const char *const CVT_PARTIAL_SUFFIX = ".kelvore-partial";

namespace {

const size_t kRandomChars = 6;

// A link's own file is the one a conversion replaces, as writing through the link did.
std::string Resolve(const std::string &output)
{
    struct stat st{};
    if (lstat(output.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return output;
    char *real = realpath(output.c_str(), nullptr);
    if (real == nullptr)
        return output;
    const std::string resolved = real;
    std::free(real);
    return resolved;
}

// The folder part of a path with its separator ("" for a bare name), and the name.
size_t NameStart(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

size_t PartialNameLength(const std::string &target)
{
    return 1 + (target.size() - NameStart(target)) + 1 + kRandomChars + std::strlen(CVT_PARTIAL_SUFFIX);
}

bool Fits(const std::string &target)
{
    const size_t start = NameStart(target);
    const std::string folder = start == 0 ? "." : target.substr(0, start);
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    const size_t length = PartialNameLength(target);
    return length <= static_cast<size_t>(nameMax) && start + length < PATH_MAX;
}

// ".NAME.XXXXXX.kelvore-partial" beside target: hidden, and no name a user gives.
std::string NewName(const std::string &target)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> fallback{0};
    unsigned char bytes[kRandomChars];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) ^ (static_cast<unsigned long>(getpid()) << 16) ^
                             (fallback.fetch_add(1) * 2654435761u);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005ul + 1442695040888963407ul;
            b ^= static_cast<unsigned char>(seed >> 33);
        }
    }
    const size_t start = NameStart(target);
    std::string name = target.substr(0, start) + "." + target.substr(start) + ".";
    for (unsigned char b : bytes)
        name += kChars[b % (sizeof kChars - 1)];
    return name + CVT_PARTIAL_SUFFIX;
}

// A terminal's Ctrl+C, a logout or a shutdown ends the program through its default
// action: first the new file goes, then the signal ends the process as it would have.
// Only unlink and raise here, both safe in a signal handler.
const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
char gPartial[PATH_MAX];
std::atomic<int> gArmed{0};

void RemovePartialAndEnd(int sig)
{
    if (gArmed.load() != 0)
        unlink(gPartial);
    raise(sig); // the default action again (SA_RESETHAND)
}

// Only where the program left the default action: a handler of its own stays.
void Arm(const std::string &partial)
{
    std::memcpy(gPartial, partial.c_str(), partial.size() + 1);
    gArmed.store(1);
    for (int sig : kEndSignals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction ours{};
        ours.sa_handler = RemovePartialAndEnd;
        ours.sa_flags = SA_RESETHAND;
        sigemptyset(&ours.sa_mask);
        sigaction(sig, &ours, nullptr);
    }
}

void Disarm()
{
    gArmed.store(0);
    for (int sig : kEndSignals) {
        struct sigaction now{};
        if (sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
            now.sa_handler == RemovePartialAndEnd)
            signal(sig, SIG_DFL);
    }
}

} // namespace

bool CVT_outputFits(const std::string &output) { return Fits(Resolve(output)); }

bool CVT_outputBegin(CVT_OutputFile *file, const std::string &output, mode_t createMode)
{
    *file = CVT_OutputFile();
    file->target = Resolve(output);
    if (!Fits(file->target)) {
        LOG_print(LVL_ERR, "**no room for a new file beside %s", file->target.c_str());
        return false;
    }
    struct stat st{};
    if (stat(file->target.c_str(), &st) == 0) {
        // A folder, a device or a pipe holds no bytes to lose, and a rename would
        // replace the node itself: the converter opens it as it is.
        if (!S_ISREG(st.st_mode)) {
            file->writePath = output;
            return true;
        }
        file->replaces = true;
        file->mode = st.st_mode & 0777;
        file->owner = st.st_uid;
        file->group = st.st_gid;
        // A file the user may not write stays: the converter gets a name that never
        // opens for writing (a folder's, by its trailing separator) and fails where it
        // would have failed to open the output.
        if (faccessat(AT_FDCWD, file->target.c_str(), W_OK, AT_EACCESS) != 0) {
            LOG_print(LVL_ERR, "**%s is write-protected", file->target.c_str());
            file->writePath = NewName(file->target) + "/";
            return true;
        }
        // The file to be replaced gives its cached pages back now rather than at the
        // rename, so that the new file's pages are those: on a virtual machine a page
        // the system has not used yet costs more than writing it (a 105 MB WAV: 160 ms
        // of writes against 15 ms). Its bytes on the disk stay as they are.
        const int old = open(file->target.c_str(), O_RDONLY | O_CLOEXEC);
        if (old >= 0) {
            posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED);
            close(old);
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        file->writePath = NewName(file->target);
        const int fd = open(file->writePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd >= 0) {
            close(fd);
            file->partial = file->writePath;
            Arm(file->partial);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    // The folder takes no new file: the converter's own open fails the same way and
    // gives its text at its own step. Should it succeed after all, the file is ours.
    if (errno != EEXIST)
        file->partial = file->writePath;
    return true;
}

bool CVT_outputCommit(CVT_OutputFile *file)
{
    if (file->partial.empty())
        return true;
    const int fd = open(file->partial.c_str(), O_RDONLY | O_CLOEXEC);
    bool flushed = fd >= 0 && fsync(fd) == 0;
    if (flushed && file->replaces) {
        if ((file->owner != geteuid() || file->group != getegid()) && fchown(fd, file->owner, file->group) != 0)
            LOG_print(LVL_WRN, "could not keep the owner of %s", file->target.c_str());
        if (fchmod(fd, file->mode) != 0)
            LOG_print(LVL_WRN, "could not keep the mode of %s", file->target.c_str());
    }
    if (fd >= 0)
        close(fd);
    if (!flushed || rename(file->partial.c_str(), file->target.c_str()) != 0) {
        LOG_print(LVL_ERR, "**could not put %s in place: %s", file->target.c_str(), std::strerror(errno));
        CVT_outputDiscard(file);
        return false;
    }
    Disarm();
    file->partial.clear();
    // The rename itself must reach the disk: the folder is flushed too.
    const size_t start = NameStart(file->target);
    const std::string folder = start == 0 ? "." : file->target.substr(0, start);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0)
        LOG_print(LVL_WRN, "could not flush the folder of %s", file->target.c_str());
    if (dir >= 0)
        close(dir);
    return true;
}

void CVT_outputDiscard(CVT_OutputFile *file)
{
    if (file->partial.empty())
        return;
    if (unlink(file->partial.c_str()) != 0 && errno != ENOENT)
        LOG_print(LVL_ERR, "**could not remove %s", file->partial.c_str());
    Disarm();
    file->partial.clear();
}
