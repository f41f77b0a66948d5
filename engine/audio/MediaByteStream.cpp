/*
 * Feeds a movie's demuxer from an engine file and recognises movie containers by name or by first
 * bytes. Open picks the container from the extension, then opens the file twice: one object serves
 * Read and Seek under the position lock, the other belongs to the worker thread. An asynchronous
 * read goes from BeginRead through the request queue to the worker, which files the result for
 * EndRead and then runs the callback. Close has to stop the worker before the files go. FFmpeg
 * reaches the synchronous side through the two callbacks that MakeIoContext installs.
 */
#include "audio/MediaByteStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/ReadFully.h"
#include "audio/FFmpegCalls.h"
#include "core/root/CoreObject.h"
#include "platform/SystemInfo.h"

namespace Zelta {

namespace {

// The ASF header object's identifier as it is stored.
constexpr uint8_t kAsfHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The size test comes first, so a head shorter than the pattern answers false and memcmp never
// reads past it.
bool BeginsAt(std::span<const uint8_t> head, size_t at, const void* bytes, size_t size)
{
    return head.size() >= at + size && std::memcmp(head.data() + at, bytes, size) == 0;
}

// An MP4 file begins with a box: its size, then its type, which a file
// writer puts first ("ftyp", or in older files the movie or its data).
bool BeginsMp4(std::span<const uint8_t> head)
{
    // The type is at offset 4 because the box's size fills the first four bytes.
    return BeginsAt(head, 4, "ftyp", 4) || BeginsAt(head, 4, "moov", 4) || BeginsAt(head, 4, "mdat", 4);
}

bool BeginsAvi(std::span<const uint8_t> head) { return BeginsAt(head, 0, "RIFF", 4) && BeginsAt(head, 8, "AVI ", 4); }

bool BeginsAsf(std::span<const uint8_t> head) { return BeginsAt(head, 0, kAsfHeaderObject, sizeof kAsfHeaderObject); }

// Windows Media video is carried in ASF. Its header says how long the
// movie plays, even when the file is cut short; the demuxer gives no
// duration then, since the file's size disagrees with the header's.
constexpr MovieContainer kMovieContainers[] = {
    {"mp4", "video/mp4", "mp4", nullptr, &BeginsMp4},
    {"avi", "video/x-msvideo", "avi", nullptr, &BeginsAvi},
    {"wmv", "video/x-ms-wmv", "asf", &AsfDeclaredDuration, &BeginsAsf},
};

// The header's objects lie in its first bytes; a header that puts its file
// properties further in declares nothing here.
constexpr size_t kHeadBytes = 64 * 1024;

// Walks from the last byte down, so the bytes 10 27 (hex) give 0x27, then 0x2710, which is 10000.
// The caller must have checked that at + size lies within bytes; size may be at most 8.
uint64_t ReadLittleEndian(std::span<const uint8_t> bytes, size_t at, size_t size)
{
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

IFile* OpenEngineFile(const std::string& name)
{
    CCore* core = GetCoreObject();
    IFileManager* files = core ? core->PeekFileManager() : nullptr;
    if (!files) return nullptr;
    // Each call makes a file object with its own offset, which is what lets the worker read
    // without disturbing the synchronous side.
    IFile* file = files->Open(name.c_str(), 0, FILE_OPEN_READ, 0);
    if (file && !file->IsOpened()) ReleaseAndForget(file);
    return file;
}

}  // namespace

std::optional<int64_t> AsfDeclaredDuration(std::span<const uint8_t> head)
{
    // Object identifiers as they are stored.
    static constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // The header object: identifier, size, object count and two reserved
    // bytes; then its objects, each an identifier and a size that counts
    // these 24 bytes too.
    constexpr size_t kHeaderFixed = 30, kObjectFixed = 24;
    // In the file properties: the play duration (100 ns), the send
    // duration, the preroll (ms) and the flags, whose bit 0 marks a
    // broadcast.
    constexpr size_t kPlayDuration = 64, kPreroll = 80, kFlags = 88, kPropertiesSize = 104;
    if (head.size() < kHeaderFixed || !BeginsAsf(head)) return std::nullopt;
    const uint64_t headerSize = ReadLittleEndian(head, 16, 8);
    // The walk stops at the declared header size or at the bytes at hand, whichever is smaller, so
    // a header cut short is still searched as far as it goes.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(headerSize, head.size()));
    for (size_t at = kHeaderFixed; at + kObjectFixed <= end;) {
        const uint64_t size = ReadLittleEndian(head, at + 16, 8);
        // A size below 24 could leave the walk standing still (0 would loop forever), and one past
        // the end would carry it outside the head. With both refused, end - at cannot wrap: an
        // object of 104 bytes at 30 moves the walk to 134.
        if (size < kObjectFixed || size > end - at) return std::nullopt;
        if (std::memcmp(head.data() + at, kFileProperties, 16) == 0) {
            // Together with the check against end, this puts the fields read below inside head.
            if (size < kPropertiesSize) return std::nullopt;
            const uint64_t play = ReadLittleEndian(head, at + kPlayDuration, 8);
            const uint64_t preroll = ReadLittleEndian(head, at + kPreroll, 8);
            const uint32_t flags = static_cast<uint32_t>(ReadLittleEndian(head, at + kFlags, 4));
            // A preroll past any real one (a day) is damage, not a delay.
            if ((flags & 1) != 0 || play > INT64_MAX || preroll > 86400000) return std::nullopt;
            // Preroll is in ms and play in 100 ns units, hence the factor 10000: a play of
            // 50000000 (5 s) with a preroll of 3000 ms leaves 20000000, or 2 s. The limits above
            // keep both casts and the product in range.
            const int64_t duration = static_cast<int64_t>(play) - static_cast<int64_t>(preroll) * 10000;
            if (duration <= 0) return std::nullopt;
            return duration;
        }
        at += static_cast<size_t>(size);
    }
    return std::nullopt;
}

const MovieContainer* FindMovieContainer(const std::string& extensionLowerCase)
{
    for (const MovieContainer& entry : kMovieContainers)
        if (extensionLowerCase == entry.extension) return &entry;
    return nullptr;
}

// A head too short for a test fails that test, so an empty one gives null.
const MovieContainer* FindMovieContainerByBytes(std::span<const uint8_t> head)
{
    for (const MovieContainer& entry : kMovieContainers)
        if (entry.begins(head)) return &entry;
    return nullptr;
}

CMediaByteStream::CMediaByteStream() = default;

// A std::thread destroyed while still joinable ends the program, so the worker has to be joined
// here at the latest.
CMediaByteStream::~CMediaByteStream() { Close(); }

int CMediaByteStream::Open(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return -2;
    std::string extension = name.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold in a non-ASCII name.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_container = FindMovieContainer(extension);
    if (!m_container) return -2;

    // Joins the worker of an earlier Open; assigning a new thread to m_worker while it is joinable
    // would end the program.
    Close();
    m_file = OpenEngineFile(name);
    if (!m_file) return -3;
    m_position = 0;
    m_length = m_file->GetFileSize();
    m_asyncFile = OpenEngineFile(name);
    if (!m_asyncFile) return -3;

    // Close has just set this. Left true, the new worker would return at once and BeginRead would
    // refuse every request.
    m_quit = false;
    try {
        m_worker = std::thread([this] { Worker(); });
        Platform::AllowEveryProcessor(m_worker.native_handle());
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

std::optional<int64_t> CMediaByteStream::ReadDeclaredDuration()
{
    if (!m_container || !m_container->declaredDuration) return std::nullopt;
    // A file of 10000 bytes gets a buffer of 10000, a larger one is read only up to kHeadBytes.
    // The seeks discard the caller's position, so this belongs before demuxing starts.
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(m_length, 0, kHeadBytes)));
    Seek(Origin::Begin, 0);
    const int64_t n = Read(head.data(), static_cast<int64_t>(head.size()));
    Seek(Origin::Begin, 0);
    if (n <= 0) return std::nullopt;
    head.resize(static_cast<size_t>(n));
    return m_container->declaredDuration(head);
}

int CMediaByteStream::GetCapabilities() const { return m_file ? kCanRead | kCanSeek : -1; }

int64_t CMediaByteStream::GetCurrentPosition()
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    return m_position;
}

int CMediaByteStream::SetCurrentPosition(int64_t position)
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    // Refuses a bad target, negative ones included, where Seek would clamp it. A position equal to
    // the length is allowed and means end of stream.
    if (position > m_length || position < 0) return 1;
    m_position = position;
    return 0;
}

