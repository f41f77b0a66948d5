// JPEG reading and writing over libjpeg. The library's error exit would end
// the process; ours jumps back to a recovery point set right before each
// call sequence, in a function that holds only plain locals.

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h the
// library's configuration, which numbers its arithmetic-coding messages.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"
#include "render/image/ImageCopy.h"

namespace Zelta {

namespace {

constexpr size_t kSourceBufferSize = 4096;

// What the guarded header read found, beside the library's refusal (-1).
constexpr int kHeaderTooLarge = -2;
constexpr int kHeaderNotShown = 1;

// The file source: refills a 4096-byte buffer from the reader and supplies an
// end-of-image marker when the data runs out, so a truncated file ends the
// scan instead of stalling it.
struct SourceManager {
    jpeg_source_mgr pub;
    CImageReader* reader;
    JOCTET* buffer;
    // The reader ran dry and the end-of-image marker was supplied.
    bool ranOut;
    // A marker segment's length ran past the end of a file that ends in its
    // own end-of-image marker: the file is whole and the length is wrong.
    bool lengthPastEnd;
};

const SourceManager* SourceOf(j_common_ptr info)
{
    if (!info->is_decompressor) return nullptr;
    return reinterpret_cast<const SourceManager*>(reinterpret_cast<j_decompress_ptr>(info)->src);
}

// Whether the file ended before the library stopped reading: what it then
// finds wrong is the cut.
bool RanOut(j_common_ptr info)
{
    const SourceManager* source = SourceOf(info);
    return source && source->ranOut && !source->lengthPastEnd;
}

bool LengthPastEnd(j_common_ptr info)
{
    const SourceManager* source = SourceOf(info);
    return source && source->lengthPastEnd;
}

constexpr const char* kLengthPastEnd =
    "it is a damaged JPEG: the length of a marker segment runs past the end of the file";

// Whether the reader's last two bytes are the end-of-image marker; leaves
// it at its end.
bool EndsInEndOfImage(CImageReader& reader)
{
    const uint64_t size = reader.Size();
    uint8_t tail[2] = {};
    reader.Rewind();
    if (size < 2 || !reader.Skip(static_cast<size_t>(size - 2)) || reader.Read(tail, 2) != 2) return false;
    return tail[0] == 0xFF && tail[1] == JPEG_EOI;
}

// Where the library's words go: its refusal into fault, the first damage it
// reads past into damage (the writer keeps neither).
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    ImageFault* fault = nullptr;
    ImageFault* damage = nullptr;
};

// The library refuses valid files too (12-bit samples, the lossless
// process), so its refusal is not called damage; one that follows the end
// of the file is the cut's.
[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (manager->fault) {
        char words[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, words);
        if (LengthPastEnd(info))
            manager->fault->Set("%s, and the reader refuses it: %s", kLengthPastEnd, words);
        else
            manager->fault->Set("it is a JPEG %s: %s",
                                RanOut(info) ? "cut short, which the reader refuses" : "the reader refuses", words);
    }
    std::longjmp(manager->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Warnings the library decodes past. Those of data lost (a scan that breaks
// off, a bad code, a lost restart) leave the rest of their blocks grey and
// are kept; the others (bytes between markers, an unknown JFIF version)
// change no pixel.
void JpegEmitMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    ++info->err->num_warnings;
    const int code = info->err->msg_code;
    const bool lost = code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
                      code == JWRN_MUST_RESYNC;
    if (!lost || !manager->damage || manager->damage->IsSet()) return;
    char words[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, words);
    if (LengthPastEnd(info))
        manager->damage->Set("%s: %s", kLengthPastEnd, words);
    else
        manager->damage->Set("it is %s: %s", RanOut(info) ? "a JPEG cut short" : "a damaged JPEG", words);
}

void SourceInit(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    source->reader->Rewind();
    source->ranOut = false;
    source->lengthPastEnd = false;
}

boolean SourceFill(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    size_t count = source->reader->Read(source->buffer, kSourceBufferSize);
    if (count == 0) {
        source->ranOut = true;
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = count;
    return TRUE;
}

void SourceSkip(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    auto* source = reinterpret_cast<SourceManager*>(info->src);
    size_t n = static_cast<size_t>(count);
    if (n > source->pub.bytes_in_buffer) {
        // Only a marker segment is skipped: one whose length runs past the
        // end is a cut, unless the file ends in its end-of-image marker.
        if (!source->reader->Skip(n - source->pub.bytes_in_buffer))
            source->lengthPastEnd = EndsInEndOfImage(*source->reader);
        source->pub.bytes_in_buffer = 0;
        SourceFill(info);
    } else {
        source->pub.next_input_byte += n;
        source->pub.bytes_in_buffer -= n;
    }
}

void SourceTerm(j_decompress_ptr) {}

}  // namespace

struct CJpegLoader::State {
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created = false;
};

namespace {

int JpegReadHeaderGuarded(jpeg_decompress_struct* info, ErrorManager* error, CImageReader* reader)
{
    if (setjmp(error->jump)) {
        // The library's own bounds on the sides and the components are held
        // at the first scan, after the frame named them: such a picture is
        // answered as one past the checks below.
        if (error->pub.msg_code == JERR_IMAGE_TOO_BIG) return kHeaderTooLarge;
        if (error->pub.msg_code == JERR_COMPONENT_COUNT) return kHeaderNotShown;
        return -1;
    }
    jpeg_create_decompress(info);
    // Progressive and multi-scan files keep every coefficient of the picture
    // until their last scan: 1.5 GiB for a colour picture at the side limit.
    // That buffer is sized by the picture, which the checks below hold to
    // the side limit, to grey or colour, and to the bits the file has, so the
    // library gets no cap of its own (0: all it asks for). A smaller one, or
    // JPEGMEM from the environment, refuses valid pictures: it has no backing
    // store to fall back on.
    info->mem->max_memory_to_use = 0;
    auto* source = static_cast<SourceManager*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(SourceManager)));
    source->buffer = static_cast<JOCTET*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kSourceBufferSize));
    source->reader = reader;
    source->ranOut = false;
    source->lengthPastEnd = false;
    source->pub.init_source = SourceInit;
    source->pub.fill_input_buffer = SourceFill;
    source->pub.skip_input_data = SourceSkip;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = SourceTerm;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    info->src = &source->pub;
    jpeg_read_header(info, TRUE);
    if (info->image_width > static_cast<unsigned>(kMaxImageSide) ||
        info->image_height > static_cast<unsigned>(kMaxImageSide))
        return kHeaderTooLarge;
    // Only grey and colour pictures are shown. Any other is answered from
    // its header: a progressive or multi-scan file would have every scan
    // read by the start of the decompression below, seconds and gigabytes
    // for a forged header at the side limit, for a picture never shown.
    if (info->num_components != 1 && info->num_components != 3) return kHeaderNotShown;
    // A Huffman code is at least one bit long, and every block of every
    // component starts with one, so a file with fewer bits than the blocks
    // of its least sampled component ends long before its picture does: it
    // is refused before anything is sized by the picture. Arithmetic coding
    // can spend less than a bit on a block.
    if (!info->arith_code) {
        uint64_t fewestBlocks = UINT64_MAX;
        for (int i = 0; i < info->num_components; ++i)
            fewestBlocks = std::min(fewestBlocks, uint64_t(info->comp_info[i].width_in_blocks) *
                                                      info->comp_info[i].height_in_blocks);
        if (fewestBlocks > 8 * reader->Size()) {
            error->fault->Set("it is a damaged JPEG: its %llu bytes cannot code a %ux%u picture",
                              static_cast<unsigned long long>(reader->Size()), info->image_width,
                              info->image_height);
            return -1;
        }
    }
    // Colour pictures come out of the library as RGBA rows straight away,
    // so the copy into the texture is one move per row.
    if (info->out_color_space == JCS_RGB) info->out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(info);
    return 0;
}

