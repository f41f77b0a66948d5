#pragma once
// What the script state writer and reader share: record tags and the
// little-endian fields of the stream.

#include <cstdint>
#include <cstring>

#include "app/File.h"

namespace Ostrel::Squirrel::state {

// A tag is four capital letters and a zero byte.
constexpr unsigned kTagSize = 5;

// Kinds of a value reference.
constexpr int32_t kInline = 0;
constexpr int32_t kEntry = 1;
constexpr int32_t kThreadEntry = 2;
constexpr int32_t kMissing = -1;

class Out {
public:
    explicit Out(CFile& stream) : m_stream(stream) {}
    void bytes(const void* data, unsigned n)
    {
        if (n && m_stream.write(data, n) != n) m_short = true;
    }
    void u32(uint32_t value) { bytes(&value, 4); }
    void u16(uint16_t value) { bytes(&value, 2); }
    void tag(const char* name) { bytes(name, kTagSize); }
    // A record: tag and a block end patched by close().
    uint32_t open(const char* name)
    {
        tag(name);
        uint32_t at = m_stream.getFilePosition();
        u32(0);
        return at;
    }
    void close(uint32_t at)
    {
        uint32_t end = m_stream.getFilePosition();
        m_stream.seekStart(static_cast<int>(at));
        u32(end);
        m_stream.seekStart(static_cast<int>(end));
    }
    uint32_t position() { return m_stream.getFilePosition(); }
    bool failed() const { return m_short; }
    CFile& stream() { return m_stream; }

private:
    CFile& m_stream;
    bool m_short = false;
};

class In {
public:
    explicit In(CFile& stream) : m_stream(stream) {}
    bool bytes(void* data, unsigned n) { return n == 0 || m_stream.read(data, n) == n; }
    bool u32(uint32_t& value) { return bytes(&value, 4); }
    bool i32(int32_t& value) { return bytes(&value, 4); }
    bool u16(uint16_t& value) { return bytes(&value, 2); }
    bool tag(const char* name)
    {
        char got[kTagSize];
        return bytes(got, kTagSize) && std::memcmp(got, name, kTagSize) == 0;
    }
    // A record's tag and block end.
    bool open(const char* name, uint32_t& end) { return tag(name) && u32(end); }
    // True when count items of at least `each` bytes can still follow.
    bool fits(uint64_t count, uint64_t each) { return count * each <= m_stream.remaining(); }
    uint32_t position() { return m_stream.getFilePosition(); }
    void seek(uint32_t at) { m_stream.seekStart(static_cast<int>(at)); }
    CFile& stream() { return m_stream; }

private:
    CFile& m_stream;
};

}  // namespace Ostrel::Squirrel::state
