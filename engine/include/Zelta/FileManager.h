#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Zelta/DateTime.h"
#include "Zelta/IFile.h"
#include "Zelta/Interface.h"

namespace Zelta {

// A kind of archive the file manager can mount (packages are kind 3).
// Paths reach it as the caller gave them.
class IArchive : public IInterface {
public:
    // Mounts the archive file at path; negative on failure.
    virtual int Open(const char* path, const void* key, const int* keyLength) = 0;
    // Unmounts it; negative on failure.
    virtual int Close(const char* path) = 0;
    // Nonzero when path looks like an archive of this kind.
    virtual int IsArchiveName(const char* path) = 0;
    // The entry at path of a mounted archive with one reference for the
    // caller, or null when no mounted archive holds it.
    virtual IFile* OpenFile(const char* path, int plain) = 0;
    // Once per engine frame.
    virtual void Tick() = 0;

protected:
    ~IArchive() = default;
};

// A path on the disk as the system takes it: what a spelling of a disk path
// becomes once the spelling rules (the marks, "file:///", backslashes) were
// applied to it, once. Nothing reads it as a spelling again: a backslash, a
// mark, a * or a ? in it is part of a name, as it is to the system.
class DiskPath {
public:
    DiskPath() = default;
    explicit DiskPath(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }
    friend bool operator==(const DiskPath&, const DiskPath&) = default;

private:
    std::string m_text;
};

// How many links the system follows in one path: it refuses the next
// ("Too many levels of symbolic links").
constexpr int kLinksFollowed = 40;

// What a walk reached: the disk path, or the reason the system gives for
// refusing it (an errno value; the path is empty then).
struct WalkedPath {
    DiskPath path;
    int refusal = 0;
};

// The disk path at disk walked as the system walks it: made absolute, each
// link on the way replaced by what it names before the next part is taken
// (so ".." goes up from where the link leads). A part that is not there is
// a folder still to be made, so ".." after it comes back to where it was,
// and a link that names nothing yet leads to the path it names. With
// followEnd the last part is followed too: where a write through it lands,
// whether or not a file is there yet. Without, it stays (a link is what a
// delete or a move acts on); a slash at the end follows it all the same,
// and stays on the path. Refused where the system refuses, with its reason:
// a part below something that is there and is no folder, more links than
// the system follows, a name too long, a "." or ".." in a folder that may
// not be searched. The check of a path and the act on it both take this
// one walk, so no spelling passes the check and acts elsewhere.
ZELTA_API WalkedPath WalkDiskPath(const DiskPath& disk, bool followEnd);

// Kind under which the package archive is registered.
constexpr int kArchiveKindPackage = 3;

// Opens files by path and does the file-system chores. Paths are UTF-8.
// A path containing "file:///", "<APPDATA>", "<TEMP>" or "<TMP>" names a file
// on disk; every other path names an entry of a mounted package.
class IFileManager : public IInterface {
public:
    virtual int SetByteTable(const unsigned char table[256]) = 0;
    // 0 when an archive kind accepted and opened the file, else -1.
    virtual int Mount(const char* path, const void* key, const int* keyLength) = 0;
    virtual int Unmount(const char* path) = 0;
    virtual int IsMounted(const char* path) = 0;
    // Never null: a failed open gives the shared null file. One reference
    // is added for the caller.
    virtual IFile* Open(const char* path, int reserved, int mode, int compressed) = 0;
    virtual int CreateDirectory(const char* path) = 0;
    virtual int DeleteFile(const char* path) = 0;
    virtual int MoveFile(const char* from, const char* to) = 0;
    // 1 on success, 0 on failure.
    virtual int CopyFile(const char* from, const char* to, const int* failIfExists) = 0;
    // Without a reference added; null when no archive has that kind.
    virtual IArchive* GetArchive(int kind) = 0;
    // Hands address to the desktop's opener: a web address ("http://",
    // "https://") as written, any other spelt once and opened as
    // OpenDiskAddress opens it. 0 when the opener started, -1 for an empty
    // address, one that starts with "-", or an opener that cannot start.
    virtual int OpenURL(const char* address) = 0;
    // 1 found, 0 not found, -1 empty path. A * or ? in the name's last part
    // takes the first match by name; the files the engine writes beside a
    // file it replaces match nothing.
    virtual int GetFileTime(const char* path, DateTime* out) = 0;

