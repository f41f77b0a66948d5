#pragma once

// The stream every object saves its state into and the game program reads
// its own files through, and the formats all saving classes share: words,
// strings, random-generator state, save blocks and tagged fields.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Zelta {
class IFile;
class CFile;
class CRandom;
class IFileManager;
class DiskPath;
struct DateTime;
}  // namespace Zelta

namespace Ostrel {

class SaveBlockReader;
// What one file at a path holds while objects write it (File.cpp).
struct PendingContent;

// The program's one save clock: every write that reaches a save's stream,
// and every opening for writing or update, takes a fresh stamp from it. Set
// once by the script host (the VM's clock); 0 stamps when unset.
void setSaveClock(uint64_t (*now)());

// Goes through the engine's file manager (packages before loose files) when
// the application has one, else through a plain engine file.
//
// A path has one content, as one file on disk would: every stream opened on
// it for writing (mode 1) or update (mode 2) writes into that path's one
// pending content at its own position. That content takes the old file's
// place, whole, when the last stream writing it closes, goes away or opens
// again, or when the game ends (completeAll); until then a crash or a kill
// leaves the old file. Reading the path (a stream opened for reading, and
// the file functions below) sees the pending content as it is when asked.
class CFile {
public:
    CFile() = default;
    // Opens the path for reading at once.
    explicit CFile(const char* path);
    // Lets go of the file, as close() does.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // mode 0 read, 1 write, 2 read and write. 0 when open, negative
    // otherwise. Opening for writing empties the path's content; an update
    // starts from what is pending, else from the file on disk (from the old
    // file when what is pending is kept back). A compressed content takes
    // the path as its container. What takes the path is written beside it
    // under a name of its own and moved over it on the disk: a path that is
    // a link keeps it (the file it names at the opening is replaced, what
    // the link names later, or a link put at that file since, is not
    // followed), the replaced file
    // keeps its permission bits, and a file the user may not write, or a
    // path that is not a plain file (a folder), is never opened for writing.
    int open(const char* path, int reserved, int mode, int compressed);
    // Lets go of the file. 0, or negative when this was the last stream
    // writing its content and the content did not take the old file's
    // place: it was kept back, a write failed, or it could not be put on
    // the disk.
    int close();
    // The latest stamp of the content this stream writes (0 for a stream
    // that writes none).
    uint64_t lastStamp() const;
    // That content is kept back: at its release and at the game's end the
    // old file stays (none if there was none), and reading the path reads
    // the old file, until a write through any stream reaches it again
    // (which takes it back) or it is opened for writing again.
    void keepBack();
    // From now on until endGuard(), a callback of a save written through
    // this stream runs, and the content is guarded from what would undo the
    // save. A write by any stream into bytes [from, to) of it is noted. An
    // opening of its path for writing or update, and a file function that
    // would delete, copy onto, move or put a whole file at its path, are
    // refused (they answer as failing, and say why) and noted; so is the
    // object the script writes this stream through letting go of it
    // (letGo()). The first of these is kept.
    void guardWrites(uint64_t from, uint64_t to);
    struct GuardBreach {
        int64_t wroteAt = -1;  // where a write into the guarded bytes began
        std::string did;       // else what the callback did, in words
    };
    // What the guard noted first (neither when nothing), and the guard ends.
    GuardBreach endGuard();
    // The object a script writes this stream through lets go of it (opens
    // again, or goes away) while a save or load still holds the stream.
    void letGo();
    // That content is not whole (a state save failed in it): it never takes
    // the old file's place, whatever is written after, until an opening for
    // writing empties it. Reading the path reads the old file.
    void abandon();
    // Puts every pending content that is not kept back in its file's place:
    // the game ends. The streams writing them go on writing.
    static void completeAll();
    int isOpened();
    unsigned read(void* buffer, unsigned n);
    unsigned write(const void* buffer, unsigned n);
    unsigned getFileSize();
    // A stream writing a compressed content keeps its position within what
    // was written, as the engine's compressed writer does: a seek past the
    // end stops at the end, one before the start fails and the position
    // stays.
    unsigned seekStart(int offset);
    unsigned seekEnd(int offset);
    unsigned seek(int offset);
    unsigned getFilePosition();
    void* getLoadData();
    // Hands buffered writes to the system: negative on failure.
    int flush();

    bool write32(const void* word);
    bool read32(void* word);

