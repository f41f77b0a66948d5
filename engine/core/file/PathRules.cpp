#include "core/file/PathRules.h"

#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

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

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// A spelling expanded: the first of each mark that the script wrote is
// replaced by what it stands for, in one pass over the script's text, and
// the spelling rules (a backslash is a slash, a run of slashes one) apply
// to that text alone. What a mark stands for is a name, as it is to the
// system: nothing in it is read as a mark or spelt again. With written,
// each byte of the answer is told apart: true where the script wrote it.
std::string Expand(const std::string& spelling, std::vector<bool>* written)
{
    struct Found {
        size_t at;
        size_t length;
        std::string with;
    };
    std::vector<Found> found;
    for (const char* marker : kMarkers) {
        const std::string mark = marker;
        const size_t at = spelling.find(mark);
        if (at == std::string::npos) continue;
        // Marks never overlap: a '<' or '>' stands only at a mark's ends, and
        // "file:///" holds neither.
        found.push_back({at, mark.size(),
                         mark == "file:///" ? std::string() : mark == "<APPDATA>" ? AppDataFolder() : TempFolder()});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    std::string out;
    out.reserve(spelling.size());
    const auto put = [&](char c, bool byScript) {
        out.push_back(c);
        if (written) written->push_back(byScript);
    };
    const auto putWritten = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const char c = spelling[i] == '\\' ? '/' : spelling[i];
            if (c == '/' && !out.empty() && out.back() == '/') continue;
            put(c, true);
        }
    };
    size_t done = 0;
    for (const Found& mark : found) {
        putWritten(done, mark.at);
        size_t from = 0;
        // Where a folder meets a slash the two count as one.
        if (!out.empty() && out.back() == '/')
            while (from < mark.with.size() && mark.with[from] == '/') ++from;
        for (size_t i = from; i < mark.with.size(); ++i) put(mark.with[i], false);
        done = mark.at + mark.length;
    }
    putWritten(done, spelling.size());
    return out;
}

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

void ExpandPath(std::string& path) { path = Expand(path, nullptr); }

void ExpandPath(std::wstring& path)
{
    std::string utf8;
    Utf16ToUtf8(path, utf8);
    ExpandPath(utf8);
    Utf8ToUtf16(utf8, path);
}

int CreateDirectoryTree(const std::string& disk)
{
    // Walked as the system walks it (a ".." after a link goes up from where
    // the link leads), not read as text.
    const WalkedPath walked = WalkDiskPath(DiskPath(disk), true);
    if (disk.empty() || walked.refusal) return -1;
    const std::filesystem::path target(walked.path.Text());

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

std::optional<SpelledPattern> SpelledWildcard(const std::string& spelling)
{
    std::vector<bool> written;
    const std::string text = FilePaths::Expand(spelling, &written);
    const size_t slash = text.rfind('/');
    const size_t last = slash == std::string::npos ? 0 : slash + 1;
    std::string pattern;
    bool wildcard = false;
    for (size_t i = last; i < text.size(); ++i) {
        const char c = text[i];
        if (!written[i] && (c == '*' || c == '?' || c == '\\')) {
            pattern.push_back('\\');
        } else if (c == '*' || c == '?') {
            wildcard = true;
        }
        pattern.push_back(c);
    }
    if (!wildcard) return std::nullopt;
    return SpelledPattern{DiskPath(slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash)),
                          std::move(pattern)};
}

bool WildcardMatches(const std::string& pattern, const std::string& name)
{
    // The system's matcher, with its character sets taken away: a [ is
    // itself, as every character but * and ? is.
    std::string quoted;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            quoted += pattern.substr(i++, 2);
        } else if (pattern[i] == '[' || pattern[i] == '\\') {
            quoted += '\\';
            quoted += pattern[i];
        } else {
            quoted += pattern[i];
        }
    }
    return fnmatch(quoted.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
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

WalkedPath WalkDiskPath(const DiskPath& disk, bool followEnd)
{
    const std::string& spelled = disk.Text();
    if (spelled.empty()) return {};
    std::deque<std::string> ahead;
    // A slash at the end asks for a folder: an empty part stands for that
    // ask, which, unlike a "." the path holds, looks nothing up inside it.
    const auto putAhead = [&ahead](const std::string& text) {
        std::vector<std::string> parts;
        for (size_t start = 0; start <= text.size();) {
            size_t slash = text.find('/', start);
            if (slash == std::string::npos) slash = text.size();
            std::string part = text.substr(start, slash - start);
            if (!part.empty()) parts.push_back(std::move(part));
            start = slash + 1;
        }
        if (!parts.empty() && text.back() == '/') parts.emplace_back();
        ahead.insert(ahead.begin(), parts.begin(), parts.end());
    };
    putAhead(spelled);
    if (spelled[0] != '/') {
        char* current = getcwd(nullptr, 0);
        if (!current) return {{}, errno};
        putAhead(current);
        std::free(current);
    }
    std::vector<std::string> walked;
    // How many of the walked parts are on the disk: below one that is not,
    // none is. folder: the last of them is a folder.
    size_t there = 0;
    bool folder = true;
    const auto joined = [&walked] {
        std::string path;
        for (const std::string& part : walked) path += "/" + part;
        return path.empty() ? std::string("/") : path;
    };
    for (int links = 0; !ahead.empty();) {
        std::string part = std::move(ahead.front());
        ahead.pop_front();
        if (there == walked.size() && !folder) return {{}, ENOTDIR};
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            // Looked up in the folder, as any name is: one that may not be
            // searched refuses it. The walked path holds no link, so the
            // system answers for this very folder.
            struct stat info;
            if (there == walked.size() && lstat((joined() + "/" + part).c_str(), &info) != 0) return {{}, errno};
            if (part == ".") continue;
            if (!walked.empty()) walked.pop_back();
            there = std::min(there, walked.size());
            folder = true;
            continue;
        }
        const bool end = ahead.empty();
        walked.push_back(std::move(part));
        if (there + 1 != walked.size()) continue;
        const std::string at = joined();
        struct stat info;
        if (lstat(at.c_str(), &info) != 0) {
            if (errno != ENOENT) return {{}, errno};
            continue;
        }
        ++there;
        folder = S_ISDIR(info.st_mode);
        if (!S_ISLNK(info.st_mode) || (end && !followEnd)) continue;
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {{}, n < 0 ? errno : ENAMETOOLONG};
        const std::string text(target, static_cast<size_t>(n));
        if (!LinkTextHolds(at, text)) {
            // The system goes on from what the link reaches.
            if (stat(at.c_str(), &info) != 0) return {{}, errno};
            folder = S_ISDIR(info.st_mode);
            continue;
        }
        if (++links > kLinksFollowed) return {{}, ELOOP};
        walked.pop_back();
        --there;
        if (text[0] == '/') {
            walked.clear();
            there = 0;
        }
        folder = true;
        putAhead(text);
    }
    std::string path = joined();
    if (spelled.back() == '/' && path.back() != '/') path += '/';
    return {DiskPath(std::move(path)), 0};
}

bool IsDiskPath(const std::string& path)
{
    return !FilePaths::IsPlainPath(path);
}

}  // namespace Zelta