bool CMediaByteStream::IsEndOfStream()
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    // Also true while no file is open, since position and length are then both 0.
    return m_position >= m_length;
}

// Seeks on every call, so the file object's own offset carries no meaning between reads. At the
// end of the stream the callers' min leaves a size of 0, which returns 0 without touching the
// file.
int64_t CMediaByteStream::ReadAt(IFile* file, int64_t position, void* buffer, int64_t size)
{
    // The engine file addresses 32-bit offsets.
    if (position < 0 || position > 0x7FFFFFFF || size <= 0) return 0;
    file->SeekStart(static_cast<int>(position));
    const unsigned ask = static_cast<unsigned>(std::min<int64_t>(size, 0x7FFFFFFF));
    // Whole, up to the end: the header's reader takes what one read gives
    // for the whole head, and an asynchronous read is served once.
    return ReadFully(file, buffer, ask);
}

int64_t CMediaByteStream::Read(void* buffer, int64_t size)
{
    if (!buffer) return -1;
    std::lock_guard<std::mutex> guard(m_positionLock);
    if (!m_file) return -1;
    // The lock is held across the file read so that no seek slips in before the position advances.
    // With length 1000 and position 900, a request for 400 reads 100; the next one reads 0.
    const int64_t n = ReadAt(m_file, m_position, buffer, std::min(size, m_length - m_position));
    m_position += n;
    return n;
}

