/*
 * Loads pictures into GPU textures, makes blank and noise textures, and wraps render targets and
 * depth buffers. LoadFile picks a decoder from a file's first bytes, sizes the texture and hands a
 * TextureDecodeJob to the decode pool; the job fills its own pixel buffer on a worker, and
 * FinishDecode later moves that buffer into the texture and uploads it. A generation number ties
 * the two ends together: ReleasePicture raises it, so a decode begun for an earlier picture is
 * dropped on arrival. Loaded textures and named render targets are registered with the graphics
 * object under a key and taken out again by their destructors.
 */
#include "render/graphics/Textures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Zelta/Allocation.h"
#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/ReadFully.h"
#include "render/gl/SurfaceOps.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/PerlinNoise.h"
#include "render/graphics/TextureCache.h"
#include "render/graphics/TextureDecodeJob.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

namespace {

// The first read of a picture file. It has to hold the bytes that tell the form and, for WebP and
// DDS, all that ReadHeader is given; ReadRest then goes on from this same offset.
constexpr unsigned kHeaderSize = 1024;
// Whole-file reads for WebP and DDS stop here: larger claims are damaged
// sizes, not pictures.
constexpr unsigned kMaxWholeFile = 256u << 20;

// Turns an engine format index into the device's own format number. The table is read for indexes
// 0 to 9; anything else, or no device, gives kFormatUnknown, which the render target and depth
// code treat as a failure.
int FormatFromTable(CGraphicsDevice* device, int index)
{
    if (!device || index < 0 || index >= 10) return kFormatUnknown;
    return device->GetFormatTable()[static_cast<size_t>(index)];
}

// The texture size the device allows for a picture of width × height, and
// the texel size shaders get (the picture's, not the texture's).
void FitTextureSizes(CGraphicsDevice* device, int width, int height, int textureSize[2], float texel[2])
{
    // FitTextureSize changes both sides in place, so it works on copies and the caller's width and
    // height still describe the picture when the texel size is computed below.
    int tw = width, th = height;
    if (device) device->FitTextureSize(tw, th);
    textureSize[0] = tw;
    textureSize[1] = th;
    // A side of zero, as a sub-rectangle of no size gives, takes 1 instead of a division by zero.
    // A picture 256 wide gives 1/256, whatever width the device made the texture.
    texel[0] = width ? 1.0f / static_cast<float>(width) : 1.0f;
    texel[1] = height ? 1.0f / static_cast<float>(height) : 1.0f;
}

float* CopyTexel(const float texel[2], float out[2])
{
    out[0] = texel[0];
    out[1] = texel[1];
    return out;
}

// Pulls a decoder's bytes from an engine file.
class FileImageReader final : public CImageReader {
public:
    // Keeps a bare pointer and takes no count of its own, so the file must outlive the reader. In
    // a decode job the job's file reference sees to that: Run drops the decoders before
    // FinishDecode drops the file.
    explicit FileImageReader(IFile* file) : m_file(file) {}
    size_t Read(void* destination, size_t size) override
    {
        // The decoders take a short answer for the end of the picture.
        return ReadFully(m_file, destination, static_cast<unsigned>(std::min<size_t>(size, 0x7FFFFFFF)));
    }
    // Skips by reading and throwing away, in steps of at most 4096 bytes: 10000 bytes go as 4096,
    // 4096 and 1808. A short read means the file ended inside the skipped part, and the answer is
    // false.
    bool Skip(size_t count) override
    {
        uint8_t scratch[4096];
        while (count) {
            const size_t step = std::min(count, sizeof(scratch));
            if (Read(scratch, step) != step) return false;
            count -= step;
        }
        return true;
    }
    void Rewind() override { m_file->SeekStart(0); }
    uint64_t Size() const override { return m_file->GetFileSize(); }

private:
    IFile* m_file;
};

// A decoder that pulls its bytes from the file, from the start: reads its
// header and reports the picture's size and the clip its pixel copy obeys.
// False when the decoder's header read does not give accepted.
template <class Loader>
bool OpenStreamDecoder(IFile* file, Ref<Loader>& loader, int accepted, int& width, int& height, ImageClip*& clip)
{
    // LoadFile has already read the first 1024 bytes to tell the form, so the decoder must be put
    // back to the start or it would miss its own signature.
    file->SeekStart(0);
    // The loader is stored before its header is read, so that after a refusal the caller can still
    // ask it for its fault.
    loader = Ref<Loader>::Adopt(new Loader(std::make_unique<FileImageReader>(file)));
    if (loader->ReadHeader() != accepted) return false;
    width = loader->GetWidth();
    height = loader->GetHeight();
    // Points into the loader itself. What the caller writes there is what the later pixel copy
    // obeys, and the pointer is good for as long as the loader lives.
    clip = &loader->Clip();
    return true;
}

// What CTexture::Say says of a picture.
constexpr const char* kNotShown = "is not shown";
// Used for a decode that succeeded but reported damage: the picture is uploaded all the same.
constexpr const char* kShownInPart = "is shown in part";

constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// A JPEG is taken from its start marker and the next marker's first byte.
constexpr unsigned kJpegShortest = 4;

// The form of a file no decoder reads, for the reason given. A file that
// ends inside what tells its form is a picture cut short, not another kind
// of file.
void UnreadForm(const uint8_t* header, unsigned size, ImageFault& why)
{
    // Both cut-short tests compare just the bytes the file has, and want at least two so that a
    // single matching byte is not called a picture. A file of 5 bytes that match the PNG signature
    // is a PNG cut short; one of 8 matching bytes never comes here, because LoadFile gives it to
    // the decoder.
    if (size >= 2 && size < sizeof kPngSignature && std::memcmp(header, kPngSignature, size) == 0)
        why.Set("it is a PNG cut short: the file ends after its first %u bytes", size);
    else if (size >= 2 && size < kJpegShortest && header[0] == 0xFF && header[1] == 0xD8)
        why.Set("it is a JPEG cut short: the file ends after its first %u bytes", size);
    else if (size >= 6 && (std::memcmp(header, "GIF87a", 6) == 0 || std::memcmp(header, "GIF89a", 6) == 0))
        why.Set("it is a GIF, and pictures are read from PNG, JPEG, WebP and DDS files");
    else if (size >= 2 && std::memcmp(header, "BM", 2) == 0)
        why.Set("it is a BMP, and pictures are read from PNG, JPEG, WebP and DDS files");
    else
        why.Set("it is not a PNG, JPEG, WebP or DDS file");
}

}  // namespace

