#pragma once

// Image decoders and writers. Every decoder produces layout 2: 8-bit RGBA,
// bytes R, G, B, A, rows top first. Decoders are split into a header step
// (cheap, on the loading thread) and a decode step (on a worker), so each
// keeps its library state between the two calls.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/Interface.h"
#include "Zelta/Texture.h"
#include "render/image/PixelBuffer.h"

struct png_struct_def;
struct png_info_def;

namespace Zelta {

// The one pixel layout the copiers write.
constexpr int kImageLayoutRGBA8 = 2;

// Largest side of an image the decoders accept. Anything larger is refused
// before a single pixel buffer is allocated, so a forged header cannot make
// the loader reserve gigabytes.
constexpr int kMaxImageSide = kMaxTextureSide;

// Why a reader refused a file, or what damage it read past, in the words
// the standard error gives after the picture's name ("it is a damaged PNG:
// IDAT: CRC error"); empty while there is nothing to say. The text is held
// in the object itself: the PNG and JPEG libraries' error hooks fill it
// right before they leave by longjmp, where nothing may allocate.
class ImageFault {
public:
    void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // "its size WxH is past the side limit of 16384 pixels"
    void SetPastSideLimit(long long width, long long height);
    // "there is no memory for its WxH picture"
    void SetNoMemory(int width, int height);
    void Clear() { m_text[0] = '\0'; }
    bool IsSet() const { return m_text[0] != '\0'; }
    const char* Text() const { return m_text; }

private:
    char m_text[320] = {};
};

// Sequential byte source a decoder pulls from. Memory-backed by default; the
// texture loader may hand in one over an engine file.
class CImageReader {
public:
    virtual ~CImageReader() = default;
    // Reads up to size bytes; returns how many came.
    virtual size_t Read(void* destination, size_t size) = 0;
    // Moves forward by count bytes; false when the source ends first.
    virtual bool Skip(size_t count) = 0;
    virtual void Rewind() = 0;
    // The bytes the source holds from its start.
    virtual uint64_t Size() const = 0;
};

class CMemoryImageReader final : public CImageReader {
public:
    CMemoryImageReader(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    size_t Read(void* destination, size_t size) override;
    bool Skip(size_t count) override;
    void Rewind() override { m_position = 0; }
    uint64_t Size() const override { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// x, y, width, height in image pixels.
struct ImageClip {
    int x = 0, y = 0, width = 0, height = 0;
};

class CPngLoader : public CBaseObject {
public:
    explicit CPngLoader(std::unique_ptr<CImageReader> source);
    ~CPngLoader() override;

    // 1 when the header was read, 0 when libpng cannot start, -1 for a file
    // libpng refuses.
    int ReadHeader();
    // 0, or -1 when the image data is corrupt or missing.
    int Decode();
    int CopyPixels(int layout, int pitch, void* destination) const;
    // Decode and CopyPixels in layout 2 in one step, with their results, but
    // the whole clip rectangle is written: zero where it leaves the picture.
    // Where the picture's rows are already RGBA and the clip is the whole
    // picture, libpng writes them straight into destination and the loader
    // keeps no copy of its own (CopyPixels afterwards has nothing to copy).
    int DecodeInto(int pitch, void* destination);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBitDepth() const { return m_bitDepth; }
    int GetColorType() const { return m_colorType; }
    ImageClip& Clip() { return m_clip; }
    // Why the last header read or decode failed.
    const ImageFault& Fault() const { return m_fault; }

private:
    friend struct PngGuard;
    void DestroyReadStructs();

    png_struct_def* m_png = nullptr;
    png_info_def* m_info = nullptr;
    std::unique_ptr<CImageReader> m_source;
    int m_width = 0;
    int m_height = 0;
    int m_bitDepth = 0;
    int m_colorType = 0;
    size_t m_rowBytes = 0;
    PixelBuffer m_pixels;
    std::vector<uint8_t*> m_rowPointers;
    // Always 256 entries: indices past the file's palette read opaque black
    // instead of memory beyond it.
    std::vector<uint8_t> m_palette;
    std::vector<uint8_t> m_paletteAlpha;
    bool m_hasAlphaTable = false;
    bool m_decoded = false;
    ImageClip m_clip;
    ImageFault m_fault;
};

class CJpegLoader : public CBaseObject {
public:
    explicit CJpegLoader(std::unique_ptr<CImageReader> source);
    ~CJpegLoader() override;

    // 0 when the header was read, -1 for a file the library refuses or a
    // picture past the side limit (its size then in GetWidth and GetHeight;
    // the library's own, larger, bound is answered the same). Grey and
    // colour pictures are shown; one of other components is answered from
    // its header alone, none of its scans read, and GetComponents says how
    // many it names: 0 for two or four (its decode fails, the picture is
    // not shown), -1 for more, which the library cannot read past the
    // fourth (past the tenth it refuses the header, answered the same).
    int ReadHeader();
    bool IsShown() const { return m_components == 1 || m_components == 3; }
    int Decode();
    int CopyPixels(int layout, int pitch, void* destination) const;
    // As CPngLoader::DecodeInto: colour pictures decoded as a whole go
    // straight into destination.
    int DecodeInto(int pitch, void* destination);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetComponents() const { return m_components; }
    int GetColorSpace() const { return m_colorSpace; }
    ImageClip& Clip() { return m_clip; }
    // Why the last header read or decode failed, or why the picture a
    // header read accepted is not shown.
    const ImageFault& Fault() const { return m_fault; }
    // After a decode that succeeded: the damage the library read past
    // (data that breaks off, a bad code), which leaves part of the picture
    // grey; empty for a whole picture.
    const ImageFault& Damage() const { return m_damage; }

    struct State;

private:
    void Destroy();

    std::unique_ptr<State> m_state;
    std::unique_ptr<CImageReader> m_source;
    int m_width = 0;
    int m_height = 0;
    int m_components = 0;
    int m_colorSpace = 0;
    // Bytes per decoded pixel: colour pictures are decoded as RGBA.
    int m_decodedComponents = 0;
    PixelBuffer m_pixels;
    bool m_decoded = false;
    ImageClip m_clip;
    ImageFault m_fault;
    ImageFault m_damage;
};

class CWebPLoader : public CBaseObject {
public:
    static int IsWebP(const void* data, const unsigned* length);
    int ReadHeader(const void* data, const int* length);
    int Decode(const void* data, const int* length, int ignored);
    int CopyPixels(const int* layout, const int* pitch, void* destination) const;
    // As CPngLoader::DecodeInto: a picture decoded as a whole goes straight
    // into destination.
    int DecodeInto(const void* data, const int* length, int pitch, void* destination);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    ImageClip& Clip() { return m_clip; }
    // Why the last header read or decode failed.
    const ImageFault& Fault() const { return m_fault; }

private:
    int DecodeTo(const void* data, const int* length, int pitch, void* destination);

    int m_width = 0;
    int m_height = 0;
    PixelBuffer m_pixels;
    int m_stride = 0;
    ImageClip m_clip;
    ImageFault m_fault;
};

// DXGI format numbers the DDS reader produces.
enum DxgiFormat : int {
    kDxgiUnknown = 0,
    kDxgiR32G32B32A32Float = 2,
    kDxgiR16G16B16A16Float = 10,
    kDxgiR16G16B16A16Unorm = 11,
    kDxgiR32G32Float = 16,
    kDxgiR10G10B10A2Unorm = 24,
    kDxgiR8G8B8A8Unorm = 28,
    kDxgiR8G8B8A8Snorm = 31,
    kDxgiR16G16Float = 34,
    kDxgiR16G16Unorm = 35,
    kDxgiR16G16Snorm = 37,
    kDxgiD32Float = 40,
    kDxgiR32Float = 41,
    kDxgiD24UnormS8Uint = 45,
    kDxgiR8G8Unorm = 49,
    kDxgiR8G8Snorm = 51,
    kDxgiR16Float = 54,
    kDxgiD16Unorm = 55,
    kDxgiR8Unorm = 61,
    kDxgiA8Unorm = 65,
    kDxgiR8G8B8G8Unorm = 68,
    kDxgiG8R8G8B8Unorm = 69,
    kDxgiBC1Unorm = 71,
    kDxgiBC2Unorm = 74,
    kDxgiBC3Unorm = 77,
    kDxgiB5G6R5Unorm = 85,
    kDxgiB5G5R5A1Unorm = 86,
    kDxgiB8G8R8A8Unorm = 87,
    kDxgiB8G8R8X8Unorm = 88,
    kDxgiR16G16B16A16Snorm = 13,
};

class CDDSLoader : public CBaseObject {
public:
    struct Level {
        int size = 0;
        int rowPitch = 0;
        int offset = 0;
        int width = 0;
        int height = 0;
    };

    // 0, or -1 for a header the engine does not accept.
    int ReadHeader(const void* data, const int* length);
    // 0, or -1 when a level lies outside the file.
    int ReadData(const void* data, const unsigned* length);

    // Converts one level to layout 2 (rows width × 4 bytes). -2 for a
    // format with no conversion, -1 for a level outside the data.
    int ConvertLevelToRGBA(int face, int level, std::vector<uint8_t>& out) const;

    uint32_t GetSourceFormat() const { return m_sourceFormat; }
    int GetDxgiFormat() const { return m_dxgiFormat; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetMipCount() const { return m_mipCount; }
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    int IsCube() const { return m_cube; }
    int GetDataOffset() const { return m_dataOffset; }
    const std::vector<uint8_t>& GetData() const { return m_data; }
    const std::vector<std::vector<Level>>& GetFaces() const { return m_faces; }
    // Why the last ReadHeader or ReadData failed.
    const ImageFault& Fault() const { return m_fault; }

private:
    // Sets the fault; answers -1.
    int Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    uint32_t m_sourceFormat = 0;
    int m_dxgiFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_mipCount = 0;
    int m_bytesPerPixel = 0;
    int m_cube = 0;
    int m_convert = 0;
    int m_dataOffset = 128;
    std::vector<uint8_t> m_data;
    std::vector<std::vector<Level>> m_faces;
    ImageFault m_fault;
};

// Decodes block-compressed data (BC1, BC2, BC3 by DXGI number) of a
// width × height level to layout 2. -2 for another format, -1 when the data
// is shorter than the blocks need.
int DecodeBlockCompressed(int dxgiFormat, const uint8_t* data, size_t size, int width, int height,
                          std::vector<uint8_t>& out);

// Where the writers put their finished bytes. Returns 0, or -1 when the file
// cannot be created or fully written. The default writes the path as it is;
// the graphics object has the path follow its file manager's path rules.
using ImageFileSink = int (*)(const char* fileName, const void* bytes, size_t size);
void SetImageFileSink(ImageFileSink sink);
int WriteImageFile(const char* fileName, const void* bytes, size_t size);
int WritePlainImageFile(const char* fileName, const void* bytes, size_t size);

// In-memory encoders behind the writers. Source pixels are layout 2, rows
// pitch bytes apart; a nonzero flip stores the rows the other way up.
int EncodeBmp(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out);
int EncodePng(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out);
int EncodeJpeg(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out);

class CBitmapWriter : public CBaseObject {
public:
    int Write(const char* fileName, int pitch, int width, int height, const void* pixels, int flip);
};

class CPngWriter : public CBaseObject {
public:
    int Write(const char* fileName, const int* pitch, const int size[2], const void* pixels, const int* flip);
};

class CJpegWriter : public CBaseObject {
public:
    int Write(const char* fileName, const int* pitch, const int size[2], const void* pixels, const int* flip);
    int GetStatus() const { return m_status; }

private:
    int m_status = 0;
};

}  // namespace Zelta
