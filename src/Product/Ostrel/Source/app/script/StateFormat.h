#pragma once
// What the script state writer and reader share: record tags and the
// little-endian fields of the stream.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/File.h"

namespace Ostrel::Squirrel::state {

// A tag is four capital letters and a zero byte.
constexpr unsigned kTagSize = 5;

// Kinds of a value reference.
constexpr int32_t kInline = 0;
constexpr int32_t kEntry = 1;
constexpr int32_t kThreadEntry = 2;
constexpr int32_t kMissing = -1;

// Thread records nest when a saved thread holds another thread that only it
// reaches. Two such threads that hold each other would nest without end: a
// save or load refuses records nested deeper than this.
constexpr size_t kMaxThreadNesting = 32;

// A call frame of a saved thread keeps the count of its variable arguments,
// and where they start among all its thread holds, in two 16-bit fields: a
// save refuses a thread with a frame past this in either.
constexpr int64_t kMaxFrameVargs = 0xFFFF;

// Bytes pass through a buffer of this size: the format is made of small
// fields, and every call into the stream may be a call into the system.
constexpr unsigned kChunk = 64 * 1024;

// Writes fields at the stream's position. Before a script callback writes
// through the same stream, sync() hands over what is buffered; resync()
// takes the stream's position back afterwards.
class Out {
public:
    explicit Out(CFile& stream) : m_stream(stream), m_base(stream.getFilePosition()) {}
    ~Out() { sync(); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    void bytes(const void* data, unsigned n)
    {
        m_pending.append(static_cast<const char*>(data), n);
        if (m_pending.size() >= kChunk) sync();
    }
    void u32(uint32_t value) { bytes(&value, 4); }
    void u16(uint16_t value) { bytes(&value, 2); }
    void tag(const char* name) { bytes(name, kTagSize); }
    // A record: tag and a block end patched by close().
    uint32_t open(const char* name)
    {
        tag(name);
        const uint32_t at = position();
        u32(0);
        return at;
    }
    void close(uint32_t at)
    {
        // After a short write the stream stands before the record's start,
        // so there is no block end to patch: the save fails as it is.
        if (m_short) return;
        const uint32_t end = position();
        if (at >= m_base) {
            std::memcpy(&m_pending[at - m_base], &end, 4);
            return;
        }
        sync();
        m_stream.seekStart(static_cast<int>(at));
        if (m_stream.write(&end, 4) != 4) m_short = true;
        m_stream.seekStart(static_cast<int>(end));
    }
    uint32_t position() const { return m_base + static_cast<uint32_t>(m_pending.size()); }
    void sync()
    {
        if (m_pending.empty()) return;
        const unsigned n = static_cast<unsigned>(m_pending.size());
        if (m_stream.write(m_pending.data(), n) != n) m_short = true;
        m_base += n;
        m_pending.clear();
    }
    // Takes the stream's position back: it must not stand before a record
    // still open, whose block end close() patches in the pending bytes.
    void resync()
    {
        sync();
        m_base = m_stream.getFilePosition();
    }
    // Hands everything to the stream and flushes it: negative on failure.
    int flush()
    {
        sync();
        return m_stream.flush();
    }
    bool failed() const { return m_short; }

private:
    CFile& m_stream;
    uint32_t m_base;  // stream position of the first pending byte
    std::string m_pending;
    bool m_short = false;
};

// Reads fields from the stream's position, ahead through a buffer. Before a
// script callback reads through the same stream, hand() puts the stream at
// the reader's position; resync() takes the position back afterwards. When
// the reader is done, the stream stands right after the last field it read,
// not at the end of the buffer: what follows the state is the script's.
class In {
public:
    explicit In(CFile& stream)
        : m_stream(stream), m_position(stream.getFilePosition()), m_size(stream.getFileSize())
    {
    }
    ~In()
    {
        if (!m_buffer.empty()) m_stream.seekStart(static_cast<int>(m_position));
    }
    In(const In&) = delete;
    In& operator=(const In&) = delete;
    bool bytes(void* data, unsigned n)
    {
        auto* out = static_cast<char*>(data);
        while (n) {
            if (m_at == m_buffer.size()) {
                m_buffer.resize(kChunk);
                m_buffer.resize(m_stream.read(m_buffer.data(), kChunk));
                m_at = 0;
                if (m_buffer.empty()) return false;
            }
            const unsigned take = std::min<unsigned>(n, static_cast<unsigned>(m_buffer.size() - m_at));
            std::memcpy(out, m_buffer.data() + m_at, take);
            m_at += take;
            m_position += take;
            out += take;
            n -= take;
        }
        return true;
    }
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
    bool fits(uint64_t count, uint64_t each) const
    {
        const uint64_t left = m_position < m_size ? m_size - m_position : 0;
        return count * each <= left;
    }
    uint32_t position() const { return m_position; }
    // False, with the position unchanged, for a place outside the file or
    // one the stream does not reach: a damaged block end must not put the
    // next read anywhere else.
    [[nodiscard]] bool seek(uint32_t at)
    {
        if (at > m_size) return false;
        m_buffer.clear();
        m_at = 0;
        const uint32_t reached = m_stream.seekStart(static_cast<int>(at));
        if (reached == at) {
            m_position = at;
            return true;
        }
        m_stream.seekStart(static_cast<int>(m_position));
        return false;
    }
    [[nodiscard]] bool hand() { return seek(m_position); }
    void resync()
    {
        m_buffer.clear();
        m_at = 0;
        m_position = m_stream.getFilePosition();
        m_size = m_stream.getFileSize();
    }

private:
    CFile& m_stream;
    uint32_t m_position;
    uint32_t m_size;
    std::string m_buffer;
    size_t m_at = 0;
};

}  // namespace Ostrel::Squirrel::state
