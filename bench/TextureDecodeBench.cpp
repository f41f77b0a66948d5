// Texture loading: 50 full-HD PNG pictures loaded by name from a package and
// decoded on the worker pool, against the same work done one picture after
// another on one thread: each entry opened in the package, read and decoded
// into a texture-sized buffer of its own that lives to the end of the round,
// as a texture keeps its pixels (the engine's loader does the same). Both
// sides stop where the pixels are ready; the upload to GL at the next
// frame's start, serial by nature, is timed apart.
// Counters: serial_ms (one thread), parallel_ms (pool wall time, from the
// first request to the last decode done), speedup = serial / parallel,
// upload_ms (the next frame's uploads of the 50 textures), workers, the
// load average when the round ran, and busy_cpus: the process's processor
// time over the pool's wall time. On a machine shared with other sessions
// the scheduler gives this process a share of the processors, not one per
// worker; busy_cpus shows that share, and a pool that serialised would keep
// it near 1 on a quiet machine too.
#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "program/HeapPolicy.h"
#include "qvtpack/PackageWriter.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/GraphicsObject.h"
#include "render/image/ImageCodecs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace Zelta;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kTextures = 50;
constexpr int kDistinctPictures = 5;

std::string EntryName(int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "t%d.png", index);
    return name;
}

// Smooth shapes and gradients: what game art compresses like, so the
// package stays small while each decode does the full work.
std::vector<uint8_t> MakePicture(int seed)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth + seed * 40);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<uint8_t>(((x / (16 + seed)) ^ (y / 24)) * 37);
            p[3] = static_cast<uint8_t>(((x - 960) * (x - 960) + (y - 540) * (y - 540)) < 300 * 300 ? 255 : 160);
        }
    return rgba;
}

// Pulls the decoder's bytes from an engine file, as the texture loader does.
class FileReader final : public CImageReader {
public:
    explicit FileReader(IFile* file) : m_file(file) {}
    size_t Read(void* destination, size_t size) override
    {
        return m_file->Read(destination, static_cast<unsigned>(size));
    }
    bool Skip(size_t count) override
    {
        std::vector<uint8_t> scratch(count);
        return Read(scratch.data(), count) == count;
    }
    void Rewind() override { m_file->SeekStart(0); }
    uint64_t Size() const override { return m_file->GetFileSize(); }

private:
    IFile* m_file;
};

