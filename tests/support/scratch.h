// The tests' one scratch folder: made fresh under the test temp folder, removed with
// everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kvtest {

// A name with a blank and a non-ASCII letter, for tests where the path must survive
// quoting and narrow conversions.
inline const char kAwkwardName[] = "d\xc3\xa9j\xc3\xa0 vu";

class ScratchDir {
public:
    // prefix names the folder; awkward adds a subfolder named kAwkwardName and works in it.
    explicit ScratchDir(const std::string &prefix = "kv", bool awkward = false)
    {
        std::string pattern = testing::TempDir() + prefix + "_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
            return;
        }
        root_ = buf.data();
        path_ = root_;
        if (awkward) {
            path_ = root_ + "/" + kAwkwardName;
            std::error_code ec;
            std::filesystem::create_directory(path_, ec);
            if (ec)
                ADD_FAILURE() << "cannot make " << path_;
        }
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string root_, path_;
};

} // namespace kvtest
