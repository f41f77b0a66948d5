#pragma once

// Counts what the process hands the GL driver for buffers, seen through
// libepoxy's dispatch pointers, so a test of a program that reaches the
// engine only through its public interface can still count it: storage
// made (glBufferData, glBufferStorage) and bytes sent (the data given to
// glBufferData and glBufferSubData, and every range mapped for writing).
// Writes through a lasting (persistent) map made before it, as the stream
// ring's, are not seen; a buffer larger than the ring streams (64 KiB) is
// never written there. Make one after the GL device made its first buffers
// (libepoxy's pointers then name the driver's functions) and let it go
// before the device; one at a time.

#include <epoxy/gl.h>

#include <ostream>

namespace ZeltaTest {

class GLBufferTraffic {
public:
    GLBufferTraffic()
    {
        s_data = epoxy_glBufferData;
        s_subData = epoxy_glBufferSubData;
        s_storage = epoxy_glBufferStorage;
        s_map = epoxy_glMapBufferRange;
        epoxy_glBufferData = &Data;
        epoxy_glBufferSubData = &SubData;
        epoxy_glBufferStorage = &Storage;
        epoxy_glMapBufferRange = &Map;
        s_made = s_sent = 0;
    }
    ~GLBufferTraffic()
    {
        epoxy_glBufferData = s_data;
        epoxy_glBufferSubData = s_subData;
        epoxy_glBufferStorage = s_storage;
        epoxy_glMapBufferRange = s_map;
    }
    GLBufferTraffic(const GLBufferTraffic&) = delete;
    GLBufferTraffic& operator=(const GLBufferTraffic&) = delete;

    struct Counts {
        unsigned long long made = 0, sent = 0;
        Counts operator-(const Counts& earlier) const { return {made - earlier.made, sent - earlier.sent}; }
        bool operator==(const Counts&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Counts& c)
        {
            return out << c.sent << " bytes sent, " << c.made << " bytes of storage made";
        }
    };
    static Counts Now() { return {s_made, s_sent}; }

private:
    static void EPOXY_CALLSPEC Data(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
    {
        s_made += static_cast<unsigned long long>(size);
        if (data) s_sent += static_cast<unsigned long long>(size);
        s_data(target, size, data, usage);
    }
    static void EPOXY_CALLSPEC SubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
    {
        s_sent += static_cast<unsigned long long>(size);
        s_subData(target, offset, size, data);
    }
    static void EPOXY_CALLSPEC Storage(GLenum target, GLsizeiptr size, const void* data, GLbitfield flags)
    {
        s_made += static_cast<unsigned long long>(size);
        if (data) s_sent += static_cast<unsigned long long>(size);
        s_storage(target, size, data, flags);
    }
    static void* EPOXY_CALLSPEC Map(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
    {
        if (access & GL_MAP_WRITE_BIT) s_sent += static_cast<unsigned long long>(length);
        return s_map(target, offset, length, access);
    }

    static inline PFNGLBUFFERDATAPROC s_data = nullptr;
    static inline PFNGLBUFFERSUBDATAPROC s_subData = nullptr;
    static inline PFNGLBUFFERSTORAGEPROC s_storage = nullptr;
    static inline PFNGLMAPBUFFERRANGEPROC s_map = nullptr;
    static inline unsigned long long s_made = 0, s_sent = 0;
};

}  // namespace ZeltaTest
