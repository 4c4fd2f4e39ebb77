// A small file system that ignores letter case, mounted for one test as a camera's
// FAT stick would be: the kernel's vfat when it has one, else FAT or exFAT through FUSE.
#pragma once

#include "tests/support/programs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvpaths {

namespace fs = std::filesystem;

inline std::string Quoted(const fs::path &p) { return "'" + p.string() + "'"; }

inline bool Run(const std::string &command) { return kvtest::sh(command + " >/dev/null 2>&1"); }

class CaseBlindStick {
public:
    // Mounts a fresh image below work; false (with why()) when this machine cannot.
    bool Mount(const fs::path &work)
    {
        if (geteuid() != 0) {
            reason = "needs root to mount";
            return false;
        }
        fs::create_directories(work);
        const fs::path image = work / "stick.img";
        at = work / "stick \xc3\xa9";
        fs::create_directories(at);
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 8 << 20);
        if (Run("mkfs.vfat " + Quoted(image))) {
            if (Run("mount -o loop,utf8 " + Quoted(image) + " " + Quoted(at)))
                return Mounted("vfat");
            if (Run("fusefat -o rw+ " + Quoted(image) + " " + Quoted(at)))
                return Mounted("FAT through FUSE");
        }
        if (Run("mkfs.exfat " + Quoted(image))) {
            const std::string loop = kvtest::runProgram({"losetup", "-f", "--show", image.string()}).out;
            loopDevice = loop.substr(0, loop.find('\n'));
            if (!loopDevice.empty() && Run("mount.exfat-fuse " + loopDevice + " " + Quoted(at)))
                return Mounted("exFAT through FUSE");
        }
        reason = "no FAT or exFAT file system can be mounted here (mkfs.vfat, fusefat, mount.exfat-fuse)";
        return false;
    }

    ~CaseBlindStick()
    {
        if (mounted)
            Run("umount " + Quoted(at));
        if (!loopDevice.empty())
            Run("losetup -d " + loopDevice);
    }

    const fs::path &Root() const { return at; }
    const std::string &Why() const { return reason; }

private:
    bool Mounted(const char *kind)
    {
        mounted = true;
        reason = kind;
        return true;
    }

    fs::path at;
    std::string reason;
    std::string loopDevice;
    bool mounted = false;
};

} // namespace kvpaths
