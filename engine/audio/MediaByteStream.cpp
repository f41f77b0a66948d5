#include "audio/MediaByteStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "audio/FFmpegCalls.h"
#include "core/root/CoreObject.h"

namespace Zelta {

namespace {

// Windows Media video is carried in ASF.
constexpr MovieContainer kMovieContainers[] = {
    {"mp4", "video/mp4", "mp4"},
    {"avi", "video/x-msvideo", "avi"},
    {"wmv", "video/x-ms-wmv", "asf"},
};

IFile* OpenEngineFile(const std::string& name)
{
    CCore* core = GetCoreObject();
    IFileManager* files = core ? core->PeekFileManager() : nullptr;
    if (!files) return nullptr;
    IFile* file = files->Open(name.c_str(), 0, FILE_OPEN_READ, 0);
    if (file && !file->IsOpened()) ReleaseAndForget(file);
    return file;
}

}  // namespace

const MovieContainer* FindMovieContainer(const std::string& extensionLowerCase)
{
    for (const MovieContainer& entry : kMovieContainers)
        if (extensionLowerCase == entry.extension) return &entry;
    return nullptr;
}

CMediaByteStream::CMediaByteStream() = default;

CMediaByteStream::~CMediaByteStream() { Close(); }

int CMediaByteStream::Open(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return -2;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_container = FindMovieContainer(extension);
    if (!m_container) return -2;

    Close();
    m_file = OpenEngineFile(name);
    if (!m_file) return -3;
    m_position = 0;
    m_length = m_file->GetFileSize();
    m_asyncFile = OpenEngineFile(name);
    if (!m_asyncFile) return -3;

    m_quit = false;
    try {
        m_worker = std::thread([this] { Worker(); });
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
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
    if (position > m_length || position < 0) return 1;
    m_position = position;
    return 0;
}

bool CMediaByteStream::IsEndOfStream()
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    return m_position >= m_length;
}

int64_t CMediaByteStream::ReadAt(IFile* file, int64_t position, void* buffer, int64_t size)
{
    // The engine file addresses 32-bit offsets.
    if (position < 0 || position > 0x7FFFFFFF || size <= 0) return 0;
    file->SeekStart(static_cast<int>(position));
    const unsigned ask = static_cast<unsigned>(std::min<int64_t>(size, 0x7FFFFFFF));
    return file->Read(buffer, ask);
}

int64_t CMediaByteStream::Read(void* buffer, int64_t size)
{
    if (!buffer) return -1;
    std::lock_guard<std::mutex> guard(m_positionLock);
    if (!m_file) return -1;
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
    m_position = std::clamp<int64_t>(target, 0, m_length);
    return m_position;
}

int CMediaByteStream::BeginRead(void* buffer, int64_t size, ReadDone done, uint64_t* id)
{
    if (!buffer || !done) return -1;
    const int64_t position = GetCurrentPosition();
    std::lock_guard<std::mutex> guard(m_requestLock);
    if (!m_worker.joinable() || m_quit) return -1;
    Request request;
    request.id = m_nextId++;
    request.buffer = static_cast<uint8_t*>(buffer);
    request.size = size;
    request.position = position;
    request.done = std::move(done);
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
            if (m_quit) return;
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        request.size = ReadAt(m_asyncFile, request.position, request.buffer,
                              std::min(request.size, m_length - request.position));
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
    if (m_worker.joinable()) m_worker.join();
    {
        std::lock_guard<std::mutex> guard(m_requestLock);
        m_requests.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_completedLock);
        m_completed.clear();
    }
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
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<CMediaByteStream*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return stream->GetLength();
    case SEEK_SET: return stream->Seek(CMediaByteStream::Origin::Begin, offset);
    case SEEK_CUR: return stream->Seek(CMediaByteStream::Origin::Current, offset);
    case SEEK_END: return stream->Seek(CMediaByteStream::Origin::End, offset);
    default: return AVERROR(EINVAL);
    }
}

}  // namespace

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
    AddRef();
    return context;
}

void CMediaByteStream::FreeIoContext(AVIOContext** context)
{
    if (!context || !*context) return;
    auto* stream = static_cast<CMediaByteStream*>((*context)->opaque);
    FFmpeg().av_freep(&(*context)->buffer);
    FFmpeg().avio_context_free(context);
    if (stream) stream->Release();
}

}  // namespace Zelta
