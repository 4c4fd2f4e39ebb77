#include "common/file_names.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cstdlib>
#include <memory>
#include <vector>

wxMBConv &PathConversion()
{
    // Bytes that are no UTF-8 become private-use characters and back the same bytes.
    static wxMBConvUTF8 conversion(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conversion;
}

std::string PathBytes(const wxString &path)
{
    const wxScopedCharBuffer bytes = path.mb_str(PathConversion());
    return std::string(bytes.data(), bytes.length());
}

wxString PathText(const std::string &bytes) { return wxString(bytes.data(), PathConversion(), bytes.size()); }

bool IsRegularFile(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Letter case folded the way FAT and exFAT compare names: by character, not by the
// process locale (which is "C" here and knows no "É").
wxString Folded(const std::string &name)
{
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    wxString folded;
    for (wxUniChar c : PathText(name)) {
        wint_t w = static_cast<wint_t>(c.GetValue());
        if (unicode != nullptr)
            w = towupper_l(w, unicode);
        else if (w >= 'a' && w <= 'z')
            w = w - 'a' + 'A';
        folded += wxUniChar(static_cast<wxUint32>(w));
    }
    return folded;
}

// The name as the folder lists it: the entry of that exact spelling, else the only one
// equal to it but for letter case.
std::string ListedName(const std::string &folder, const std::string &name)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return name;
    const wxString wanted = Folded(name);
    std::vector<std::string> alike;
    while (const dirent *e = readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (entry == name)
            return name;
        if (Folded(entry) == wanted)
            alike.push_back(entry);
    }
    return alike.size() == 1 ? alike.front() : name;
}

// The path as the folders store it: links, "." and ".." resolved, each name spelled as
// listed. Empty when the file does not exist.
std::string StoredPath(const std::string &path)
{
    std::unique_ptr<char, void (*)(void *)> real(realpath(path.c_str(), nullptr), std::free);
    if (!real)
        return {};
    const std::string resolved = real.get();
    std::string stored;
    size_t start = 1; // after the leading "/"
    while (start <= resolved.size()) {
        size_t end = resolved.find('/', start);
        if (end == std::string::npos)
            end = resolved.size();
        const std::string name = resolved.substr(start, end - start);
        if (!name.empty())
            stored += "/" + ListedName(stored.empty() ? "/" : stored, name);
        start = end + 1;
    }
    return stored.empty() ? "/" : stored;
}

} // namespace

bool IsSameFile(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // Some file systems (FAT and exFAT through FUSE among them) give each spelling of a
    // name its own inode number; one file still has one size, time and entry.
    if (sa.st_dev != sb.st_dev || sa.st_size != sb.st_size || sa.st_mode != sb.st_mode ||
        sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
        return false;
    const std::string stored = StoredPath(a);
    return !stored.empty() && stored == StoredPath(b);
}
