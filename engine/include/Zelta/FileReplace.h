#pragma once

// Files the player owns (saves, settings, saved pictures, copies) are never
// rewritten in place. The new content is written beside the file, under a
// name of the engine's own, and moved over it in one step once it is whole
// and on the disk: a crash, a full disk or a writer that gives up leaves the
// old file as it was.

#include <cstddef>
#include <cstdint>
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
    // the system takes as it is). The path is walked now (WalkDiskPath),
    // every link on it followed, its last part too: the file a link at disk
    // names is replaced and the link stays, and a link on the way that
    // another program points elsewhere later changes nothing. The path
    // fixed so is never walked again. The pending file lies beside
    // that file with its permission bits and owner. It starts empty (Begin),
    // as a copy of that file (BeginUpdate; empty when there is none) or with
    // the bytes, permission bits and times of the open file sourceFd, put on
    // the disk (BeginCopy). From the moment it exists it is held open and
    // locked, so no cleanup takes it for a killed writer's leftover, and it
    // is never opened again by name. -1, with nothing made, when the path
    // names something other than a regular file, the walk refuses it (errno
    // tells the system's reason), the user may not write that file, or
    // nothing can be made beside it.
    int Begin(const std::string& disk);
    int BeginUpdate(const std::string& disk);
    int BeginCopy(const std::string& disk, int sourceFd);

    // The file being written until it is published; empty when none is.
    // At the longest paths the system takes, longer than it takes.
    const std::string& PendingPath() const { return m_pending; }
    // The file it replaces, fixed by the last Begin (walked then, absolute);
    // empty before one, and after Discard.
    const std::string& Target() const { return m_target; }

    // Makes sure a pending file is held that no writer was given yet and
    // that still bears its name: the one held is kept when it is such, else
    // it is let go of (removed, unless another program took it under a name
    // of its own, which keeps it as it was) and a new empty one is made
    // beside the file the last Begin fixed. That path is not walked again:
    // a link another program put there since is replaced by the publish, as
    // any file there is, never followed. 0, or -1 when no Begin fixed a
    // path or nothing can be made beside it.
    int Renew();

    // A descriptor of the pending file for the one writer that fills it,
    // open for reading and writing and sharing its lock: the writer owns it
    // and closes it, and the replacement may later point it at a new file
    // (Continue). -1 when nothing is pending or a writer has one already.
    int WriterDescriptor();

    // Sets room aside on the disk for the pending file to hold size bytes,
    // so that writing them there later cannot fail for want of room (a
    // little more may be set aside, and what the file does not fill is
    // given back when it is published). 0, or -1 with the system's reason
    // in errno (ENOSPC, EDQUOT, or EFBIG past the file size the process may
    // write, on every file system) and the file as it was; -1 too when
    // nothing is pending. A file system that cannot set room aside answers
    // 0 within that size: there only the writing tells of a full disk.
    int Reserve(uint64_t size);

    // Moves the pending file, which its writer has put on the disk, over
    // the file it replaces and makes the folder keep the move. Without
    // overwrite an existing file there makes it fail. 0, or -1 with the
    // file untouched (then it is still pending, until Discard). A pending
    // name that no longer names the file held here is never moved.
    //
    // Others may read the file from the moment it takes the path. After a
    // success nothing is pending; the published file stays held, now for
    // reading only, and the writer's descriptor still names it: the writer
    // must not write there before Continue.
    int Publish(bool overwrite = true);
    // True from a successful Publish until Continue, Discard or a new Begin.
    bool Published() const { return m_published; }
    // Lets the writer go on after a Publish without touching what was
    // published: a private copy of it is made beside it, pending as after
    // Begin, and the writer's descriptor names that copy from now on. Made
    // only now, so a writer that publishes and stops never pays for it. 0,
    // or -1 with nothing pending and the writer's descriptor unchanged (the
    // disk is full, say, or the writer closed it and its number now names
    // another open file): the published file stays as it is.
    int Continue();
    // Removes the pending file, also where another program moved it with
    // its folder; the file it was to replace stays as it was. Lets go of
    // whatever is held.
    void Discard();

private:
    int Prepare(const std::string& disk, int sourceFd, bool sourceIsTarget);
    // Removes the pending file this replacement made, where it is now.
    void RemovePending();
    // Gives the held file what the replaced file was (owner, permission
    // bits), as far as the system allows.
    void GiveKept() const;
    void Release();
    // Opens the target's folder again by its path; false when it is gone.
    bool ReopenFolder();

    std::string m_target;
    std::string m_pending;
    // The pending file's name in m_folder, the target's folder held open
    // from Begin to Discard: every step names the file through it, as its
    // whole path may pass what the system takes for one.
    std::string m_pendingName;
    int m_folder = -1;
    // The held file: the pending one, or the published one until Continue.
    int m_fd = -1;
    // What the writer was given (the writer's to close).
    int m_writerFd = -1;
    // The room set aside for the held file.
    uint64_t m_reserved = 0;
    bool m_published = false;
    bool m_keepOwner = false;
    bool m_keepMode = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    unsigned m_mode = 0;
};

// Replaces the file at disk with size bytes, as CFileReplacement does: 0, or
// -1 with the old file kept.
ZELTA_API int ReplaceFileContent(const std::string& disk, const void* bytes, size_t size);

// Every byte of the open file in, up to most of them, put at the same
// offsets in the open file out; neither position moves. False, with the
// system's reason in errno, when the system failed (a full disk).
ZELTA_API bool CopyFileBytes(int in, int out, uint64_t most = UINT64_MAX);

// True when a file name (without its folder) is one the engine gives the
// pending files above: the replaced file's name, cut to fit the system's
// name limit, then ".~", twelve lower-case hexadecimal digits and ".tmp".
ZELTA_API bool IsReplacementName(const std::string& fileName);

// How many folders below the one it is given RemoveLeftoverReplacements
// looks into.
constexpr int kLeftoverSearchDepth = 16;

// The file in a folder given to RecordReplacementFolders that lists where a
// run made pending files. Named as a pending file is, so the game's own
// searches never find it.
constexpr const char kReplacementRecordName[] = "pending-folders.~000000000000.tmp";

// From now on every folder a pending file is made in, wherever it lies (a
// save written through a link to another folder, a folder at any depth), is
// listed in folder's record before the file is made there, once per run.
// The record is held while the run goes on and removed at its orderly end:
// a killed run leaves it for the next start's RemoveLeftoverReplacements.
// Nothing is listed when the record cannot be made (no such folder yet: it
// is made with the first pending file after the folder is), or another run
// holds it.
ZELTA_API void RecordReplacementFolders(const std::string& folder);

// Removes the pending files killed writers left: in every folder the record
// a killed run left in folder lists (that folder alone), and in folder and
// in the folders below it, down to kLeftoverSearchDepth levels. Only
// regular files named as above that no writer holds, nothing else; the
// search below folder follows no link, so it stays inside the tree. The
// record goes too. The number of pending files removed.
ZELTA_API int RemoveLeftoverReplacements(const std::string& folder);

}  // namespace Zelta
