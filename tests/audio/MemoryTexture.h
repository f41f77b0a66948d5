/*
 * Backs the texture interface with a plain byte vector, so a test can read back what was drawn. A
 * writer calls Lock, then GetPitch and GetPixels, then Unlock; the locked flag gates the middle
 * two, which give 0 and null outside a lock.
 */
#pragma once

// A texture in memory, as a movie sees one: it locks for writing only and
// hands out its own pixel rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Zelta/Texture.h"

namespace MovieTest {

class MemoryTexture : public Zelta::ITexture {
public:
    // The 0x11 fill lets a test tell bytes nobody wrote, row padding included, from written zeros.
    MemoryTexture(int width, int height, int pitch)
        : width(width), height(height), pitch(pitch), pixels(static_cast<size_t>(pitch) * height, 0x11)
    {
    }
    // Counting is inert: Release never deletes, so whoever created the object ends its life.
    int Release() override { return 1; }
    int AddRef() override { return 1; }
    int GetRefCount() override { return 1; }
    const Zelta::Ref<Zelta::CGpuView>* GetResourceView() override { return nullptr; }
    Zelta::CSurface* GetSurface() override { return nullptr; }
    float* GetSize(float out[2]) override { return out; }
    const int* GetTextureSize() override { return size; }
    int GetType() override { return Zelta::kTextureImage; }
    int GetFormat() override { return 0; }
    // Any mode but 6 fails with -1 and also ends a lock already held.
    int Lock(int mode, int) override
    {
        locked = mode == 6;
        return locked ? 0 : -1;
    }
    int Unlock() override
    {
        locked = false;
        ++sent;
        return 0;
    }
    int GetPitch() override { return locked ? pitch : 0; }
    void* GetPixels() override { return locked ? pixels.data() : nullptr; }
    void GetName(char*, unsigned) override {}
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return 0; }
    int RestoreSnapshot(int) override { return 0; }
    int ReleaseSnapshot() override { return 0; }
    int UpdateReadCopy(int) override { return 0; }
    void UseLiveView(int) override {}
    int IsEmpty() override { return 0; }

    // Needs no lock. With pitch 64, At(3, 2) is byte 2 * 64 + 3 * 4 = 140.
    const uint8_t* At(int x, int y) const { return &pixels[static_cast<size_t>(y) * pitch + x * 4]; }

    int width, height, pitch;
    int size[2] = {0, 0};
    bool locked = false;
    int sent = 0;  // unlocks: pictures handed to the texture
    std::vector<uint8_t> pixels;
};

}  // namespace MovieTest