// Zeroes the whole buffer first, so a name shorter than length comes out terminated and padded
// with zeros. A null buffer is left alone.
void CopyTextureName(const std::string& name, char* buffer, unsigned length)
{
    if (!buffer) return;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), length));
}

// Completes the file in buffer for the WebP and DDS decoders, which take it whole. It relies on
// buffer already holding the header block and on the file still standing just past it, as LoadFile
// leaves them. On failure fault is set.
bool TextureDecodeJob::ReadRest()
{
    if (fileSize == 0xFFFFFFFFu || fileSize > kMaxWholeFile) {
        fault.Set("its file is larger than the %u MiB a picture is read from", kMaxWholeFile >> 20);
        return false;
    }
    // A file of 5000 bytes has 3976 left to read at offset 1024. One of 300 bytes has none left,
    // as the header read took it all.
    const unsigned rest = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
    if (!TryAllocate([&] { buffer.resize(std::max<size_t>(fileSize, kHeaderSize)); })) {
        fault.Set("there is no memory to read its file of %u bytes", fileSize);
        return false;
    }
    if (rest && ReadFully(file.Get(), buffer.data() + kHeaderSize, rest) != rest) {
        fault.Set("its file could not be read to its end");
        return false;
    }
    // For a file shorter than the header block this cuts off the zero padding, so the decoder is
    // given the file's true length: 300 bytes, not 1024.
    buffer.resize(fileSize);
    return true;
}

// The worker's entry point. It touches the job and not the texture; the results are pixels, ok,
// fault and damage, which the main thread picks up in FinishDecode.
void TextureDecodeJob::Run()
{
    Decode();
    // A decoder keeps its own full-size copy of the picture: dropped here, on
    // the worker, the memory goes back while the worker's next picture can
    // take it, instead of every decoder of a load waiting for the next frame.
    // Only this job counts them, and the file they read stays with the job.
    png.Reset();
    // Decode has copied fault and damage out of the decoders by now, so nothing of them is needed
    // once they are gone.
    jpeg.Reset();
    webp.Reset();
    dds.Reset();
    buffer = std::vector<uint8_t>();
}

namespace {

// Zeroes what of a texture lies right of and below the picture's rectangle
// at its top left; the decoder wrote the rectangle itself.
void ClearOutsidePicture(PixelBuffer& pixels, int pitch, int textureHeight, const ImageClip& clip)
{
    // Widths here are in bytes, four to a pixel. For a texture of 4x4 and a clip of 3x2 the pitch
    // is 16 and width 12: the last 4 bytes of rows 0 and 1 are cleared, then everything from byte
    // 32 to byte 64. A clip of no width or height clears the whole buffer.
    const size_t width = static_cast<size_t>(std::clamp(clip.width, 0, pitch / 4)) * 4;
    const int height = std::clamp(clip.height, 0, textureHeight);
    if (width < static_cast<size_t>(pitch))
        for (int y = 0; y < height; ++y)
            std::memset(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch) + width, 0,
                        static_cast<size_t>(pitch) - width);
    const size_t below = static_cast<size_t>(height) * static_cast<size_t>(pitch);
    std::memset(pixels.data() + below, 0, pixels.size() - below);
}

}  // namespace