    // Bytes from the position to the end of the stream (0 past the end).
    unsigned remaining();

private:
    int openReader(const char* path, int mode, int compressed);
    // A stream writing a content keeps its small transfers in memory (its
    // plain file's block), and only one stream of a content at a time:
    // before any other stream or a file function touches the content's
    // bytes, what is kept is handed over. Locks the contents for as long
    // as the answer lives and makes this stream the one that keeps; an
    // empty lock for a stream that writes none.
    std::unique_lock<std::recursive_mutex> holdContent();
    // A stream that reads a file reads ahead of its position, a block at a
    // time: reads, the position, and the file below, which stands after the
    // block until handBack() puts it at the position.
    unsigned readAhead(void* buffer, unsigned n);
    unsigned readBelow(void* buffer, unsigned n);
    unsigned unreadAhead() const { return m_aheadLength - m_aheadAt; }
    void handBack();
    // True when this stream writes a compressed content.
    bool writesCompressed() const;
    // Moves a compressed content's writer to target, kept within 0..size.
    unsigned moveWithinWritten(int64_t target);

    Zelta::IFile* m_engineFile = nullptr;
    Zelta::CFile* m_plainFile = nullptr;
    // The content this stream writes, while open for writing or update
    // (through the plain file, at its own position).
    std::shared_ptr<PendingContent> m_content;
    // The innermost save block being read: a block read inside it must end
    // within it.
    friend class SaveBlockReader;
    SaveBlockReader* m_readingBlock = nullptr;
    bool m_readsAhead = false;
    std::unique_ptr<char[]> m_ahead;
    unsigned m_aheadAt = 0;
    unsigned m_aheadLength = 0;
};

// Whether streams opened from now on keep their small transfers in memory
// (the default). Without, every field read or written is a call into the
// system: what the save and load benchmarks measure against.
void setStreamsKeepTransfers(bool keep);

// Calls f for every stream open for writing or update (what a cut decision
// walks: cost in proportion to open saves; nothing is allocated). f may ask
// a stream its lastStamp() and keep it back; it opens and closes nothing.
void forEachWritingStream(const std::function<void(CFile&)>& f);

// The script's file functions at a path of files, answering as the file
// manager does, and finding what one file there would be: the content
// streams are writing included, as it is when asked; a kept-back content is
// the old file (none if there was none). The functions that act on the disk
// (time, delete, copy, move, making a folder) find it under any spelling
// of its disk path, a name without a folder macro included: a spelling is
// walked once as the system walks it (links followed where they stand, ".."
// after them), and the function acts on the path the walk reached, handed
// to the file manager as a disk path nothing spells again; a path the
// system would refuse is refused (not there, -1 or 0 as the function fails).
// A content is found where it will land: the path it was opened at, walked
// as it stands now. The files written beside contents are never among what
// they find. A function that answers -1 because a path being written lies
// at, inside or below its path says so on the standard error, naming both.
// 1 when a file is there, else 0.
int pathExists(Zelta::IFileManager& files, const char* path);
// As IFileManager::GetFileTime: a pending content was last written when it
// was last written to, and is among the files a wildcard in the last part
// of the name as written matches (the first by name is taken).
int pathTime(Zelta::IFileManager& files, const char* path, Zelta::DateTime* out);
// 0 when the file is gone, -1 when there was none or it stays. A content
// being written is deleted with it: nothing takes the path at its end
// (a stream opening the path again starts another). A link to a folder with
// a path being written inside stays, as that folder would when moved.
int deletePath(Zelta::IFileManager& files, const char* path);
// As IFileManager::CopyFile (1 copied, 0 not): a pending content is copied
// as it is; a copy onto a path being written replaces its content, which
// the streams writing it go on writing.
int copyPath(Zelta::IFileManager& files, const char* from, const char* to, bool failIfExists);
// As IFileManager::MoveFile (0 moved, -1 not, nothing changed): what
// reading the path finds moves, and the content being written there goes
// with it: the streams writing it write on at the new path. A pending
// content is put at the new path on the disk at once and the old file goes;
// a kept-back one moves the old file (none: nothing moves) and stays kept
// back. As onto any file that is there, a move onto a path being written
// fails; so does a move of a folder with a path being written inside it, or
// onto one (nothing moves, the streams write on where they are).
int movePath(Zelta::IFileManager& files, const char* from, const char* to);

// As IFileManager::CreateDirectory (0 when the folder is there, -1 not):
// -1, with nothing made, when the path, or a folder on the way to it, is a
// path being written, whose content could not take its path at its end.
int createFolder(Zelta::IFileManager& files, const char* path);

// Puts a file written whole by someone else (a saved picture) at a disk
// path: write is given the disk path the walk of its name leads to, and
// answers 0 or -1. What it wrote there becomes the content being written at
// the path, as a copy onto it does: the streams writing it go on writing it.
// write's answer; -1 without a call for a name that is no disk path or a
// path the system refuses. A write the disk cannot hold is said once,
// naming the call (`saveImage("…")`) and what was written ("the picture").
int writeWholeFile(const char* path, const std::function<int(const Zelta::DiskPath&)>& write, const std::string& call,
                   const char* what);

// A string: u32 length with terminator, then the bytes and a zero byte.
int writeString(CFile& stream, const std::string& text);
// Reads a string. A stored length that reaches beyond the stream's end or
// beyond endOffset (the enclosing block's end) reads as empty and answers 0,
// with the stream left where it was after the length word; else 1.
int readString(CFile& stream, std::string& out, uint32_t endOffset = UINT32_MAX);

int writeRandomState(CFile& stream, Zelta::CRandom& random);
// 1 when read; 0 on a short read, an index the generator cannot hold or a
// state of another size, and then the generator is left as it was.
int readRandomState(CFile& stream, Zelta::CRandom& random);

// Writes a save block: a u32 end offset patched after the payload. The
// block is patched even when the payload failed, so a reader can skip it.
class SaveBlockWriter {
public:
    explicit SaveBlockWriter(CFile& stream);
    ~SaveBlockWriter() { finish(); }
    SaveBlockWriter(const SaveBlockWriter&) = delete;
    SaveBlockWriter& operator=(const SaveBlockWriter&) = delete;

