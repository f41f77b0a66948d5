// Texture loading: 50 full-HD PNG pictures loaded by name from a package,
// decoded on the worker pool and uploaded at the next frame, against the
// single-threaded sum of decoding the same files one after another.
// Counters: serial_ms (the one-thread sum), speedup = serial / parallel wall
// time, and textures/s.
#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "qvtpack/PackageWriter.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/GraphicsObject.h"
#include "render/image/ImageCodecs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

struct Fixture {
    std::string dir;
    std::vector<std::vector<uint8_t>> files;
    Ref<CGraphicsDevice> device;
    Ref<CFileManager> manager;
    Ref<CGraphics> graphics;
    double serialSeconds = 0;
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
        InstallPackageContainers();
        manager = Ref<CFileManager>::Adopt(new CFileManager);
        const int length = 32;
        if (manager->Mount(path.c_str(), options.key.data(), &length) != 0) return;
        graphics = Ref<CGraphics>::Adopt(CreateGraphicsObject(device.Get()));
        graphics->SetFileManager(manager.Get());
        if (graphics->Initialize() != 0) return;

        // The one-thread sum: every file decoded in turn, as a loader
        // without workers would.
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int i = 0; i < kTextures; ++i) {
            const auto& bytes = files[static_cast<size_t>(i % kDistinctPictures)];
            CPngLoader loader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
            loader.ReadHeader();
            loader.Clip() = {0, 0, kWidth, kHeight};
            loader.Decode();
            loader.CopyPixels(kImageLayoutRGBA8, kWidth * 4, pixels.data());
        }
        serialSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    double total = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        std::vector<Ref<ITexture>> textures;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTextures; ++i)
            textures.push_back(
                Ref<ITexture>::Adopt(f.graphics->GetTexture(EntryName(i).c_str(), 0, nullptr)));
        f.graphics->BeginScene();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.graphics->EndScene();
        ++rounds;
        for (auto& texture : textures)
            if (!texture || texture->IsEmpty()) state.SkipWithError("a texture did not load");
        // Released, they leave the cache: the next round loads them again.
    }
    const double wall = total / static_cast<double>(rounds);
    state.counters["serial_ms"] = f.serialSeconds * 1000.0;
    state.counters["parallel_ms"] = wall * 1000.0;
    state.counters["speedup"] = f.serialSeconds / wall;
    state.counters["workers"] = DecodePool::Shared().GetThreadCount();
    state.counters["textures/s"] = kTextures / wall;
}
BENCHMARK(BM_LoadTexturesInParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DecodeOneByOne(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no package or no GL device");
        return;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        for (int i = 0; i < kTextures; ++i) {
            const auto& bytes = f.files[static_cast<size_t>(i % kDistinctPictures)];
            CPngLoader loader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
            loader.ReadHeader();
            loader.Clip() = {0, 0, kWidth, kHeight};
            loader.Decode();
            loader.CopyPixels(kImageLayoutRGBA8, kWidth * 4, pixels.data());
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_DecodeOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