int64_t CMediaByteStream::Seek(Origin origin, int64_t offset)
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    int64_t target;
    switch (origin) {
    case Origin::Begin: target = offset; break;
    case Origin::Current: target = m_position + offset; break;
    case Origin::End: target = m_length + offset; break;
    default: return -1;
    }
    // With length 1000, End and -200 gives 800, while Current and +500 from there clamps to 1000.
    // The result is the position reached, which may differ from the one asked for.
    m_position = std::clamp<int64_t>(target, 0, m_length);
    return m_position;
}

int CMediaByteStream::BeginRead(void* buffer, int64_t size, ReadDone done, uint64_t* id)
{
    if (!buffer || !done) return -1;
    // The position is fixed when the request is queued and is not advanced, so two calls without a
    // seek between them read the same bytes. Taking it before the request lock keeps the two locks
    // from nesting.
    const int64_t position = GetCurrentPosition();
    std::lock_guard<std::mutex> guard(m_requestLock);
    if (!m_worker.joinable() || m_quit) return -1;
    Request request;
    request.id = m_nextId++;
    request.buffer = static_cast<uint8_t*>(buffer);
    request.size = size;
    request.position = position;
    request.done = std::move(done);
    // Written while the request lock is held: the worker cannot take the request yet, so the
    // caller's id is set before done can run.
    if (id) *id = request.id;
    m_requests.push_back(std::move(request));
    m_wake.notify_one();
    return 0;
}

