#pragma once

// The stream every object saves its state into and the game program reads
// its own files through, and the formats all saving classes share: words,
// strings, random-generator state, save blocks and tagged fields.

#include <cstdint>
#include <functional>
#include <string>

#include "Zelta/FileReplace.h"

namespace Zelta {
class IFile;
class CFile;
class CRandom;
}  // namespace Zelta

namespace Ostrel {

class SaveBlockReader;

// The program's one save clock: every write that reaches a save's stream,
// and every opening for writing or update, takes a fresh stamp from it. Set
// once by the script host (the VM's clock); 0 stamps when unset.
void setSaveClock(uint64_t (*now)());

// Goes through the engine's file manager (packages before loose files) when
// the application has one, else through a plain engine file.
class CFile {
public:
    CFile() = default;
    // Opens the path for reading at once.
    explicit CFile(const char* path);
    // A file still being written is abandoned: only close() lets it take
    // the old file's place.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // mode 0 read, 1 write (created or truncated), 2 read and write.
    // 0 when open, negative otherwise. A file opened for writing (mode 1,
    // or mode 2 starting as a copy of the file) is written beside the path,
    // under a name of its own, and takes its place only when closed after
    // every write succeeded (an update that wrote nothing leaves the file
    // alone): until then, and after any failure, the file at the path stays
    // as it was. A path that is a link keeps it (the file it
    // names is replaced), the replaced file keeps its permission bits, and
    // a file the user may not write, or a path that is not a plain file (a
    // folder), is never opened for writing. While one writer has a path
    // open, another writer of that path is refused.
    int open(const char* path, int reserved, int mode, int compressed);
    // 0, or negative when a file being written could not take its place.
    int close();
    // The name under which a writer of the path keeps other writers from
    // it: one for every spelling of the same file ("./", doubled slashes,
    // "..", a link on the way); empty for a path no writer may open.
    static std::string writerKey(const char* path);
    // The name this stream keeps other writers from, while it is open for
    // writing; empty otherwise.
    const std::string& writerClaim() const { return m_writerClaim; }
    // The file being written is not to replace the one at its path: the
    // writer found its content incomplete.
    void abandon() { m_failed = true; }
    // The latest stamp of the content this stream writes.
    uint64_t lastStamp() const { return m_lastStamp; }
    // That content is kept back: at its release and at the game's end the
    // old file stays (none if there was none), until a write reaches it
    // again (which takes it back).
    void keepBack() { m_keptBack = true; }
    bool keptBack() const { return m_keptBack; }
    // Puts every pending content that is not kept back in its file's
    // place: the game ends.
    static void completeAll();
    int isOpened();
    unsigned read(void* buffer, unsigned n);
    unsigned write(const void* buffer, unsigned n);
    unsigned getFileSize();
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
    void drop();
    int openStream(const std::string& path, int mode, int compressed);
    // Opens the stream on the file the replacement holds.
    int openWriter(bool throughEngine, int mode, int compressed);
    void releaseWriterClaim();

    Zelta::IFile* m_engineFile = nullptr;
    Zelta::CFile* m_plainFile = nullptr;
    // Where a file opened for writing is written until it replaces the one
    // at its path.
    Zelta::CFileReplacement m_replacement;
    // The path this writer keeps other writers from, until it is closed.
    std::string m_writerClaim;
    bool m_failed = false;
    // Something was written since the file was opened.
    bool m_changed = false;
    uint64_t m_lastStamp = 0;
    bool m_keptBack = false;
    // Listed among the streams open for writing.
    bool m_listed = false;
    // The innermost save block being read: a block read inside it must end
    // within it.
    friend class SaveBlockReader;
    SaveBlockReader* m_readingBlock = nullptr;
};

// Calls f for every stream open for writing (what a cut decision walks:
// cost in proportion to open saves).
void forEachWritingStream(const std::function<void(CFile&)>& f);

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
