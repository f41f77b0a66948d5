// Feeds arbitrary bytes to the movie player and to the byte stream under
// it, as an .mp4, an .avi and a .wmv file: the stream reads and seeks within
// the file, synchronously and from its worker, and the movie is refused when
// opened or plays, seeks and copies frames within its texture.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "MemoryTexture.h"
#include "audio/MediaByteStream.h"
#include "audio/Movie.h"
#include "support/FuzzScratchFile.h"

namespace {

constexpr int64_t kFrame = 1000000;  // 100 ms in 100 ns units

void readStream(const std::string& name, int64_t size)
{
    auto* stream = new Zelta::CMediaByteStream();
    if (stream->Open(name) == 0) {
        std::vector<uint8_t> buffer(4096);
        // Reads across the end, from every origin, and one that asks for
        // more than the file holds.
        stream->Seek(Zelta::CMediaByteStream::Origin::End, -3);
        stream->Read(buffer.data(), 16);
        stream->Seek(Zelta::CMediaByteStream::Origin::Begin, size / 2);
        stream->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        stream->SetCurrentPosition(size + 1);
        stream->Seek(Zelta::CMediaByteStream::Origin::Current, -size - 8);
        std::mutex lock;
        std::condition_variable served;
        bool done = false;
        uint64_t id = 0;
        if (stream->BeginRead(buffer.data(), static_cast<int64_t>(buffer.size()),
                              [&](uint64_t) {
                                  std::lock_guard<std::mutex> hold(lock);
                                  done = true;
                                  served.notify_one();
                              },
                              &id) == 0) {
            std::unique_lock<std::mutex> hold(lock);
            served.wait(hold, [&] { return done; });
            stream->EndRead(id);
        }
        stream->Close();
    }
    stream->Release();
}

void playMovie(const std::string& name)
{
    std::atomic<int64_t> now{0};
    auto* movie = new Zelta::CMovieFFmpeg(nullptr);
    movie->SetClock([&now] { return now.load(); });
    if (movie->Open(name.c_str(), 0) == 0) {
        // The texture is made as the sprite layer makes it, at the movie's
        // size; a movie too large for a texture plays without one.
        const int width = movie->GetWidth(), height = movie->GetHeight();
        const bool fits = width > 0 && height > 0 && width <= 4096 && height <= 4096;
        MovieTest::MemoryTexture texture(fits ? width : 1, fits ? height : 1, fits ? width * 4 : 4);
        texture.size[0] = texture.width;
        texture.size[1] = texture.height;
        Zelta::ITexture* target = fits ? &texture : nullptr;
        movie->Play(2);
        for (int frame = 0; frame < 4; ++frame) {
            now = frame * kFrame;
            movie->CopyFrameToTexture(target);
        }
        movie->Seek(movie->GetTotalTime() / 2);
        movie->SetTimeScale(4.0f);
        now = 8 * kFrame;
        movie->CopyFrameToTexture(target);
        movie->GetCurrentTime();
        movie->Stop();
    }
    movie->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AudioTest::EngineFiles files;
    const std::vector<uint8_t> bytes(data, data + size);
    for (const char* extension : {".mp4", ".avi", ".wmv"}) {
        const std::string path = ZeltaTest::fuzzScratchPath(std::string("movie") + extension);
        AudioTest::WriteFile(path, bytes);
        const std::string name = AudioTest::EnginePath(path);
        readStream(name, static_cast<int64_t>(size));
        playMovie(name);
        unlink(path.c_str());
    }
    return 0;
}