int64_t CMediaByteStream::EndRead(uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_completedLock);
    auto it = std::find_if(m_completed.begin(), m_completed.end(), [id](const Request& r) { return r.id == id; });
    if (it == m_completed.end()) return -1;
    // The worker has replaced the requested size with the count read. The entry is erased, so a
    // second call with the same id gives -1; results nobody collects stay until Close.
    const int64_t n = it->size;
    m_completed.erase(it);
    return n;
}

void CMediaByteStream::Worker()
{
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_requestLock);
            m_wake.wait(lock, [this] { return m_quit || !m_requests.empty(); });
            // Tested before the queue is looked at, so quitting drops the requests still waiting.
            if (m_quit) return;
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        // Runs without a lock: m_asyncFile and m_length change only while no worker is running.
        // The caller's buffer must stay valid until done runs or Close returns.
        request.size = ReadAt(m_asyncFile, request.position, request.buffer,
                              std::min(request.size, m_length - request.position));
        // Callback and id are copied out because the request is moved away below. It is filed
        // before done runs so that EndRead finds it from inside the callback.
        ReadDone done = request.done;
        const uint64_t id = request.id;
        {
            std::lock_guard<std::mutex> guard(m_completedLock);
            m_completed.push_back(std::move(request));
        }
        // Outside the lock, so that the callback may call EndRead.
        done(id);
    }
}

void CMediaByteStream::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_quit = true;
        m_wake.notify_all();
    }
    // Must come before the files are released, as the worker reads m_asyncFile unlocked. A
    // ReadDone callback must not call Close, because the worker would then be joining itself.
    if (m_worker.joinable()) m_worker.join();
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_requests.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_completedLock);
        m_completed.clear();
    }
    // m_container is left as it is: Open chooses it before calling Close.
    std::lock_guard<std::mutex> guard(m_positionLock);
    ReleaseAndForget(m_file);
    ReleaseAndForget(m_asyncFile);
    m_length = 0;
    m_position = 0;
}

// ---- FFmpeg I/O ----

namespace {

constexpr int kIoBufferSize = 64 * 1024;

int ReadPacket(void* opaque, uint8_t* buffer, int size)
{
    const int64_t n = static_cast<CMediaByteStream*>(opaque)->Read(buffer, size);
    if (n < 0) return AVERROR(EIO);
    // FFmpeg expects AVERROR_EOF at the end of the data rather than a count of 0.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<CMediaByteStream*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the origin, so it is masked off first.
    // AVSEEK_SIZE only asks for the length and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return stream->GetLength();
    case SEEK_SET: return stream->Seek(CMediaByteStream::Origin::Begin, offset);
    case SEEK_CUR: return stream->Seek(CMediaByteStream::Origin::Current, offset);
    case SEEK_END: return stream->Seek(CMediaByteStream::Origin::End, offset);
    default: return AVERROR(EINVAL);
    }
}

}  // namespace

// LoadFFmpeg must have answered true before this, since the call table holds null pointers until
// then.
AVIOContext* CMediaByteStream::MakeIoContext()
{
    auto* buffer = static_cast<unsigned char*>(FFmpeg().av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* context =
        FFmpeg().avio_alloc_context(buffer, kIoBufferSize, 0, this, ReadPacket, nullptr, SeekPacket);
    if (!context) {
        FFmpeg().av_free(buffer);
        return nullptr;
    }
    // Taken only once the context exists, so the failure paths have no reference to give back. It
    // keeps the stream alive for as long as FFmpeg holds the pointer to it.
    AddRef();
    return context;
}

void CMediaByteStream::FreeIoContext(AVIOContext** context)
{
    if (!context || !*context) return;
    // Fetched before the context is freed, and released last because that may destroy the stream.
    auto* stream = static_cast<CMediaByteStream*>((*context)->opaque);
    // Freed through the context, since FFmpeg may have replaced the buffer that MakeIoContext
    // allocated.
    FFmpeg().av_freep(&(*context)->buffer);
    FFmpeg().avio_context_free(context);
    if (stream) stream->Release();
}

}  // namespace Zelta
