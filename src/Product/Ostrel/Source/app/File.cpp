#include "app/File.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/File.h"
#include "Zelta/FileManager.h"
#include "Zelta/Random.h"
#include "Zelta/ReadFully.h"
#include "app/AppServices.h"

namespace Ostrel {
namespace {

Zelta::IFileManager* applicationFileManager()
{
    Zelta::ICore* core = appCore();
    return core ? core->PeekFileManager() : nullptr;
}

// The disk paths some writer of this process has open (a file being written
// beside its path, or a file open for reading and writing), each until the
// writer closes it. The system's file locks cannot tell: a file written
// beside its path holds its lock on the new file, not on the path.
std::mutex g_claimsLock;
std::set<std::string> g_claims;

std::string claimKey(const std::string& disk)
{
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(disk, error);
    if (error) key = std::filesystem::absolute(disk, error).lexically_normal();
    return error ? disk : key.string();
}

uint64_t (*g_saveClock)() = nullptr;

uint64_t saveStamp() { return g_saveClock ? g_saveClock() : 0; }

// The streams open for writing, each until it is closed. Only the script's
// thread writes saves; the lock keeps a settings writer on another thread
// apart.
std::mutex g_writingLock;
std::vector<CFile*> g_writing;

// Empty when another writer holds the path.
std::string claimPath(const std::string& disk)
{
    std::string key = claimKey(disk);
    std::lock_guard<std::mutex> lock(g_claimsLock);
    return g_claims.insert(key).second ? key : std::string();
}

// The disk path a writer of the path writes. The engine's files name disk
// paths with folder macros (a package entry is never written); a plain file
// takes its path as it is. Nothing for a path no writer may open.
std::optional<std::string> writtenDiskPath(const char* path)
{
    if (!path) return std::nullopt;
    std::string disk = path;
    if (applicationFileManager()) {
        if (!Zelta::IsDiskPath(disk)) return std::nullopt;
        Zelta::ExpandPathMacros(disk);
    }
    return disk;
}

}  // namespace

void setSaveClock(uint64_t (*now)()) { g_saveClock = now; }

void forEachWritingStream(const std::function<void(CFile&)>& f)
{
    std::lock_guard<std::mutex> lock(g_writingLock);
    for (CFile* stream : g_writing) f(*stream);
}

void CFile::completeAll()
{
    std::vector<CFile*> open;
    {
        std::lock_guard<std::mutex> lock(g_writingLock);
        open = g_writing;
    }
    for (CFile* stream : open) stream->close();
}

CFile::CFile(const char* path)
{
    if (Zelta::IFileManager* files = applicationFileManager()) {
        m_engineFile = files->Open(path, 0, Zelta::FILE_OPEN_READ, 0);
    } else {
        m_plainFile = new Zelta::CFile();
        m_plainFile->Open(path, Zelta::FILE_OPEN_READ);
    }
}

CFile::~CFile()
{
    drop();
}

void CFile::drop()
{
    // Whoever wanted the file complete closed or committed it: a writer
    // that let go of it otherwise (an early return, a failure) did not.
    abandon();
    close();
    if (m_engineFile) m_engineFile->Release();
    m_engineFile = nullptr;
    delete m_plainFile;
    m_plainFile = nullptr;
}

int CFile::openStream(const std::string& path, int mode, int compressed)
{
    if (Zelta::IFileManager* files = applicationFileManager()) {
        m_engineFile = files->Open(path.c_str(), 0, mode, compressed);
        return m_engineFile && m_engineFile->IsOpened() ? 0 : -1;
    }
    m_plainFile = new Zelta::CFile();
    return m_plainFile->Open(path.c_str(), static_cast<Zelta::eFileOpenMode>(mode));
}

int CFile::openWriter(bool throughEngine, int mode, int compressed)
{
    // The file the replacement made and holds, never opened again by name:
    // whatever takes the path is what this stream wrote.
    const int fd = m_replacement.WriterDescriptor();
    const std::string& name = m_replacement.PendingPath();
    if (throughEngine) {
        m_engineFile = Zelta::OpenFileDescriptor(fd, name.c_str(), mode, compressed);
        return m_engineFile && m_engineFile->IsOpened() ? 0 : -1;
    }
    m_plainFile = new Zelta::CFile();
    return m_plainFile->OpenDescriptor(fd, name.c_str(), static_cast<Zelta::eFileOpenMode>(mode));
}

int CFile::open(const char* path, int /*reserved*/, int mode, int compressed)
{
    drop();
    m_failed = false;
    m_keptBack = false;
    // A new file replaces the old one even when nothing is written to it.
    m_changed = mode == Zelta::FILE_OPEN_WRITE;
    if (!path) return -1;
    if (mode != Zelta::FILE_OPEN_WRITE && mode != Zelta::FILE_OPEN_READWRITE) return openStream(path, mode, compressed);

    // A save or the settings changed in place would be lost to a full disk
    // or a crash halfway: the new content goes beside the old one until it
    // is complete.
    const std::optional<std::string> disk = writtenDiskPath(path);
    if (!disk) return -1;
    m_writerClaim = claimPath(*disk);
    if (m_writerClaim.empty()) return -1;
    const int begun =
        mode == Zelta::FILE_OPEN_WRITE ? m_replacement.Begin(*disk) : m_replacement.BeginUpdate(*disk);
    if (begun < 0) {
        releaseWriterClaim();
        return -1;
    }
    const int result = openWriter(applicationFileManager() != nullptr, mode, compressed);
    if (result < 0) {
        drop();
        return result;
    }
    m_lastStamp = saveStamp();
    std::lock_guard<std::mutex> lock(g_writingLock);
    g_writing.push_back(this);
    m_listed = true;
    return result;
}

int CFile::close()
{
    int result = 0;
    if (m_listed) {
        std::lock_guard<std::mutex> lock(g_writingLock);
        std::erase(g_writing, this);
        m_listed = false;
    }
    // A content an error cut stays unpublished: the old file stays.
    if (m_keptBack) m_failed = true;
    // An update that wrote nothing has nothing to put in the file's place:
    // the file stays as it is.
    if (!m_replacement.PendingPath().empty() && (m_changed || m_failed)) {
        // Put on the disk whole (a compressed file as its container), and
        // moved into place while this stream still holds its lock.
        if (!m_failed && flush() < 0) m_failed = true;
        if (m_failed || m_replacement.Publish() < 0) {
            m_failed = true;
            result = -1;
        }
    }
    if (m_engineFile) m_engineFile->Close();
    else if (m_plainFile) m_plainFile->Close();
    m_replacement.Discard();
    releaseWriterClaim();
    return result;
}

std::string CFile::writerKey(const char* path)
{
    const std::optional<std::string> disk = writtenDiskPath(path);
    return disk ? claimKey(*disk) : std::string();
}

void CFile::releaseWriterClaim()
{
    if (m_writerClaim.empty()) return;
    std::lock_guard<std::mutex> lock(g_claimsLock);
    g_claims.erase(m_writerClaim);
    m_writerClaim.clear();
}

int CFile::isOpened()
{
    if (m_engineFile) return m_engineFile->IsOpened();
    return m_plainFile ? m_plainFile->IsOpened() : 0;
}

unsigned CFile::read(void* buffer, unsigned n)
{
    // Whole, up to the end of the file, however few bytes one read of the
    // engine's file gives: the readers of fields and tables take a short
    // answer for a damaged file.
    if (m_engineFile) return Zelta::ReadFully(m_engineFile, buffer, n);
    return m_plainFile ? m_plainFile->Read(buffer, n) : 0;
}

unsigned CFile::write(const void* buffer, unsigned n)
{
    m_changed = true;
    // Written again: whatever cut it before, this stretch takes it back.
    m_lastStamp = saveStamp();
    m_keptBack = false;
    int written = 0;
    if (m_engineFile) written = m_engineFile->Write(buffer, static_cast<int>(n));
    else if (m_plainFile) written = m_plainFile->Write(buffer, n);
    const unsigned result = written > 0 ? static_cast<unsigned>(written) : 0;
    if (result != n) m_failed = true;
    return result;
}

unsigned CFile::getFileSize()
{
    if (m_engineFile) return m_engineFile->GetFileSize();
    return m_plainFile ? m_plainFile->GetFileSize() : 0;
}

unsigned CFile::seekStart(int offset)
{
    if (m_engineFile) return m_engineFile->SeekStart(offset);
    return m_plainFile ? m_plainFile->SeekStart(offset) : 0;
}

unsigned CFile::seekEnd(int offset)
{
    if (m_engineFile) return m_engineFile->SeekEnd(offset);
    return m_plainFile ? m_plainFile->SeekEnd(offset) : 0;
}

unsigned CFile::seek(int offset)
{
    if (m_engineFile) return m_engineFile->Seek(offset);
    return m_plainFile ? m_plainFile->Seek(offset) : 0;
}

unsigned CFile::getFilePosition()
{
    if (m_engineFile) return m_engineFile->GetFilePosition();
    return m_plainFile ? m_plainFile->GetFilePosition() : 0;
}

int CFile::flush()
{
    if (m_engineFile) return m_engineFile->Flush();
    return m_plainFile ? m_plainFile->Flush() : -1;
}

void* CFile::getLoadData()
{
    if (m_engineFile) return m_engineFile->GetLoadData();
    return m_plainFile ? m_plainFile->GetLoadData() : nullptr;
}

bool CFile::write32(const void* word)
{
    return write(word, 4) == 4;
}

bool CFile::read32(void* word)
{
    return read(word, 4) == 4;
}

unsigned CFile::remaining()
{
    const unsigned size = getFileSize();
    const unsigned position = getFilePosition();
    if (size == 0xFFFFFFFFu || position >= size) return 0;
    return size - position;
}

int writeString(CFile& stream, const std::string& text)
{
    const uint32_t n = static_cast<uint32_t>(text.size()) + 1;
    stream.write32(&n);
    stream.write(text.c_str(), n);
    return 1;
}

int readString(CFile& stream, std::string& out, uint32_t endOffset)
{
    out.clear();
    uint32_t n = 0;
    if (!stream.read32(&n)) return 0;
    // The length comes from a file: it may not reach past what is there.
    uint32_t available = stream.remaining();
    if (endOffset != UINT32_MAX) {
        const uint32_t position = stream.getFilePosition();
        const uint32_t inBlock = endOffset > position ? endOffset - position : 0;
        if (inBlock < available) available = inBlock;
    }
    if (n > available) return 0;
    // A stored length of 0 (never written: even "" stores its terminator)
    // reads as the empty text.
    if (n == 0) return 1;
    std::vector<char> buffer(n, '\0');
    if (stream.read(buffer.data(), n) != n) return 0;
    out.assign(buffer.data(), strnlen(buffer.data(), n));
    return 1;
}

int writeRandomState(CFile& stream, Zelta::CRandom& random)
{
    const uint32_t index = static_cast<uint32_t>(random.GetMersenneTwisterCount());
    stream.write32(&index);
    const unsigned size = random.GetMersenneTwisterSize();
    stream.write32(&size);
    std::vector<uint8_t> state(size);
    if (!random.GetMersenneTwister(state.data(), size)) return 0;
    stream.write(state.data(), size);
    return 1;
}

int readRandomState(CFile& stream, Zelta::CRandom& random)
{
    int32_t index = 0;
    uint32_t size = 0;
    if (!stream.read32(&index) || !stream.read32(&size)) return 0;
    // The writer stores an index the generator holds: anything else, or a
    // state of another size, is damage, and the generator stays as it was.
    if (index < 0 || index > Zelta::CRandom::kStateWords || size != random.GetMersenneTwisterSize()) return 0;
    std::vector<uint8_t> state(size);
    if (stream.read(state.data(), size) != size) return 0;
    if (!random.SetMersenneTwister(state.data(), size)) return 0;
    random.SetMersenneTwisterCount(index);
    return 1;
}

SaveBlockWriter::SaveBlockWriter(CFile& stream) : m_stream(stream), m_start(stream.getFilePosition())
{
    m_stream.write32(&m_start);
}

bool SaveBlockWriter::writeTagged(const void* data, unsigned n)
{
    return writeTag() && m_stream.write(data, n) == n;
}

bool SaveBlockWriter::writeTag()
{
    const uint32_t tag = m_stream.getFilePosition();
    return m_stream.write32(&tag);
}

void SaveBlockWriter::finish()
{
    if (m_finished) return;
    m_finished = true;
    const uint32_t end = m_stream.getFilePosition();
    m_stream.seekStart(static_cast<int>(m_start));
    m_stream.write32(&end);
    m_stream.seekStart(static_cast<int>(end));
}

SaveBlockReader::SaveBlockReader(CFile& stream) : m_stream(stream), m_enclosing(stream.m_readingBlock)
{
    const uint64_t payload = static_cast<uint64_t>(m_stream.getFilePosition()) + 4;
    // An end past the stream's end cannot even be skipped to: whatever
    // follows would be read from the wrong place.
    if (!m_stream.read32(&m_end) || m_end > payload + m_stream.remaining()) {
        m_end = m_stream.getFilePosition();
        m_finished = true;
        return;
    }
    // No block ends before its payload starts; a block inside another ends
    // within it, or the outer block's reader could not take back what this
    // one's owner restored from beyond its end. Such a block is skipped.
    m_ok = m_end >= payload && !(m_enclosing && m_end > m_enclosing->m_end);
    if (m_ok) m_stream.m_readingBlock = this;
}

uint32_t SaveBlockReader::left()
{
    const uint32_t position = m_stream.getFilePosition();
    const uint32_t inBlock = m_end > position ? m_end - position : 0;
    // The end word comes from the same file as the counts sized by it: only
    // the bytes the stream really holds can back a list.
    return std::min(inBlock, m_stream.remaining());
}

bool SaveBlockReader::read(void* data, unsigned n)
{
    return require(m_ok && n <= left() && m_stream.read(data, n) == n);
}

bool SaveBlockReader::readTagged(void* data, unsigned n)
{
    return readTag() && read(data, n);
}

bool SaveBlockReader::readTag()
{
    const uint32_t expected = m_stream.getFilePosition();
    uint32_t tag = 0;
    return read32(&tag) && require(tag == expected);
}

bool SaveBlockReader::readCount(uint32_t& count, uint32_t elementBytes)
{
    return read32(&count) && require(count <= left() / std::max<uint32_t>(elementBytes, 1));
}

bool SaveBlockReader::readString(std::string& out)
{
    if (!m_ok) {
        out.clear();
        return false;
    }
    return require(Ostrel::readString(m_stream, out, m_end) == 1);
}

bool SaveBlockReader::require(bool partOk)
{
    if (!partOk) m_ok = false;
    return partOk;
}

bool SaveBlockReader::finish()
{
    if (m_finished) return m_ok;
    m_finished = true;
    // Blocks still open inside this one are given up with it.
    for (SaveBlockReader* open = m_stream.m_readingBlock; open; open = open->m_enclosing) {
        if (open != this) continue;
        m_stream.m_readingBlock = m_enclosing;
        break;
    }
    // A payload that ran past the end took bytes of whatever follows.
    if (m_stream.getFilePosition() > m_end) m_ok = false;
    if (m_stream.getFilePosition() != m_end) {
        m_stream.seekStart(static_cast<int>(m_end));
        if (m_stream.getFilePosition() != m_end) m_ok = false;
    }
    return m_ok;
}

}  // namespace Ostrel
