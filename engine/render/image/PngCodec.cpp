// PNG reading and writing over libpng. libpng reports errors by longjmp, so
// every call sequence runs inside a function that holds only plain locals
// and whose recovery point is set right before it; C++ objects with
// destructors are never live across the jump.

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"
#include "render/image/ImageCopy.h"

namespace Zelta {

namespace {

// Deflate gives at most 1032 bytes for each byte it reads: a match of 258
// bytes in two bits.
constexpr uint64_t kDeflateMostRatio = 1032;

// A reader's library error is the reason its picture is not shown: the
// loader's fault is the library's error pointer. Libpng reads every PNG
// there is, so what it refuses is damage.
[[noreturn]] void PngError(png_structp png, png_const_charp message)
{
    if (auto* fault = static_cast<ImageFault*>(png_get_error_ptr(png))) fault->Set("it is a damaged PNG: %s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep destination, size_t size)
{
    auto* reader = static_cast<CImageReader*>(png_get_io_ptr(png));
    if (reader->Read(destination, size) != size) png_error(png, "the file ends before the picture does");
}

}  // namespace

// Holds the libpng call sequences of the loader; each runs under its own
// recovery point.
struct PngGuard {
    static int ReadHeader(CPngLoader* self)
    {
        png_structp png = self->m_png;
        png_infop info = self->m_info;
        if (setjmp(png_jmpbuf(png))) return -1;
        png_set_read_fn(png, self->m_source.get(), PngRead);
        // The side limit is held below, where the size it refuses is known;
        // nothing before the rows is sized by the picture.
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_read_info(png, info);
        self->m_width = static_cast<int>(png_get_image_width(png, info));
        self->m_height = static_cast<int>(png_get_image_height(png, info));
        if (self->m_width > kMaxImageSide || self->m_height > kMaxImageSide) {
            self->m_fault.SetPastSideLimit(self->m_width, self->m_height);
            return -1;
        }
        self->m_bitDepth = png_get_bit_depth(png, info);
        self->m_colorType = png_get_color_type(png, info);
        // The rows come through deflate, so no file holds a picture whose
        // samples are more than its bytes can inflate to: such a header is
        // refused before anything is sized by it.
        const uint64_t sampleBits = uint64_t(png_get_image_width(png, info)) * png_get_image_height(png, info) *
                                    png_get_channels(png, info) * png_get_bit_depth(png, info);
        if (sampleBits / 8 > kDeflateMostRatio * self->m_source->Size()) {
            self->m_fault.Set("it is a damaged PNG: its %llu bytes cannot inflate to a %dx%d picture",
                              static_cast<unsigned long long>(self->m_source->Size()), self->m_width,
                              self->m_height);
            return -1;
        }
        return 1;
    }

    // Only 8-bit samples and packed gray are converted by the copier; the
    // library reduces the rest to that: 16-bit colour to 8 bits, packed
    // palette indices to one byte each. 16-bit gray stays as it is.
    // With a destination (colour pictures only), the library also adds the
    // opaque alpha the copier would and writes the rows there, pitch apart.
    static int Decode(CPngLoader* self, uint8_t* destination, size_t pitch)
    {
        png_structp png = self->m_png;
        png_infop info = self->m_info;
        if (setjmp(png_jmpbuf(png))) return -1;
        if (self->m_bitDepth == 16 && self->m_colorType != PNG_COLOR_TYPE_GRAY) png_set_strip_16(png);
        if (self->m_colorType == PNG_COLOR_TYPE_PALETTE && self->m_bitDepth < 8) png_set_packing(png);
        if (destination && self->m_colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        self->m_rowBytes = png_get_rowbytes(png, info);
        self->m_bitDepth = png_get_bit_depth(png, info);
        const size_t height = static_cast<size_t>(self->m_height);
        if (destination && self->m_rowBytes != static_cast<size_t>(self->m_width) * 4) {
            self->m_fault.Set("it is a PNG whose rows the reader cannot make RGBA");
            return -1;
        }
        if (!destination && !TryAllocate([&] { self->m_pixels.resize(self->m_rowBytes * height); })) {
            self->m_fault.SetNoMemory(self->m_width, self->m_height);
            return -1;
        }
        uint8_t* const rows = destination ? destination : self->m_pixels.data();
        const size_t step = destination ? pitch : self->m_rowBytes;
        if (!TryAllocate([&] { self->m_rowPointers.resize(height); })) {
            self->m_fault.SetNoMemory(self->m_width, self->m_height);
            return -1;
        }
        for (size_t y = 0; y < height; ++y) self->m_rowPointers[y] = rows + y * step;
        png_read_image(png, self->m_rowPointers.data());
        png_read_end(png, nullptr);
        if (self->m_colorType == PNG_COLOR_TYPE_PALETTE) {
            png_colorp palette = nullptr;
            int count = 0;
            if (png_get_PLTE(png, info, &palette, &count) && palette) {
                if (count > 256) count = 256;
                for (int i = 0; i < count; ++i) {
                    self->m_palette[i * 3 + 0] = palette[i].red;
                    self->m_palette[i * 3 + 1] = palette[i].green;
                    self->m_palette[i * 3 + 2] = palette[i].blue;
                }
            }
            png_bytep alpha = nullptr;
            int alphaCount = 0;
            if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) && alpha) {
                self->m_hasAlphaTable = true;
                if (alphaCount > count) alphaCount = count;
                for (int i = 0; i < alphaCount; ++i) self->m_paletteAlpha[i] = alpha[i];
            }
        }
        return 0;
    }
};

CPngLoader::CPngLoader(std::unique_ptr<CImageReader> source)
    : m_source(std::move(source)), m_palette(256 * 3, 0), m_paletteAlpha(256, 255)
{
}

CPngLoader::~CPngLoader() { DestroyReadStructs(); }

void CPngLoader::DestroyReadStructs()
{
    if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    m_png = nullptr;
    m_info = nullptr;
}

int CPngLoader::ReadHeader()
{
    DestroyReadStructs();
    m_fault.Clear();
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_fault, PngError, PngWarning);
    m_info = m_png ? png_create_info_struct(m_png) : nullptr;
    if (!m_info) {
        DestroyReadStructs();
        m_fault.Set("there is no memory to read it");
        return 0;
    }
    m_source->Rewind();
    int result = PngGuard::ReadHeader(this);
    if (result < 0) {
        DestroyReadStructs();
        return -1;
    }
    m_clip = {0, 0, m_width, m_height};
    return result;
}

int CPngLoader::Decode()
{
    if (!m_png) return -1;
    int result = PngGuard::Decode(this, nullptr, 0);
    DestroyReadStructs();
    m_rowPointers = {};
    m_decoded = result == 0;
    if (!m_decoded) m_pixels = {};
    return result;
}

int CPngLoader::DecodeInto(int pitch, void* destination)
{
    const bool colour = m_colorType == PNG_COLOR_TYPE_RGB || m_colorType == PNG_COLOR_TYPE_RGB_ALPHA;
    if (!m_png || !colour || !ClipIsWholePicture(m_clip, m_width, m_height, pitch, destination)) {
        if (Decode() != 0) return -1;
        return ClearAndCopyClip(pitch, destination, m_clip,
                                [&] { return CopyPixels(kImageLayoutRGBA8, pitch, destination); });
    }
    int result = PngGuard::Decode(this, static_cast<uint8_t*>(destination), static_cast<size_t>(pitch));
    DestroyReadStructs();
    m_rowPointers = {};
    m_decoded = false;
    return result;
}

int CPngLoader::CopyPixels(int layout, int pitch, void* destination) const
{
    if (layout != kImageLayoutRGBA8) return -2;
    if (!m_decoded) return CopyClipped(layout, pitch, destination, m_clip, 0, 0, [](int, int, uint8_t*) {});

    // The stride each conversion reads per row; a row shorter than that
    // (which libpng never gives, but the copier does not take on trust) is
    // not converted.
    const size_t width = static_cast<size_t>(m_width);
    size_t needed = 0;
    switch (m_colorType) {
    case PNG_COLOR_TYPE_GRAY:
        needed = m_bitDepth == 16 ? 0 : (width * m_bitDepth + 7) / 8;
        break;
    case PNG_COLOR_TYPE_RGB: needed = width * 3; break;
    case PNG_COLOR_TYPE_PALETTE: needed = width; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: needed = width * 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: needed = width * 4; break;
    default: return -1;
    }
    if (m_colorType == PNG_COLOR_TYPE_GRAY && m_bitDepth == 16) {
        // Nothing is written: the texture stays transparent black.
        return pitch < 4LL * m_clip.width ? -1 : 0;
    }
    if (m_colorType != PNG_COLOR_TYPE_GRAY && m_bitDepth != 8) return -1;
    if (needed > m_rowBytes) return -1;

    const uint8_t* pixels = m_pixels.data();
    const size_t rowBytes = m_rowBytes;
    auto row = [&](int y) { return pixels + static_cast<size_t>(y) * rowBytes; };
    switch (m_colorType) {
    case PNG_COLOR_TYPE_GRAY: {
        const int depth = m_bitDepth;
        if (depth == 8) {
            return CopyClipped(layout, pitch, destination, m_clip, m_width, m_height, [&](int x, int y, uint8_t* out) {
                uint8_t g = row(y)[x];
                PutRGBA(out, g, g, g, 255);
            });
        }
        const int scale = depth == 1 ? 255 : depth == 2 ? 85 : 17;
        const int perByte = 8 / depth;
        const int mask = (1 << depth) - 1;
        return CopyClipped(layout, pitch, destination, m_clip, m_width, m_height, [&](int x, int y, uint8_t* out) {
            int byte = row(y)[x / perByte];
            int shift = 8 - depth * (x % perByte + 1);
            auto s = static_cast<uint8_t>(((byte >> shift) & mask) * scale);
            PutRGBA(out, s, s, s, 255);
        });
    }
    case PNG_COLOR_TYPE_RGB:
        return CopyClipped(layout, pitch, destination, m_clip, m_width, m_height, [&](int x, int y, uint8_t* out) {
            const uint8_t* p = row(y) + x * 3;
            PutRGBA(out, p[0], p[1], p[2], 255);
        });
    case PNG_COLOR_TYPE_PALETTE: {
        const bool hasAlpha = m_hasAlphaTable;
        return CopyClipped(layout, pitch, destination, m_clip, m_width, m_height, [&](int x, int y, uint8_t* out) {
            int index = row(y)[x];
            const uint8_t* entry = m_palette.data() + index * 3;
            PutRGBA(out, entry[0], entry[1], entry[2], hasAlpha ? m_paletteAlpha[index] : 255);
        });
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return CopyClipped(layout, pitch, destination, m_clip, m_width, m_height, [&](int x, int y, uint8_t* out) {
            const uint8_t* p = row(y) + x * 2;
            PutRGBA(out, p[0], p[0], p[0], p[1]);
        });
    default:
        return CopyClippedRows(layout, pitch, destination, m_clip, m_width, m_height, row);
    }
}

// ---- writing -------------------------------------------------------------

namespace {

void PngWriteToVector(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // No exception may cross the library's frames: a file there is no
    // memory for takes the library's own way out.
    if (!TryAllocate([&] { out->insert(out->end(), data, data + size); })) png_error(png, "out of memory");
}

void PngFlush(png_structp) {}

int EncodePngGuarded(png_structp png, png_infop info, int width, int height, png_bytepp rows,
                     std::vector<uint8_t>* out)
{
    if (setjmp(png_jmpbuf(png))) return -1;
    png_set_write_fn(png, out, PngWriteToVector, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return 0;
}

}  // namespace

int EncodePng(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || pitch < 4LL * width) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    std::vector<png_bytep> rows;
    if (!TryAllocate([&] { rows.resize(static_cast<size_t>(height)); })) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    auto* base = static_cast<png_bytep>(const_cast<void*>(pixels));
    for (int i = 0; i < height; ++i) rows[i] = base + static_cast<size_t>(flip ? height - 1 - i : i) * pitch;
    int result = EncodePngGuarded(png, info, width, height, rows.data(), &out);
    png_destroy_write_struct(&png, &info);
    if (result != 0) out.clear();
    return result;
}

int CPngWriter::Write(const char* fileName, const int* pitch, const int size[2], const void* pixels,
                      const int* flip)
{
    std::vector<uint8_t> bytes;
    if (EncodePng(*pitch, size[0], size[1], pixels, *flip, bytes) != 0) return -1;
    return WriteImageFile(fileName, bytes.data(), bytes.size());
}

}  // namespace Zelta
