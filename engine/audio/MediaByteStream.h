#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "Zelta/Interface.h"

struct AVIOContext;

namespace Zelta {

class IFile;

// The movie containers the engine plays, by lower-case file extension.
struct MovieContainer {
    const char* extension;
    const char* contentType;
    const char* demuxer;  // the FFmpeg input format that reads it
    // The play duration the container's header declares, read from the
    // file's first bytes (100 ns units); null where the header keeps none
    // that the demuxer would not give anyway.
    std::optional<int64_t> (*declaredDuration)(std::span<const uint8_t> head);
    // True when a file's first bytes begin one of these.
    bool (*begins)(std::span<const uint8_t> head);
};
// Null for an extension that is not in the table.
const MovieContainer* FindMovieContainer(const std::string& extensionLowerCase);
// The container whose beginning a file's first bytes (16 are enough) hold;
// null when they hold none of them. The name, not this, chooses how a movie
// is read: it only says what a refused file is.
const MovieContainer* FindMovieContainerByBytes(std::span<const uint8_t> head);

// The play duration of an ASF header (Windows Media), less its preroll:
// none when the bytes hold no file properties, the file is a broadcast
// (whose header leaves the duration open) or the duration is not positive.
std::optional<int64_t> AsfDeclaredDuration(std::span<const uint8_t> head);

// A read-only, seekable byte stream over an engine file (packages included)
// that a movie's demuxer reads through. Synchronous reads and seeks share
// one position; asynchronous reads are served in order by a worker thread
// over a second file object of their own, so they never move the position.
class CMediaByteStream : public CBaseObject {
public:
    static constexpr int kCanRead = 1;
    static constexpr int kCanSeek = 4;
    enum class Origin { Begin = 0, Current = 1, End = 2 };

    CMediaByteStream();

    // 0; -2 for a name without an extension of the container table; -3 when
    // the file cannot be opened; -1 when the worker cannot start.
    int Open(const std::string& name);
    const MovieContainer* GetContainer() const { return m_container; }

    // -1 when no file is open, else kCanRead | kCanSeek.
    int GetCapabilities() const;
    int64_t GetLength() const { return m_length; }
    // The play duration the file's header declares (see MovieContainer),
    // read through the stream; the position is left at the start.
    std::optional<int64_t> ReadDeclaredDuration();
    int64_t GetCurrentPosition();
    // 1 (nothing changes) for a position past the end, else 0.
    int SetCurrentPosition(int64_t position);
    bool IsEndOfStream();
    // Bytes read at the position, which moves past them; -1 when no file
    // is open. A failing engine read reads 0 bytes.
    int64_t Read(void* buffer, int64_t size);
    // Clamps the target to [0, length]; -1 for an unknown origin.
    int64_t Seek(Origin origin, int64_t offset);

    // Queues a read of size bytes at the current position; done runs on the
    // worker once the bytes are in buffer, with the request's id. 0 with the
    // id written, -1 for a null buffer or callback or a closed stream.
    using ReadDone = std::function<void(uint64_t id)>;
    int BeginRead(void* buffer, int64_t size, ReadDone done, uint64_t* id);
    // Bytes the served request read; -1 for an id no served request carries.
    int64_t EndRead(uint64_t id);

    // Ends the worker (the read being served finishes, queued ones are
    // dropped without their callbacks) and closes both files.
    void Close();

    // An FFmpeg I/O context reading through this stream (one reference
    // added, dropped by FreeIoContext); null when out of memory.
    AVIOContext* MakeIoContext();
    static void FreeIoContext(AVIOContext** context);

protected:
    ~CMediaByteStream() override;

private:
    struct Request {
        uint64_t id = 0;
        uint8_t* buffer = nullptr;
        int64_t size = 0;
        int64_t position = 0;
        ReadDone done;
    };
    void Worker();
    static int64_t ReadAt(IFile* file, int64_t position, void* buffer, int64_t size);

    std::mutex m_positionLock;
    IFile* m_file = nullptr;
    IFile* m_asyncFile = nullptr;
    int64_t m_position = 0;
    int64_t m_length = 0;
    const MovieContainer* m_container = nullptr;

    std::mutex m_requestLock;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    bool m_quit = false;
    uint64_t m_nextId = 1;
    std::mutex m_completedLock;
    std::deque<Request> m_completed;
    std::thread m_worker;
};

}  // namespace Zelta