int JpegDecodeGuarded(jpeg_decompress_struct* info, ErrorManager* error, uint8_t* pixels, size_t rowBytes)
{
    if (setjmp(error->jump)) return -1;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(info->output_scanline) * rowBytes;
        // A source that never suspends always yields a line; zero would
        // loop for ever, so it ends the decode instead.
        if (jpeg_read_scanlines(info, &row, 1) == 0) {
            error->fault->Set("it is a JPEG the reader refuses: its decoder gave no line");
            return -1;
        }
    }
    jpeg_finish_decompress(info);
    return 0;
}

}  // namespace

CJpegLoader::CJpegLoader(std::unique_ptr<CImageReader> source) : m_source(std::move(source)) {}

CJpegLoader::~CJpegLoader() { Destroy(); }

void CJpegLoader::Destroy()
{
    if (m_state && m_state->created) jpeg_destroy_decompress(&m_state->info);
    m_state.reset();
}

int CJpegLoader::ReadHeader()
{
    Destroy();
    m_width = m_height = m_components = m_colorSpace = m_decodedComponents = 0;
    m_fault.Clear();
    m_damage.Clear();
    m_state = std::make_unique<State>();
    std::memset(&m_state->info, 0, sizeof(m_state->info));
    m_state->info.err = jpeg_std_error(&m_state->error.pub);
    m_state->error.pub.error_exit = JpegErrorExit;
    m_state->error.pub.output_message = JpegOutputMessage;
    m_state->error.pub.emit_message = JpegEmitMessage;
    m_state->error.fault = &m_fault;
    m_state->error.damage = &m_damage;
    m_state->created = true;
    const int read = JpegReadHeaderGuarded(&m_state->info, &m_state->error, m_source.get());
    if (read == kHeaderTooLarge || read == kHeaderNotShown) {
        m_width = static_cast<int>(m_state->info.image_width);
        m_height = static_cast<int>(m_state->info.image_height);
    }
    if (read == kHeaderTooLarge) m_fault.SetPastSideLimit(m_width, m_height);
    if (read == kHeaderNotShown) {
        m_components = m_state->info.num_components;
        m_colorSpace = m_state->info.jpeg_color_space;
        m_clip = {0, 0, m_width, m_height};
        m_fault.Set("it is a JPEG of %d components, and JPEGs are shown in grey or colour", m_components);
        Destroy();
        // The library reads no scan naming a component after the fourth.
        return m_components > 4 ? -1 : 0;
    }
    if (read != 0) {
        Destroy();
        return -1;
    }
    m_width = static_cast<int>(m_state->info.output_width);
    m_height = static_cast<int>(m_state->info.output_height);
    m_decodedComponents = m_state->info.output_components;
    const bool rgba = m_state->info.out_color_space == JCS_EXT_RGBA;
    m_components = rgba ? 3 : m_decodedComponents;
    m_colorSpace = rgba ? JCS_RGB : m_state->info.out_color_space;
    m_clip = {0, 0, m_width, m_height};
    return 0;
}

