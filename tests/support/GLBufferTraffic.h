#pragma once

// Counts what the process hands the GL driver for buffers and texture
// pictures, seen through libepoxy's dispatch pointers, so a test of a
// program that reaches the engine only through its public interface can
// still count it: storage made (glBufferData, glBufferStorage) and bytes
// sent (the data given to glBufferData and glBufferSubData, and every range
// mapped for writing); pictures sent to textures (glTexImage2D with data,
// glTexSubImage2D) and their bytes, at 4 a texel as the engine's are.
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
        s_texImage = epoxy_glTexImage2D;
        s_texSubImage = epoxy_glTexSubImage2D;
        epoxy_glBufferData = &Data;
        epoxy_glBufferSubData = &SubData;
        epoxy_glBufferStorage = &Storage;
        epoxy_glMapBufferRange = &Map;
        epoxy_glTexImage2D = &TexImage;
        epoxy_glTexSubImage2D = &TexSubImage;
        s_made = s_sent = s_pictures = s_pictureBytes = 0;
    }
    ~GLBufferTraffic()
    {
        epoxy_glBufferData = s_data;
        epoxy_glBufferSubData = s_subData;
        epoxy_glBufferStorage = s_storage;
        epoxy_glMapBufferRange = s_map;
        epoxy_glTexImage2D = s_texImage;
        epoxy_glTexSubImage2D = s_texSubImage;
    }
    GLBufferTraffic(const GLBufferTraffic&) = delete;
    GLBufferTraffic& operator=(const GLBufferTraffic&) = delete;

    struct Counts {
        unsigned long long made = 0, sent = 0;
        unsigned long long pictures = 0, pictureBytes = 0;
        Counts operator-(const Counts& earlier) const
        {
            return {made - earlier.made, sent - earlier.sent, pictures - earlier.pictures,
                    pictureBytes - earlier.pictureBytes};
        }
        bool operator==(const Counts&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Counts& c)
        {
            return out << c.sent << " bytes sent, " << c.made << " bytes of storage made, " << c.pictures
                       << " texture pictures of " << c.pictureBytes << " bytes";
        }
    };
    static Counts Now() { return {s_made, s_sent, s_pictures, s_pictureBytes}; }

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

    static void EPOXY_CALLSPEC TexImage(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                        GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels)
    {
        if (pixels) Picture(width, height);
        s_texImage(target, level, internalFormat, width, height, border, format, type, pixels);
    }
    static void EPOXY_CALLSPEC TexSubImage(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                                           GLsizei height, GLenum format, GLenum type, const void* pixels)
    {
        Picture(width, height);
        s_texSubImage(target, level, x, y, width, height, format, type, pixels);
    }
    static void Picture(GLsizei width, GLsizei height)
    {
        ++s_pictures;
        s_pictureBytes += 4ull * static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    }

    static inline PFNGLBUFFERDATAPROC s_data = nullptr;
    static inline PFNGLBUFFERSUBDATAPROC s_subData = nullptr;
    static inline PFNGLBUFFERSTORAGEPROC s_storage = nullptr;
    static inline PFNGLMAPBUFFERRANGEPROC s_map = nullptr;
    static inline PFNGLTEXIMAGE2DPROC s_texImage = nullptr;
    static inline PFNGLTEXSUBIMAGE2DPROC s_texSubImage = nullptr;
    static inline unsigned long long s_made = 0, s_sent = 0, s_pictures = 0, s_pictureBytes = 0;
};

}  // namespace ZeltaTest