    // Writes a tagged field: the absolute offset of its tag, then the bytes.
    [[nodiscard]] bool writeTagged(const void* data, unsigned n);
    // The tag alone, for a field whose bytes the caller writes.
    [[nodiscard]] bool writeTag();
    // Patches the end offset; the stream is left at the block's end.
    void finish();

private:
    CFile& m_stream;
    uint32_t m_start;
    bool m_finished = false;
};

// Reads a save block: whatever happens inside, the stream continues at the
// block's end offset once the reader is finished or goes away. A block is
// read whole or not at all: its first failure (a short read, a tag that is
// not its own offset, a count or string the block cannot hold) fails it, and
// every read after that is refused. Readers fill fresh values and let the
// object take them over only once finish() has judged the block whole, so a
// block that fails leaves its object as it was.
class SaveBlockReader {
public:
    explicit SaveBlockReader(CFile& stream);
    ~SaveBlockReader() { (void)finish(); }
    SaveBlockReader(const SaveBlockReader&) = delete;
    SaveBlockReader& operator=(const SaveBlockReader&) = delete;

    // False once anything failed; from the start when the end word could not
    // be read or lies past the stream's end (a block cut short: the stream
    // stays where it is), or lies before the payload's start or past the end
    // of the block being read around it (no such block: it is skipped).
    [[nodiscard]] bool ok() const { return m_ok; }
    uint32_t end() const { return m_end; }
    // Bytes of the block left after the position, never more than the
    // stream holds: what a count read inside the block can stand for.
    uint32_t left();
    // Plain field reads, refused (false, nothing read) past the block's end.
    [[nodiscard]] bool read(void* data, unsigned n);
    [[nodiscard]] bool read32(void* word) { return read(word, 4); }
    // A tagged field: the tag must be its own offset, then n bytes follow.
    [[nodiscard]] bool readTagged(void* data, unsigned n);
    // The tag alone, for a field whose bytes the caller reads.
    [[nodiscard]] bool readTag();
    // A count of elements of at least elementBytes each: refused when the
    // block cannot hold that many.
    [[nodiscard]] bool readCount(uint32_t& count, uint32_t elementBytes);
    // A string capped by the block's end.
    [[nodiscard]] bool readString(std::string& out);
    // Folds in the outcome of a part the caller read itself (a nested block,
    // a generator state): false fails the block.
    bool require(bool partOk);
    // Seeks to the end offset. True when the block was read whole: nothing
    // failed, the payload stayed inside the block, and the stream stands at
    // its end (a block the stream cannot reach fails its reader's caller).
    [[nodiscard]] bool finish();

private:
    CFile& m_stream;
    SaveBlockReader* m_enclosing = nullptr;
    uint32_t m_end = 0;
    bool m_ok = false;
    bool m_finished = false;
};

// Implemented by objects that hold a stream scripts save into (the script
// file class); the drawing objects look the holder up by name.
class IStreamHolder {
public:
    // Null while the holder has no stream yet.
    virtual CFile* getStream() = 0;

protected:
    ~IStreamHolder() = default;
};

}  // namespace Ostrel