// Each case follows the same order: bytes first where the whole file is needed, then the pixel
// buffer, then the decode. The early returns come before pixels holds a picture, and leave ok as
// it was.
void TextureDecodeJob::Decode()
{
    const int pitch = 4 * textureWidth;
    const auto size = static_cast<size_t>(pitch) * static_cast<size_t>(textureHeight);
    // A picture there is no memory for is a failed decode: the texture
    // stays empty.
    const auto allocate = [&] {
        // The new size is pitch times height, the size ClearOutsidePicture counts on when it
        // clears to the end of the buffer.
        if (TryAllocate([&] { pixels.resize(size); })) return true;
        fault.SetNoMemory(textureWidth, textureHeight);
        return false;
    };
    // The loader cut each clip to the texture, so a decoder writes inside it.
    // A decoder that fails says why.
    switch (kind) {
    case kPng:
        if (!allocate()) return;
        // Done before the decode, since the decoder writes just the clip's rectangle and the rest
        // of the buffer would otherwise reach the GPU unset.
        ClearOutsidePicture(pixels, pitch, textureHeight, png->Clip());
        ok = png->DecodeInto(pitch, pixels.data()) == 0;
        if (!ok) fault = png->Fault();
        break;
    case kJpeg:
        if (!allocate()) return;
        ClearOutsidePicture(pixels, pitch, textureHeight, jpeg->Clip());
        // A JPEG can succeed and still report damage. The two are kept apart so that FinishDecode
        // shows what was decoded and prints the damage, where a fault shows nothing.
        ok = jpeg->DecodeInto(pitch, pixels.data()) == 0;
        if (!ok)
            fault = jpeg->Fault();
        else
            damage = jpeg->Damage();
        break;
    case kWebP: {
        // The file is read before pixels is allocated, so a file that cannot be read costs no
        // picture-sized buffer.
        if (!ReadRest()) return;
        const int length = static_cast<int>(buffer.size());
        if (!allocate()) return;
        ClearOutsidePicture(pixels, pitch, textureHeight, webp->Clip());
        ok = webp->DecodeInto(buffer.data(), &length, pitch, pixels.data()) == 0;
        if (!ok) fault = webp->Fault();
        break;
    }
    case kDds: {
        if (!ReadRest()) return;
        const auto length = static_cast<unsigned>(buffer.size());
        if (dds->ReadData(buffer.data(), &length) != 0) {
            fault = dds->Fault();
            return;
        }
        // The renderer samples RGBA8 only, so the top level of the first
        // face is converted here, block-compressed formats included.
        std::vector<uint8_t> level;
        // Level 0 of face 0. An answer of -2 is told apart because the message can then name the
        // format; other nonzero answers share the message further down.
        const int converted = dds->ConvertLevelToRGBA(0, 0, level);
        if (converted == -2) {
            fault.Set("it is a DDS of DXGI format %d, which the reader does not convert to RGBA", dds->GetDxgiFormat());
            return;
        }
        // The texture may be smaller than the picture where the device limits it, so the copy
        // takes the top left part that fits.
        const int width = std::min(dds->GetWidth(), textureWidth);
        const int height = std::min(dds->GetHeight(), textureHeight);
        // A source row has the picture's full width even when fewer pixels of it are copied, so
        // source and destination step by different amounts. The size test below makes sure the
        // last copied row lies inside level.
        const size_t sourceRow = static_cast<size_t>(dds->GetWidth()) * 4;
        if (converted != 0 || level.size() < sourceRow * static_cast<size_t>(height)) {
            fault.Set("it is a DDS whose first level does not convert to RGBA: its bits per pixel do not fit its "
                      "format, or there is no memory for it");
            return;
        }
        // DDS has no clip, so the buffer starts as zeros instead of going through
        // ClearOutsidePicture.
        if (!TryAllocate([&] { pixels.assign(size, 0); })) {
            fault.SetNoMemory(textureWidth, textureHeight);
            return;
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                        level.data() + static_cast<size_t>(y) * sourceRow, static_cast<size_t>(width) * 4);
        ok = true;
        break;
    }
    }
    // A decoder that failed midway may have written part of the picture; dropping the buffer keeps
    // those pixels from being used and returns the memory on the worker.
    if (!ok) pixels = PixelBuffer();
}

// ---- CTexture ----------------------------------------------------------------

CTexture::CTexture(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) { ListenToDeviceState(); }

// The key is set even by a load that failed later, and the texture passes itself along with the
// key when it asks to be removed.
CTexture::~CTexture()
{
    ReleasePicture();
    if (!m_cacheKey.empty())
        if (CGraphics* graphics = GetGraphicsObject()) graphics->RemoveTexture(m_cacheKey, this);
}

// Empties the texture on the GPU side and ends a lock in progress. The pixel copy in m_pixels
// stays until FillPixels or FinishDecode replaces it.
void CTexture::ReleasePicture()
{
    // A job carries the number it was started with. If generation 4 is decoding and the texture is
    // released, the number becomes 5 and FinishDecode throws the late pixels away instead of
    // putting them over the newer picture.
    ++m_generation;
    m_view.Reset();
    m_surface.Reset();
    m_gpuTexture.Reset();
    m_locked = 0;
    m_lockPitch = 0;
    m_lockPixels = nullptr;
}

void CTexture::SetSizes(int width, int height)
{
    m_imageWidth = width;
    m_imageHeight = height;
    FitTextureSizes(m_device.Get(), width, height, m_textureSize, m_texel);
}

// Replaces the CPU copy with bytes of one value. When it returns false the old copy is gone as
// well.
bool CTexture::FillPixels(size_t bytes, uint8_t value)
{
    // The copy of the picture given up goes first: the new one may need
    // its room.
    m_pixels = PixelBuffer();
    return TryAllocate([&] { m_pixels.assign(bytes, value); });
}

