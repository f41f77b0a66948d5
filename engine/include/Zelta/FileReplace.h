#pragma once

// Files the player owns (saves, settings, saved pictures, copies) are never
// rewritten in place. The new content is written beside the file, under a
// name of the engine's own, and moved over it in one step once it is whole
// and on the disk: a crash, a full disk or a writer that gives up leaves the
// old file as it was.

#include <cstddef>
#include <string>

#include "Zelta/Export.h"

namespace Zelta {

class ZELTA_API CFileReplacement {
public:
    CFileReplacement() = default;
    // A pending file never published is removed.
    ~CFileReplacement() { Discard(); }
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Makes the pending file that is to replace the file at disk (a path
    // the system takes as it is). A link at disk is followed: the file it
    // names is replaced and the link stays. The pending file lies beside
    // that file with its permission bits and owner. It starts empty (Begin),
    // as a copy of that file (BeginUpdate; empty when there is none) or with
    // the bytes, permission bits and times of the open file sourceFd, put on
    // the disk (BeginCopy). -1, with nothing made, when the path names
    // something other than a regular file, the user may not write that file,
    // or nothing can be made beside it.
    int Begin(const std::string& disk);
    int BeginUpdate(const std::string& disk);
    int BeginCopy(const std::string& disk, int sourceFd);

    // The file being written until it is published; empty when none is.
    const std::string& PendingPath() const { return m_pending; }

    // Moves the pending file, which its writer has put on the disk, over
    // the file it replaces and makes the folder keep the move. Without
    // overwrite an existing file there makes it fail. 0, or -1 with the
    // file untouched; either way nothing is pending afterwards except on
    // failure, where Discard still removes it.
    int Publish(bool overwrite = true);
    // Publishes what the pending file holds now, as a copy put on the disk
    // first; the pending file stays for its writer to go on with. 0, or -1
    // with the file untouched.
    int PublishCopy();
    // Removes the pending file; the file it was to replace stays as it was.
    void Discard();

private:
    int Prepare(const std::string& disk, int sourceFd, bool sourceIsTarget);
    // Gives the open file fd what the replaced file was (owner, permission
    // bits), as far as the system allows.
    void GiveKept(int fd) const;

    std::string m_target;
    std::string m_pending;
    bool m_keepOwner = false;
    bool m_keepMode = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    unsigned m_mode = 0;
};

// Replaces the file at disk with size bytes, as CFileReplacement does: 0, or
// -1 with the old file kept.
ZELTA_API int ReplaceFileContent(const std::string& disk, const void* bytes, size_t size);

// True when a file name (without its folder) is one the engine gives the
// pending files above: the replaced file's name, cut to fit the system's
// name limit, then ".~", twelve lower-case hexadecimal digits and ".tmp".
ZELTA_API bool IsReplacementName(const std::string& fileName);

// Removes the pending files a killed writer left in folder (regular files
// named as above that no writer holds; nothing else, and no subfolder).
// The number removed.
ZELTA_API int RemoveLeftoverReplacements(const std::string& folder);

}  // namespace Zelta
