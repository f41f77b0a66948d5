#include "app/File.h"

#include <cstring>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/File.h"
#include "Zelta/FileManager.h"
#include "Zelta/Random.h"
#include "app/App.h"

namespace Ostrel {
namespace {

Zelta::IFileManager* applicationFileManager()
{
    if (!CApp::instance || !CApp::instance->core) return nullptr;
    return CApp::instance->core->PeekFileManager();
}

}  // namespace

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
    if (m_engineFile) m_engineFile->Release();
    m_engineFile = nullptr;
    delete m_plainFile;
    m_plainFile = nullptr;
}

int CFile::open(const char* path, int /*reserved*/, int mode, int compressed)
{
    drop();
    if (Zelta::IFileManager* files = applicationFileManager()) {
        m_engineFile = files->Open(path, 0, mode, compressed);
        if (!m_engineFile) return -1;
        return m_engineFile->IsOpened() ? 0 : -1;
    }
    m_plainFile = new Zelta::CFile();
    return m_plainFile->Open(path, static_cast<Zelta::eFileOpenMode>(mode));
}

void CFile::close()
{
    if (m_engineFile) m_engineFile->Close();
    else if (m_plainFile) m_plainFile->Close();
}

int CFile::isOpened()
{
    if (m_engineFile) return m_engineFile->IsOpened();
    return m_plainFile ? m_plainFile->IsOpened() : 0;
}

unsigned CFile::read(void* buffer, unsigned n)
{
    if (m_engineFile) return m_engineFile->Read(buffer, n);
    return m_plainFile ? m_plainFile->Read(buffer, n) : 0;
}

unsigned CFile::write(const void* buffer, unsigned n)
{
    int written = 0;
    if (m_engineFile) written = m_engineFile->Write(buffer, static_cast<int>(n));
    else if (m_plainFile) written = m_plainFile->Write(buffer, n);
    return written > 0 ? static_cast<unsigned>(written) : 0;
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
    stream.read(buffer.data(), n);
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
    stream.read32(&index);
    random.SetMersenneTwisterCount(index);
    uint32_t size = 0;
    stream.read32(&size);
    if (size != random.GetMersenneTwisterSize()) return 0;
    std::vector<uint8_t> state(size);
    if (stream.read(state.data(), size) != size) return 0;
    return random.SetMersenneTwister(state.data(), size) ? 1 : 0;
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

SaveBlockReader::SaveBlockReader(CFile& stream) : m_stream(stream)
{
    m_ok = m_stream.read32(&m_end);
    if (!m_ok) {
        m_end = m_stream.getFilePosition();
        m_finished = true;
    }
}

uint32_t SaveBlockReader::left()
{
    const uint32_t position = m_stream.getFilePosition();
    return m_end > position ? m_end - position : 0;
}

bool SaveBlockReader::read(void* data, unsigned n)
{
    if (!m_ok || n > left()) return false;
    return m_stream.read(data, n) == n;
}

bool SaveBlockReader::readTagged(void* data, unsigned n)
{
    return readTag() && read(data, n);
}

bool SaveBlockReader::readTag()
{
    const uint32_t expected = m_stream.getFilePosition();
    uint32_t tag = 0;
    return read32(&tag) && tag == expected;
}

bool SaveBlockReader::readString(std::string& out)
{
    if (!m_ok) {
        out.clear();
        return false;
    }
    return Ostrel::readString(m_stream, out, m_end) == 1;
}

void SaveBlockReader::finish()
{
    if (m_finished) return;
    m_finished = true;
    if (m_stream.getFilePosition() != m_end) m_stream.seekStart(static_cast<int>(m_end));
}

}  // namespace Ostrel