// Makes the GPU texture from the current sizes and, when sendPixels is set, from m_pixels, which
// must then hold 4 bytes for each texel of m_textureSize. Returns -1 on failure.
int CTexture::Upload(int deviceFormat, bool sendPixels)
{
    if (!m_device || m_textureSize[0] <= 0 || m_textureSize[1] <= 0) return -1;
    // Texture and view are held in locals until both exist, so a failure halfway leaves the
    // members untouched.
    Ref<CGpuTexture> texture =
        m_device->CreateTexture(m_textureSize[0], m_textureSize[1], deviceFormat, kBindShaderResource,
                                sendPixels ? m_pixels.data() : nullptr, 4 * m_textureSize[0]);
    if (!texture) return -1;
    Ref<CGpuView> view = m_device->CreateView(ViewKind::ShaderResource, texture.Get());
    if (!view) return -1;
    m_gpuTexture = texture;
    m_view = view;
    // The surface last: from here on the texture counts as ready.
    m_surface = Ref<CSurface>::Adopt(new CSurface(texture.Get(), view.Get(), nullptr));
    return 0;
}

// Gives the size of one texel, 1/width and 1/height of the picture, not a size in pixels.
float* CTexture::GetSize(float out[2]) { return CopyTexel(m_texel, out); }

// The old picture goes before the size is checked, so a refused size also leaves the texture
// empty.
int CTexture::CreateBlank(int width, int height, int lockable, BlankStart start)
{
    ReleasePicture();
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
    SetSizes(width, height);
    m_mipCount = 1;
    m_lockable = lockable;
    const bool white = start == BlankStart::White;
    if (!FillPixels(static_cast<size_t>(m_textureSize[0]) * static_cast<size_t>(m_textureSize[1]) * 4,
                    white ? 0xFF : 0))
        return -1;
    // The pixels are sent for a white start. Otherwise the GPU texture is created without data,
    // and the zeroed copy stays in m_pixels for Lock.
    return Upload(FormatFromTable(m_device.Get(), m_format), white);
}

namespace {
// The function CreateNoise calls for its grey values. SetNoiseGenerator swaps it for the whole
// program.
NoiseGenerator g_noiseGenerator = GeneratePerlinNoise;
}

// Returns the generator it replaces, so the caller can put it back. With null set, CreateNoise
// answers -1.
NoiseGenerator SetNoiseGenerator(NoiseGenerator generator)
{
    NoiseGenerator previous = g_noiseGenerator;
    g_noiseGenerator = generator;
    return previous;
}