int CJpegLoader::Decode()
{
    if (!m_state) return -1;
    const size_t rowBytes = static_cast<size_t>(m_width) * static_cast<size_t>(m_decodedComponents);
    if (!TryAllocate([&] { m_pixels.resize(rowBytes * static_cast<size_t>(m_height)); })) {
        m_fault.SetNoMemory(m_width, m_height);
        Destroy();
        return -1;
    }
    int result = JpegDecodeGuarded(&m_state->info, &m_state->error, m_pixels.data(), rowBytes);
    Destroy();
    m_decoded = result == 0;
    if (!m_decoded) m_pixels = {};
    return result;
}

int CJpegLoader::DecodeInto(int pitch, void* destination)
{
    const bool rgba = m_colorSpace == JCS_RGB && m_decodedComponents == 4;
    if (!m_state || !rgba || !ClipIsWholePicture(m_clip, m_width, m_height, pitch, destination)) {
        if (Decode() != 0) return -1;
        return ClearAndCopyClip(pitch, destination, m_clip,
                                [&] { return CopyPixels(kImageLayoutRGBA8, pitch, destination); });
    }
    int result = JpegDecodeGuarded(&m_state->info, &m_state->error, static_cast<uint8_t*>(destination),
                                   static_cast<size_t>(pitch));
    Destroy();
    m_decoded = false;
    return result;
}

int CJpegLoader::CopyPixels(int layout, int pitch, void* destination) const
{
    if (layout != kImageLayoutRGBA8) return -2;
    const int width = m_decoded ? m_width : 0;
    const int height = m_decoded ? m_height : 0;
    const uint8_t* pixels = m_pixels.data();
    if (m_colorSpace == JCS_RGB && m_decodedComponents == 4) {
        return CopyClippedRows(layout, pitch, destination, m_clip, width, height,
                               [&](int y) { return pixels + static_cast<size_t>(y) * m_width * 4; });
    }
    if (m_colorSpace == JCS_GRAYSCALE && m_decodedComponents == 1) {
        return CopyClipped(layout, pitch, destination, m_clip, width, height, [&](int x, int y, uint8_t* out) {
            uint8_t g = pixels[static_cast<size_t>(y) * m_width + x];
            PutRGBA(out, g, g, g, 255);
        });
    }
    return -2;
}

// ---- writing -------------------------------------------------------------

namespace {

int EncodeJpegGuarded(jpeg_compress_struct* info, ErrorManager* error, int width, int height, uint8_t* rgb,
                      unsigned char** buffer, unsigned long* size)
{
    if (setjmp(error->jump)) return -1;
    jpeg_create_compress(info);
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_mem_dest(info, buffer, size);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = rgb + static_cast<size_t>(info->next_scanline) * width * 3;
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return 0;
}

}  // namespace

int EncodeJpeg(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || pitch < 4LL * width) return -1;
    std::vector<uint8_t> rgb;
    if (!TryAllocate([&] { rgb.resize(static_cast<size_t>(width) * height * 3); })) return -1;
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int i = 0; i < height; ++i) {
        const uint8_t* row = source + static_cast<size_t>(flip ? height - 1 - i : i) * pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(i) * width * 3;
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * 3, row + x * 4, 3);
    }
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof(info));
    ErrorManager error;
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    error.pub.output_message = JpegOutputMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int result = EncodeJpegGuarded(&info, &error, width, height, rgb.data(), &buffer, &size);
    if (result == 0 && !TryAllocate([&] { out.assign(buffer, buffer + size); })) result = -1;
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

int CJpegWriter::Write(const char* fileName, const int* pitch, const int size[2], const void* pixels,
                       const int* flip)
{
    std::vector<uint8_t> bytes;
    m_status = EncodeJpeg(*pitch, size[0], size[1], pixels, *flip, bytes);
    if (m_status != 0) return m_status;
    return WriteImageFile(fileName, bytes.data(), bytes.size());
}

}  // namespace Zelta