    // The same at a disk path taken as it is, nothing in it spelt again.
    // The functions above apply the spelling rules once to what they are
    // given and come here.
    virtual IFile* OpenDiskFile(const DiskPath& path, int mode, int compressed) = 0;
    virtual int CreateDiskDirectory(const DiskPath& path) = 0;
    virtual int DeleteDiskFile(const DiskPath& path) = 0;
    // A move across file systems is a copy: when it, or a copy, could not
    // be written, errno holds the system's reason (ENOSPC on a full disk).
    virtual int MoveDiskFile(const DiskPath& from, const DiskPath& to) = 0;
    virtual int CopyDiskFile(const DiskPath& from, const DiskPath& to, bool failIfExists) = 0;
    // Without a pattern, the file at path; with one, the first entry by
    // name of the folder at path that pattern matches, as WildcardMatches
    // matches (the files the engine writes beside a file it replaces match
    // nothing). 1 found, 0 not.
    virtual int GetDiskFileTime(const DiskPath& path, const char* pattern, DateTime* out) = 0;
    // Hands the file or folder at path to the desktop's opener, nothing in
    // it spelt again. 0 when the opener started, -1 for an empty path or an
    // opener that cannot start.
    virtual int OpenDiskAddress(const DiskPath& path) = 0;

protected:
    ~IFileManager() = default;
};

// True when the text of the link at the disk path at names, as a path, the
// very thing the system reaches through it. Not so for a process's own
// links under /proc (root, cwd, fd) when that process sees other mounts
// than this one (the system goes on in its mounts), nor when the text is no
// path at all (a memory file, a file deleted since it was opened, a pipe, a
// socket): such a link is left to the system, which goes on from what it
// reaches, never replaced by its text.
ZELTA_API bool LinkTextHolds(const std::string& at, const std::string& text);
// The disk path a spelling names: the spelling rules applied once, as
// ExpandPathMacros does.
ZELTA_API DiskPath SpelledDiskPath(const std::string& spelling);
// Expands a path as the file manager does before it touches the disk, in
// one pass over what the script wrote: drops the first "file:///", puts the
// temporary folder for the first "<TEMP>" and the first "<TMP>" and the
// per-user data folder for the first "<APPDATA>", and in the script's own
// text turns backslashes into slashes and collapses runs of slashes. What a
// mark stands for is a name: nothing in it is spelt.
ZELTA_API void ExpandPathMacros(std::string& path);
// A spelling whose last part holds a * or ? the script wrote: the folder it
// names (spelt as SpelledDiskPath spells) and the pattern for that last
// part, in which a backslash comes before each * ? and \ that a mark put
// there, so only the script's own * and ? are wildcards.
struct SpelledPattern {
    DiskPath folder;
    std::string pattern;
};
// Nothing when the last part holds no wildcard of the script's.
ZELTA_API std::optional<SpelledPattern> SpelledWildcard(const std::string& spelling);
// True when name matches pattern: * stands for any run of bytes, ? for any
// one, letters match either case, and a backslash makes the character after
// it stand for itself. Every other character, a [ included, is itself.
ZELTA_API bool WildcardMatches(const std::string& pattern, const std::string& name);
// True when the file manager takes path to the disk: it carries "file:///",
// "<APPDATA>", "<TEMP>" or "<TMP>". Every other path names a package entry.
ZELTA_API bool IsDiskPath(const std::string& path);
// The file the descriptor fd already has open, as IFileManager::Open gives
// a file on disk (compressed: the container over it), without opening
// anything by name; name is what the file answers to GetFileName. fd is the
// file's from now on, closed on failure too. Null on failure.
ZELTA_API IFile* OpenFileDescriptor(int fd, const char* name, int mode, int compressed);
// When the file the descriptor fd has open was last written, as GetFileTime
// tells it of a path: 1, or 0 when the system cannot tell.
ZELTA_API int GetDescriptorTime(int fd, DateTime* out);

}  // namespace Zelta