// Asks the generator for one grey byte per pixel and spreads it over red, green and blue with full
// alpha. The parameters passed by pointer are optional: null gives scale 1, one octave,
// persistence 0.5, seed 0 and no seamless edges.
int CTexture::CreateNoise(int width, int height, const float* scaleX, const float* scaleY, const unsigned* octaves,
                          const float* persistence, const unsigned* seed, const int* seamless, int lockable)
{
    ReleasePicture();
    if (!g_noiseGenerator || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
    NoiseRequest request;
    request.width = static_cast<unsigned>(width);
    request.height = static_cast<unsigned>(height);
    request.scaleX = scaleX ? *scaleX : 1.0f;
    request.scaleY = scaleY ? *scaleY : 1.0f;
    request.octaves = octaves ? *octaves : 1;
    request.persistence = persistence ? *persistence : 0.5f;
    request.seed = seed ? *seed : 0;
    request.seamless = seamless ? *seamless : 0;
    std::vector<uint8_t> gray;
    // The length is checked as well as the answer, because the loops below index gray by the
    // requested width and height.
    if (g_noiseGenerator(request, gray) < 0 || gray.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return -1;
    SetSizes(width, height);
    m_mipCount = 1;
    m_lockable = lockable;
    const auto pitch = static_cast<size_t>(m_textureSize[0]) * 4;
    if (!FillPixels(pitch * static_cast<size_t>(m_textureSize[1]), 0)) return -1;
    // The noise has the size asked for, the texture the size the device allows; the smaller of the
    // two bounds both the read and the write.
    const int rows = std::min(height, m_textureSize[1]), columns = std::min(width, m_textureSize[0]);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            uint8_t* p = m_pixels.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
            // gray rows are width bytes apart with no padding, while texture rows are pitch apart.
            // In a picture 3 wide, the pixel at x 1, y 2 reads gray[7] and writes at 2 * pitch +
            // 4.
            p[0] = p[1] = p[2] = gray[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            p[3] = 255;
        }
    // An upload that fails leaves the texture empty; the picture was made.
    Upload(kFormatR8G8B8A8Unorm);
    return 0;
}

// Returns -3 when the file cannot be opened or read, which leaves the earlier picture in place,
// and -1 when a picture is refused, by which time the earlier one is gone. 0 means accepted, not
// shown: the pixels arrive later through FinishDecode, and a file of unknown form or a failed
// decode also ends as an empty texture with 0.
int CTexture::LoadFile(const char* name, int lockable, const int* subRect)
{
    if (!name) return -3;
    CGraphics* graphics = GetGraphicsObject();
    const std::string key = MakeTextureKey(name, subRect);
    // The entry under the old key has to go before m_cacheKey is overwritten, as the old key is
    // not kept anywhere else in the texture. The same key keeps its entry.
    if (graphics && !m_cacheKey.empty() && m_cacheKey != key) graphics->RemoveTexture(m_cacheKey, this);
    // Set before the file is opened, so that Reload can try again after a load that failed.
    m_fileName = name;
    m_cacheKey = key;

    IFileManager* files = graphics ? graphics->GetFileManager() : nullptr;
    // Without a graphics object files is null too, so graphics can be used unchecked from here on.
    if (!files) return -3;
    Ref<IFile> file = Ref<IFile>::Adopt(files->Open(name, 0, FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return -3;

    std::vector<uint8_t> header(kHeaderSize, 0);
    const unsigned fileSize = file->GetFileSize();
    const unsigned expected = std::min(fileSize, kHeaderSize);
    // Asks for the full 1024 bytes, but a shorter file is right when it gives exactly its own
    // size. Any other count is a read error.
    if (ReadFully(file.Get(), header.data(), kHeaderSize) != expected) return -3;

    // From here the load is bound to this file. The generation raised here is the one the job
    // takes further down.
    ReleasePicture();
    // Kept so that Reload can ask for the same part again.
    m_hasSubRect = subRect != nullptr;
    if (subRect) std::memcpy(m_subRect, subRect, sizeof(m_subRect));

    // A load refused is said with the decoder's reason or the engine's own.
    ImageFault why;
    const auto refused = [&](const ImageFault& fault) {
        Say(kNotShown, fault);
        return -1;
    };
    // Shared, because the pool's closure and the pending list both hold the job, and either may
    // let go first.
    auto job = std::make_shared<TextureDecodeJob>();
    // Each test checks the length before it compares, since bytes past the end of a short file are
    // zero padding and not part of it.
    if (expected >= sizeof kPngSignature && std::memcmp(header.data(), kPngSignature, sizeof kPngSignature) == 0)
        job->kind = TextureDecodeJob::kPng;
    else if (expected >= 4 && std::memcmp(header.data(), "DDS ", 4) == 0)
        job->kind = TextureDecodeJob::kDds;
    else if (expected >= kJpegShortest && header[0] == 0xFF && header[1] == 0xD8)
        job->kind = TextureDecodeJob::kJpeg;
    else if (expected >= 12 && std::memcmp(header.data(), "RIFF", 4) == 0 &&
             std::memcmp(header.data() + 8, "WEBP", 4) == 0)
        job->kind = TextureDecodeJob::kWebP;
    else {
        // No decoder knows it: the texture stays empty but keeps its name.
        UnreadForm(header.data(), expected, why);
        Say(kNotShown, why);
        graphics->AddTexture(m_cacheKey, this);
        return 0;
    }

    int width = 0, height = 0, mips = 1;
    bool shown = true;
    ImageClip* clip = nullptr;
    switch (job->kind) {
    case TextureDecodeJob::kPng:
        // The PNG decoder's header read answers 1 when it accepts.
        if (!OpenStreamDecoder(file.Get(), job->png, 1, width, height, clip)) return refused(job->png->Fault());
        break;
    case TextureDecodeJob::kDds: {
        // The DDS path has no clip to take a part with, so a sub-rectangle is turned down before
        // the header is read.
        if (subRect) {
            why.Set("a part of it was asked for, and parts are taken of PNG, JPEG and WebP pictures");
            return refused(why);
        }
        job->dds = Ref<CDDSLoader>::Adopt(new CDDSLoader);
        const int length = static_cast<int>(expected);
        if (job->dds->ReadHeader(header.data(), &length) != 0) return refused(job->dds->Fault());
        width = job->dds->GetWidth();
        height = job->dds->GetHeight();
        mips = std::max(1, job->dds->GetMipCount());
        break;
    }
    case TextureDecodeJob::kJpeg:
        if (!OpenStreamDecoder(file.Get(), job->jpeg, 0, width, height, clip)) return refused(job->jpeg->Fault());
        if (!job->jpeg->IsShown()) {
            // Its header was read: the texture has its size and stays empty,
            // as a decode would leave it.
            Say(kNotShown, job->jpeg->Fault());
            shown = false;
        }
        break;
    case TextureDecodeJob::kWebP: {
        job->webp = Ref<CWebPLoader>::Adopt(new CWebPLoader);
        const int length = static_cast<int>(expected);
        if (job->webp->ReadHeader(header.data(), &length) != 0) return refused(job->webp->Fault());
        width = job->webp->GetWidth();
        height = job->webp->GetHeight();
        clip = &job->webp->Clip();
        break;
    }
    }
    // Checked before any buffer is sized from these numbers, which come straight from the file.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        why.Set("its header names a %dx%d picture, and pictures are 1 to %d pixels a side", width, height,
                kMaxImageSide);
        return refused(why);
    }
    // clip is null for DDS alone, which skips both this block and the cut to the texture below.
    if (clip) {
        if (subRect) {
            // Widened so that x + w cannot overflow with ints near their limits.
            const long long x = subRect[0], y = subRect[1], w = subRect[2], h = subRect[3];
            // Taken while it reaches the picture, edges included; one of no
            // size (or less) is a picture of none, which draws nothing. A
            // rectangle larger than any picture could be is refused: its
            // pixel copy would be the size the header limit keeps out.
            if (w > kMaxImageSide || h > kMaxImageSide) {
                why.Set("the part asked for, %lldx%lld at %lld,%lld, is past the side limit of %d pixels", w, h,
                        x, y, kMaxImageSide);
                return refused(why);
            }
            // In a picture 100 wide, a part at x 100 is taken, as it touches the edge, and one at
            // x 101 is refused. On the left, x -10 with width 10 ends at 0 and is taken, while x
            // -11 is refused.
            if (x > width || x + w < 0 || y > height || y + h < 0) {
                why.Set("the part asked for, %lldx%lld at %lld,%lld, lies outside its %dx%d picture", w, h, x, y,
                        width, height);
                return refused(why);
            }
            // From here on width and height are the part's, so the texture is sized to the part. A
            // sub-rectangle of 64x32 at 10,20 gives a 64x32 picture and a clip that starts at
            // 10,20. Negative sizes become 0.
            width = std::max(subRect[2], 0);
            height = std::max(subRect[3], 0);
            *clip = {subRect[0], subRect[1], width, height};
        } else {
            *clip = {0, 0, width, height};
        }
    }
    SetSizes(width, height);
    // Where the device maximum cuts the texture, the decoder writes no more
    // than the texture holds.
    if (clip) {
        // The clip shares the texture's limits from here, which ClearOutsidePicture and the
        // decoders rely on. SetSizes has to run first to give m_textureSize.
        clip->width = std::min(clip->width, m_textureSize[0]);
        clip->height = std::min(clip->height, m_textureSize[1]);
    }
    m_mipCount = job->kind == TextureDecodeJob::kDds ? mips : 1;
    m_lockable = lockable;
    if (width == 0 || height == 0 || !shown) {
        // A rectangle of no size, or a picture not shown: nothing to decode,
        // a texture of no picture.
        graphics->AddTexture(m_cacheKey, this);
        return 0;
    }

    // Copied after ReleasePicture raised it, so the job matches until the next release.
    job->generation = m_generation;
    job->fileSize = fileSize;
    job->textureWidth = m_textureSize[0];
    job->textureHeight = m_textureSize[1];
    // These two decoders go on from the bytes already read, through ReadRest. PNG and JPEG pull
    // from the file themselves and have no use for the block.
    if (job->kind == TextureDecodeJob::kWebP || job->kind == TextureDecodeJob::kDds) job->buffer = std::move(header);
    job->file = std::move(file);

    PendingDecode pending;
    pending.job = job;
    // Holds a count on the texture, so it stays alive until the pending decode is dealt with even
    // if its last other owner lets go. The closure is given the job alone and never the texture.
    pending.texture = Ref<CTexture>::Share(this);
    pending.completion = DecodePool::Shared().Submit([job] { job->Run(); });
    if (!pending.completion) {
        // As a picture its decoder refuses: the texture stays empty.
        job->file.Reset();
        why.Set("no thread could be started to decode it: %s", DecodePool::Shared().Refusal().c_str());
        Say(kNotShown, why);
    } else {
        // The completion and the job travel together, so the graphics object can tell when the job
        // is done and which texture to hand it to.
        graphics->AddPendingDecode(std::move(pending));
    }
    // Registered while the decode may still be running: a second request for the same key can find
    // this texture instead of starting another load.
    graphics->AddTexture(m_cacheKey, this);
    return 0;
}

// Takes over a job the worker is done with. Its pixels move into m_pixels without a copy and are
// uploaded. A stale or failed job leaves the texture as it is.
void CTexture::FinishDecode(TextureDecodeJob& job)
{
    // The worker dropped the decoders; the file's count is the main thread's.
    job.file.Reset();
    // Checked before the fault is printed, so a picture already given up is not reported either.
    if (job.generation != m_generation) return;
    if (!job.ok) {
        Say(kNotShown, job.fault);
        return;
    }
    if (job.damage.IsSet())
        Say(kShownInPart, job.damage);
    else
        m_said.clear();
    m_pixels = std::move(job.pixels);
    Upload(kFormatR8G8B8A8Unorm);
}

// Prints one line about this picture to stderr, with a general reason when the fault carries none.
// A line equal to the last one is dropped, so reloading the same broken file does not repeat it.
void CTexture::Say(const char* verdict, const ImageFault& why)
{
    std::string line = "Zelta: the picture \"" + m_fileName + "\" " + verdict + ": " +
                       (why.IsSet() ? why.Text() : "its reader refuses it") + "\n";
    if (line == m_said) return;
    std::fputs(line.c_str(), stderr);
    m_said = std::move(line);
}

// Loads the remembered file again with the same part and lock setting. A texture that came from no
// file answers 0 and is left alone.
int CTexture::Reload()
{
    if (m_fileName.empty()) return 0;
    ReleasePicture();
    // LoadFile assigns to m_fileName and m_subRect while it still reads its arguments, so it is
    // given copies and not pointers into the texture's own fields.
    const std::string name = m_fileName;
    int rect[4];
    std::memcpy(rect, m_subRect, sizeof(rect));
    const int result = LoadFile(name.c_str(), m_lockable, m_hasSubRect ? rect : nullptr);
    // A 1x1 white texture stands in when the file cannot be loaded. The caller still gets the
    // negative result.
    if (result < 0) CreateBlank(1, 1, m_lockable, BlankStart::White);
    return result;
}

int CTexture::LoadWholeFile(const char* name)
{
    CGraphics* graphics = GetGraphicsObject();
    IFileManager* files = graphics ? graphics->GetFileManager() : nullptr;
    if (!name || !files) return -3;
    Ref<IFile> file = Ref<IFile>::Adopt(files->Open(name, 0, FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return -3;
    const unsigned size = file->GetFileSize();
    if (file->Load() != size) return -3;
    m_fileName = name;
    if (LoadMemory(file->GetLoadData(), static_cast<int>(size)) >= 0) {
        m_cacheKey = m_fileName;
        graphics->AddTexture(m_cacheKey, this);
    }
    return 0;
}

int CTexture::LoadMemory(const void*, int) { return -1; }

// Opens the CPU copy for writing; nothing is read back from the GPU. It fails on a texture not
// made lockable or already locked.
int CTexture::Lock(int, int)
{
    if (!m_lockable || m_locked) return -1;
    // Answers 0 without locking when there is no picture yet, so callers must look at
    // m_lockPixels, which stays null, and the matching Unlock gives -1. This also means no lock
    // can be held when FinishDecode replaces m_pixels.
    if (!m_gpuTexture) return 0;
    m_locked = 1;
    m_lockPitch = 4 * m_textureSize[0];
    m_lockPixels = m_pixels.data();
    return 0;
}

int CTexture::Unlock()
{
    if (!m_lockable || !m_locked) return -1;
    // The whole texture is sent again, however little of it was changed. The pointer given out by
    // Lock must not be used after this.
    if (m_gpuTexture && m_device) m_device->UpdateTexture(m_gpuTexture.Get(), m_pixels.data(), 4 * m_textureSize[0]);
    m_locked = 0;
    m_lockPitch = 0;
    m_lockPixels = nullptr;
    return 0;
}

void CTexture::GetName(char* buffer, unsigned length) { CopyTextureName(m_fileName, buffer, length); }

// ---- CRenderTargetTexture ------------------------------------------------------

CRenderTargetTexture::CRenderTargetTexture(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device))
{
    ListenToDeviceState();
}

CRenderTargetTexture::~CRenderTargetTexture()
{
    if (!m_name.empty())
        if (CGraphics* graphics = GetGraphicsObject()) graphics->RemoveTexture(m_name, this);
}

// Records the parameters and makes surface 0, the one that is drawn to. Surface 1, the read copy,
// is left for UpdateReadCopy to make when it is first asked for.
int CRenderTargetTexture::Create(int width, int height, int formatIndex, int keptA, int keptB, int noReadCopy)
{
    // The size comes from a script or a file: a target that is not made
    // says why, or the caller's -1 is all the game author gets.
    const auto refuse = [&](const char* why) {
        std::fprintf(stderr, "Zelta: a render target of %dx%d pixels is not made: %s\n", width, height, why);
        return -1;
    };
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        char why[64];
        std::snprintf(why, sizeof why, "each side must be 1 to %d pixels", kMaxImageSide);
        return refuse(why);
    }
    m_width = width;
    m_height = height;
    m_format = formatIndex;
    m_kept[0] = keptA;
    m_kept[1] = keptB;
    m_noReadCopy = noReadCopy;
    FitTextureSizes(m_device.Get(), width, height, m_textureSize, m_texel);
    // Readers get the live surface again until UpdateReadCopy makes a new copy.
    m_liveView = 1;
    if (CreateSurface(0) < 0)
        return refuse("the graphics device could not make its surface (no video memory for it, or no such format)");
    return 0;
}

// Makes one of two slots: 0 is the live target, 1 its read copy. The slot is emptied first and
// filled after all its parts exist, so it is either complete or empty and m_surfaces alone tells
// which.
int CRenderTargetTexture::CreateSurface(int index)
{
    if (index < 0 || index > 1) return -1;
    const auto i = static_cast<size_t>(index);
    m_views[i].Reset();
    m_textures[i].Reset();
    m_surfaces[i].Reset();
    const int format = FormatFromTable(m_device.Get(), m_format);
    if (!m_device || format == kFormatUnknown) return -1;
    // Both binds are needed, as the same texture is drawn into and then sampled by later draws.
    Ref<CGpuTexture> texture = m_device->CreateTexture(m_textureSize[0], m_textureSize[1], format,
                                                       kBindRenderTarget | kBindShaderResource, nullptr, 0);
    if (!texture) return -1;
    Ref<CGpuView> resource = m_device->CreateView(ViewKind::ShaderResource, texture.Get());
    Ref<CGpuView> target = m_device->CreateView(ViewKind::RenderTarget, texture.Get());
    if (!resource || !target) return -1;
    m_textures[i] = texture;
    m_views[i] = resource;
    m_surfaces[i] = Ref<CSurface>::Adopt(new CSurface(texture.Get(), resource.Get(), target.Get()));
    return 0;
}

// The old entry is removed while m_name still holds its key. An empty name takes the target out of
// the registry and adds nothing.
void CRenderTargetTexture::SetName(const std::string& name)
{
    CGraphics* graphics = GetGraphicsObject();
    if (!m_name.empty() && graphics) graphics->RemoveTexture(m_name, this);
    m_name = name;
    if (!m_name.empty() && graphics) graphics->AddTexture(m_name, this);
}

const Ref<CGpuView>* CRenderTargetTexture::GetResourceView()
{
    // The read copy is given once UpdateReadCopy has filled it and cleared m_liveView. The pointer
    // leads to this object's own reference, so it lasts no longer than the target does.
    return (m_surfaces[1] && !m_liveView) ? &m_views[1] : &m_views[0];
}

float* CRenderTargetTexture::GetSize(float out[2]) { return CopyTexel(m_texel, out); }

// Unlike a loaded texture, a render target has no CPU copy, so the pixels are read back from the
// GPU into m_staging. m_locked is set last, and a failure leaves the target unlocked.
int CRenderTargetTexture::Lock(int, int)
{
    if (m_locked) return -1;
    m_staging.clear();
    // Read-back works on the one layout the engine's CPU side knows.
    if (!m_device || !m_surfaces[0] || !m_textures[0] || m_textures[0]->GetFormat() != kFormatR8G8B8A8Unorm)
        return -1;
    if (m_device->ReadPixels(m_surfaces[0].Get(), m_staging) != 0) return -1;
    m_lockPitch = 4 * m_textureSize[0];
    m_locked = 1;
    return 0;
}

int CRenderTargetTexture::Unlock()
{
    if (!m_locked) return -1;
    // Writes the whole staging buffer back over the live surface, so anything drawn between Lock
    // and Unlock is overwritten.
    m_device->UpdateTexture(m_textures[0].Get(), m_staging.data(), m_lockPitch);
    m_staging.clear();
    // clear alone would keep the capacity, which is a full picture's worth of memory.
    m_staging.shrink_to_fit();
    m_locked = 0;
    m_lockPitch = 0;
    return 0;
}

void CRenderTargetTexture::GetName(char* buffer, unsigned length) { CopyTextureName(m_name, buffer, length); }

// Reads the changed flag and resets it when clear points to a nonzero value. With null or zero the
// flag is left for the next caller.
int CRenderTargetTexture::TakeChanged(const int* clear)
{
    const int changed = m_changed;
    if (clear && *clear) m_changed = 0;
    return changed;
}

int CRenderTargetTexture::SaveSnapshot(int)
{
    // The earlier snapshot goes first, so after a failed save there is none, and RestoreSnapshot
    // answers -1 instead of bringing back older contents.
    m_snapshot.Reset();
    if (!m_device || !m_textures[0]) return -1;
    // Same size and format as the live texture, because the contents are copied between the two in
    // both directions.
    Ref<CGpuTexture> copy = m_device->CreateTexture(m_textureSize[0], m_textureSize[1], m_textures[0]->GetFormat(),
                                                    kBindShaderResource, nullptr, 0);
    if (!copy) return -1;
    CopyTextureContents(m_textures[0].Get(), copy.Get());
    m_snapshot = copy;
    return 0;
}

int CRenderTargetTexture::RestoreSnapshot(int)
{
    if (!m_snapshot || !m_textures[0]) return -1;
    // The snapshot is kept, so it can be restored again until ReleaseSnapshot or the next save.
    CopyTextureContents(m_snapshot.Get(), m_textures[0].Get());
    return 0;
}

int CRenderTargetTexture::ReleaseSnapshot()
{
    m_snapshot.Reset();
    return 0;
}

// Copies the live surface into slot 1 and turns readers to it, so a draw into this target can
// sample what it held before. Answers -1 when the target was created with noReadCopy set.
int CRenderTargetTexture::UpdateReadCopy(int)
{
    if (m_noReadCopy) return -1;
    if (!m_surfaces[1] && CreateSurface(1) != 0) return -1;
    if (!m_device || m_device->DrawSurface(m_surfaces[0].Get(), m_surfaces[1].Get(), 0) != 0) return -1;
    // Comes last: if the copy could not be made or drawn, readers keep the view they had.
    m_liveView = 0;
    return 0;
}

// ---- CDepthTexture ---------------------------------------------------------------

CDepthTexture::CDepthTexture(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device))
{
    ListenToDeviceState();
}

CDepthTexture::~CDepthTexture() = default;

// Lets go of the old depth buffer before the checks, so a failed call does not leave the earlier
// one in use. m_surface is set last and stays null on each failure path.
int CDepthTexture::Create(int width, int height, int kept)
{
    m_depthView.Reset();
    m_surface.Reset();
    m_gpuTexture.Reset();
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return -1;
    m_width = width;
    m_height = height;
    m_kept = kept;
    FitTextureSizes(m_device.Get(), width, height, m_textureSize, m_texel);
    const int format = FormatFromTable(m_device.Get(), m_format);
    if (!m_device || format == kFormatUnknown) return -1;
    // A single-sample texture takes a two-dimensional depth view.
    m_gpuTexture = m_device->CreateTexture(m_textureSize[0], m_textureSize[1], format, kBindDepthStencil, nullptr, 0);
    if (!m_gpuTexture) return -1;
    m_depthView = m_device->CreateView(ViewKind::DepthStencil, m_gpuTexture.Get());
    if (!m_depthView) return -1;
    m_surface = Ref<CSurface>::Adopt(new CSurface(m_gpuTexture.Get(), m_depthView.Get()));
    return 0;
}

float* CDepthTexture::GetSize(float out[2]) { return CopyTexel(m_texel, out); }

// A depth texture has no name, so the caller's buffer is just filled with zeros and reads as an
// empty string.
void CDepthTexture::GetName(char* buffer, unsigned length)
{
    if (buffer) std::memset(buffer, 0, length);
}

}  // namespace Zelta