// One texture's work on the calling thread: the entry opened, its header
// read, the picture decoded into a buffer of its own, kept in kept as a
// texture keeps its pixels. False when any step fails.
bool DecodeOne(IFileManager* files, const std::string& name, std::vector<PixelBuffer>& kept)
{
    Ref<IFile> file = Ref<IFile>::Adopt(files->Open(name.c_str(), 0, FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return false;
    CPngLoader loader(std::make_unique<FileReader>(file.Get()));
    if (loader.ReadHeader() != 1) return false;
    loader.Clip() = {0, 0, loader.GetWidth(), loader.GetHeight()};
    PixelBuffer pixels;
    pixels.resize(static_cast<size_t>(loader.GetWidth()) * static_cast<size_t>(loader.GetHeight()) * 4);
    if (loader.DecodeInto(loader.GetWidth() * 4, pixels.data()) != 0) return false;
    benchmark::DoNotOptimize(pixels.data());
    kept.push_back(std::move(pixels));
    return true;
}

// Returns once every job queued on the pool before the call has finished:
// one job per worker is queued behind them, and each holds its worker until
// all have started. Jobs are taken in order, so by then no earlier job can
// still be running.
void DrainPool(DecodePool& pool)
{
    const unsigned workers = pool.GetThreadCount();
    auto mutex = std::make_shared<std::mutex>();
    auto allStarted = std::make_shared<std::condition_variable>();
    auto started = std::make_shared<unsigned>(0);
    std::vector<std::shared_ptr<DecodeCompletion>> done;
    for (unsigned i = 0; i < workers; ++i)
        done.push_back(pool.Submit([=] {
            std::unique_lock<std::mutex> lock(*mutex);
            if (++*started == workers) allStarted->notify_all();
            allStarted->wait(lock, [&] { return *started == workers; });
        }));
    for (auto& completion : done) completion->Wait();
}

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Fixture {
    std::string dir;
    std::vector<std::vector<uint8_t>> files;
    Ref<CGraphicsDevice> device;
    Ref<CFileManager> manager;
    Ref<CGraphics> graphics;
    bool ready = false;

    Fixture()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        char pattern[] = "/tmp/zelta-texbench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        std::vector<QvtPack::SourceEntry> entries;
        for (int i = 0; i < kDistinctPictures; ++i) {
            std::vector<uint8_t> png;
            const auto picture = MakePicture(i);
            if (EncodePng(kWidth * 4, kWidth, kHeight, picture.data(), 0, png) != 0) return;
            files.push_back(std::move(png));
        }
        for (int i = 0; i < kTextures; ++i)
            entries.push_back({EntryName(i), files[static_cast<size_t>(i % kDistinctPictures)], false});
        QvtPack::WriteOptions options;
        for (size_t i = 0; i < options.key.size(); ++i) options.key[i] = static_cast<uint8_t>(i * 7 + 1);
        options.compress = false;
        const std::string path = dir + "/cg.qvt";
        if (!QvtPack::WritePackage(path, entries, options, nullptr)) return;

        device = Ref<CGraphicsDevice>::Adopt(new CGraphicsDevice);
        device->Screen().virtualWidth = 64;
        device->Screen().virtualHeight = 64;
        if (device->Initialize(nullptr, 64, 64) != 0) return;
        // The allocator policy the game program sets for this renderer.
        Ostrel::keepFreedHeapFor(device->GetRendererName());
        InstallPackageContainers();
        manager = Ref<CFileManager>::Adopt(new CFileManager);
        const int length = 32;
        if (manager->Mount(path.c_str(), options.key.data(), &length) != 0) return;
        graphics = Ref<CGraphics>::Adopt(CreateGraphicsObject(device.Get()));
        graphics->SetFileManager(manager.Get());
        if (graphics->Initialize() != 0) return;

        ready = true;
    }

    ~Fixture()
    {
        if (graphics) graphics->Finalize();
        graphics.Reset();
        manager.Reset();
        device.Reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_LoadTexturesInParallel(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no package or no GL device");
        return;
    }
    DecodePool& pool = DecodePool::Shared();
    double serial = 0, parallel = 0, upload = 0, load = 0, cpu = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        load += LoadAverage();
        // One thread first, then the pool, in every round: both meet the
        // same load on a shared machine.
        std::vector<PixelBuffer> kept;
        kept.reserve(kTextures);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTextures; ++i)
            if (!DecodeOne(f.manager.Get(), EntryName(i), kept)) state.SkipWithError("a picture did not decode");
        const double serialSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kept.clear();

        std::vector<Ref<ITexture>> textures;
        const double cpuStart = ProcessCpuSeconds();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTextures; ++i)
            textures.push_back(
                Ref<ITexture>::Adopt(f.graphics->GetTexture(EntryName(i).c_str(), 0, nullptr)));
        DrainPool(pool);
        const auto decoded = std::chrono::steady_clock::now();
        cpu += ProcessCpuSeconds() - cpuStart;
        f.graphics->BeginScene();
        const auto uploaded = std::chrono::steady_clock::now();
        f.graphics->EndScene();
        const double parallelSeconds = std::chrono::duration<double>(decoded - start).count();
        state.SetIterationTime(parallelSeconds);
        serial += serialSeconds;
        parallel += parallelSeconds;
        upload += std::chrono::duration<double>(uploaded - decoded).count();
        ++rounds;
        for (auto& texture : textures)
            if (!texture || texture->IsEmpty()) state.SkipWithError("a texture did not load");
        // Released, they leave the cache: the next round loads them again.
    }
    if (rounds == 0) return;
    const double n = static_cast<double>(rounds);
    state.counters["serial_ms"] = serial * 1000.0 / n;
    state.counters["parallel_ms"] = parallel * 1000.0 / n;
    state.counters["speedup"] = serial / parallel;
    state.counters["upload_ms"] = upload * 1000.0 / n;
    state.counters["workers"] = pool.GetThreadCount();
    state.counters["load"] = load / n;
    state.counters["busy_cpus"] = cpu / parallel;
}
BENCHMARK(BM_LoadTexturesInParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
