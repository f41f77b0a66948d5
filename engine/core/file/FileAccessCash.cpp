/*
 * Serves reads of a wrapped file from one in-memory block that starts at a multiple of kBlockSize.
 * Read and MoveTo shift m_position and m_offset by the same amount, so their difference stays the
 * start of that block, and UpdateBuffer loads another once m_offset falls outside it. Size, name,
 * writing and closing go straight to the wrapped file, on which the object holds its own
 * reference.
 */
#include "Zelta/FileAccessCash.h"

#include <algorithm>
#include <cstring>

#include "Zelta/ReadFully.h"

namespace Zelta {

CFileAccessCash::CFileAccessCash(IFile* file) : m_file(file), m_position(0), m_offset(0), m_valid(0)
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    if (m_file) {
        m_file->AddRef();
        m_file->SeekStart(0);
        // The first block is loaded here because offset 0 already counts as inside the block, so
        // UpdateBuffer would not fetch it.
        m_valid = ReadFully(m_file, m_buffer, kBlockSize);
    }
}

CFileAccessCash::CFileAccessCash(const CFileAccessCash& other)
    : m_file(other.m_file), m_position(other.m_position), m_offset(other.m_offset), m_valid(other.m_valid)
{
    std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
    if (m_file) m_file->AddRef();
}

CFileAccessCash& CFileAccessCash::operator=(const CFileAccessCash& other)
{
    if (this == &other) return *this;
    // Taken before the release below, so the count never dips when both objects share one file.
    if (other.m_file) other.m_file->AddRef();
    if (m_file) m_file->Release();
    m_file = other.m_file;
    std::memcpy(m_buffer, other.m_buffer, sizeof m_buffer);
    m_position = other.m_position;
    m_offset = other.m_offset;
    m_valid = other.m_valid;
    return *this;
}

CFileAccessCash::~CFileAccessCash()
{
    if (m_file) m_file->Release();
}

void CFileAccessCash::Reload()
{
    m_offset = static_cast<int>(static_cast<unsigned>(m_position) % kBlockSize);
    // Cleared first, so a failed seek leaves a block that yields no bytes instead of stale ones.
    m_valid = 0;
    if (!m_file) return;
    const int blockStart = m_position - m_offset;
    // Copies share the wrapped file and its position, so the seek comes before every block read.
    if (m_file->SeekStart(blockStart) != static_cast<unsigned int>(blockStart)) return;
    // The file may hand out less than the block and still go on: only a
    // read that gives nothing ends what the block holds.
    m_valid = ReadFully(m_file, m_buffer, kBlockSize);
}

int CFileAccessCash::UpdateBuffer()
{
    if (m_offset < 0 || m_offset >= static_cast<int>(kBlockSize)) Reload();
    return 0;
}

unsigned int CFileAccessCash::Read(void* buffer, unsigned int n)
{
    if (!buffer || n == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const unsigned int size = GetFileSize();
    // What the file still holds from the cache's position on.
    unsigned int available = 0;
    // 0xFFFFFFFF is the size reported without a file; nothing is available then, nor at or past
    // the end.
    if (m_file && size != 0xFFFFFFFFu && static_cast<unsigned int>(m_position) < size) {
        available = size - static_cast<unsigned int>(m_position);
    }
    const unsigned int count = std::min(n, available);

    unsigned int done = 0;
    while (done < count) {
        UpdateBuffer();
        const unsigned int inBlock = kBlockSize - static_cast<unsigned int>(m_offset);
        const unsigned int take = std::min(count - done, inBlock);
        // Bytes the last block read did not deliver are not handed out.
        const unsigned int valid = m_valid > static_cast<unsigned int>(m_offset) ? m_valid - m_offset : 0;
        const unsigned int copy = std::min(take, valid);
        std::memcpy(out + done, m_buffer + m_offset, copy);
        done += copy;
        m_offset += static_cast<int>(copy);
        m_position += static_cast<int>(copy);
        // A short block ends the read; otherwise the loop would spin, copying 0 bytes each time.
        // With 100 valid bytes, offset 60 and take 80, 40 are copied and it stops.
        if (copy < take) break;
    }
    // A block that ends exactly at the boundary brings in the next one now.
    UpdateBuffer();
    // The caller's remaining bytes become zero, but the result counts only those really read.
    std::memset(out + done, 0, n - done);
    return done;
}

unsigned int CFileAccessCash::MoveTo(int64_t target)
{
    const unsigned int rawSize = GetFileSize();
    // Capped because m_position is an int.
    const int64_t size = (rawSize == 0xFFFFFFFFu) ? 0 : std::min<int64_t>(rawSize, 0x7FFFFFFF);
    target = std::clamp<int64_t>(target, 0, size);
    // Must run before m_position changes. The result may be negative or beyond the block, which is
    // what makes UpdateBuffer reload; a move inside the block reads nothing.
    m_offset += static_cast<int>(target - m_position);
    m_position = static_cast<int>(target);
    UpdateBuffer();
    return static_cast<unsigned int>(m_position);
}

unsigned int CFileAccessCash::SeekStart(int offset) { return MoveTo(offset); }

unsigned int CFileAccessCash::SeekEnd(int offset)
{
    const unsigned int rawSize = GetFileSize();
    const int64_t size = (rawSize == 0xFFFFFFFFu) ? 0 : rawSize;
    // Counts back from the last byte: with size 100, offset 0 gives 99 and -1 gives 100, the end.
    return MoveTo(size - static_cast<int64_t>(offset) - 1);
}

// Added in 64 bits, so the sum cannot overflow before MoveTo clamps it.
unsigned int CFileAccessCash::Seek(int offset) { return MoveTo(static_cast<int64_t>(m_position) + offset); }

int CFileAccessCash::Close() { return m_file ? m_file->Close() : -1; }
int CFileAccessCash::IsOpened() { return m_file ? m_file->IsOpened() : 0; }
int CFileAccessCash::Write(const void* data, int n) { return m_file ? m_file->Write(data, n) : 0; }
unsigned int CFileAccessCash::Load() { return 0; }
unsigned int CFileAccessCash::GetFileSize() { return m_file ? m_file->GetFileSize() : 0xFFFFFFFFu; }
unsigned int CFileAccessCash::GetFilePosition() { return m_file ? m_file->GetFilePosition() : 0; }
void* CFileAccessCash::GetLoadData() { return nullptr; }
int CFileAccessCash::SetCurrentPath(const char* path, int create)
{
    return m_file ? m_file->SetCurrentPath(path, create) : -1;
}
const char* CFileAccessCash::GetFileName() { return m_file ? m_file->GetFileName() : ""; }
int CFileAccessCash::BeginAsyncAccess() { return 0; }
int CFileAccessCash::EndAsyncAccess() { return 0; }
int CFileAccessCash::WaitComplete() { return 0; }
int CFileAccessCash::Flush() { return 0; }
// Adds no reference: the pointer is borrowed from this object.
IFile* CFileAccessCash::GetBaseFileInterface() { return m_file; }

}  // namespace Zelta
