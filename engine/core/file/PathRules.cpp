#include "core/file/PathRules.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Zelta/FileManager.h"
#include "Zelta/TextCodec.h"

namespace Zelta {
namespace FilePaths {

namespace {

const char* const kMarkers[] = {"file:///", "<APPDATA>", "<TEMP>", "<TMP>"};

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

void ReplaceFirst(std::string& text, const std::string& what, const std::string& with)
{
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool IsPlainPath(const std::string& path)
{
    for (const char* marker : kMarkers) {
        if (path.find(marker) != std::string::npos) return false;
    }
    return true;
}

std::string TempFolder()
{
    std::string folder = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') folder = tmp;
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string AppDataFolder()
{
    std::string folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        folder = data;
    } else {
        folder = HomeFolder() + "/.local/share";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void ExpandPath(std::string& path)
{
    ReplaceFirst(path, "file:///", "");
    if (path.find("<TEMP>") != std::string::npos || path.find("<TMP>") != std::string::npos) {
        std::string temp = TempFolder();
        ReplaceFirst(path, "<TEMP>", temp);
        ReplaceFirst(path, "<TMP>", temp);
    }
    if (path.find("<APPDATA>") != std::string::npos) ReplaceFirst(path, "<APPDATA>", AppDataFolder());

    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    path = std::move(out);
}

void ExpandPath(std::wstring& path)
{
    std::string utf8;
    Utf16ToUtf8(path, utf8);
    ExpandPath(utf8);
    Utf8ToUtf16(utf8, path);
}

int CreateDirectoryTree(const std::string& disk)
{
    if (disk.empty()) return -1;
    std::filesystem::path target(disk);
    std::error_code error;
    if (target.is_relative()) {
        std::filesystem::path cwd = std::filesystem::current_path(error);
        if (error) return -1;
        target = cwd / target;
    }
    target = target.lexically_normal();

    // Walk down from the root, making each missing level.
    std::filesystem::path level;
    for (const auto& part : target) {
        level /= part;
        if (part.empty() || part == "/") continue;
        const std::string text = level.string();
        if (mkdir(text.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(text))) return -1;
    }
    return IsDirectory(target.string()) ? 0 : -1;
}

}  // namespace FilePaths
}  // namespace Zelta

namespace Zelta {

void ExpandPathMacros(std::string& path)
{
    FilePaths::ExpandPath(path);
}

DiskPath SpelledDiskPath(const std::string& spelling)
{
    std::string disk = spelling;
    FilePaths::ExpandPath(disk);
    return DiskPath(std::move(disk));
}

bool LinkTextHolds(const std::string& at, const std::string& text)
{
    const std::string procs = "/proc/";
    if (at.compare(0, procs.size(), procs) != 0) return true;
    // /proc/self itself names a process's folder by its number.
    const size_t end = at.find('/', procs.size());
    if (end == std::string::npos) return true;
    const std::string process = at.substr(procs.size(), end - procs.size());
    const bool own = process == "self" || process == "thread-self";
    if (!own && (process.empty() || process.find_first_not_of("0123456789") != std::string::npos)) return true;
    const auto mounts = [](const std::string& of) {
        char name[64];
        const ssize_t n = readlink((of + "/ns/mnt").c_str(), name, sizeof name);
        return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
    };
    if (!own) {
        const std::string theirs = mounts(procs + process);
        if (theirs.empty() || theirs != mounts("/proc/self")) return false;
    }
    struct stat reached, named;
    return !text.empty() && text[0] == '/' && stat(at.c_str(), &reached) == 0 && stat(text.c_str(), &named) == 0 &&
           reached.st_dev == named.st_dev && reached.st_ino == named.st_ino;
}

bool IsDiskPath(const std::string& path)
{
    return !FilePaths::IsPlainPath(path);
}

}  // namespace Zelta
