#pragma once

// An archive on the engine's file manager whose entries are files in memory
// that hand out their bytes a few at a time, as a pipe or a slow stream
// does (MemoryFile::piece). What the engine reads through it must not take
// a short read for the end of the data. Its entries open by plain names,
// like a package's.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Zelta/FileManager.h"
#include "core/file/FileManagerObject.h"
#include "core/package/MemoryFile.h"
#include "core/root/CoreObject.h"

namespace ZeltaTest {

class PiecewiseArchive final : public Zelta::IArchive, public Zelta::CBaseObject {
public:
    ZELTA_FORWARD_REFCOUNT()

    explicit PiecewiseArchive(uint32_t piece) : m_piece(piece) {}

    std::map<std::string, std::vector<uint8_t>> entries;
    // Given to every file opened from now on (MemoryFile::onRead).
    std::function<void()> onRead;

    int Open(const char*, const void*, const int*) override { return -1; }
    int Close(const char*) override { return -1; }
    int IsArchiveName(const char*) override { return 0; }
    Zelta::IFile* OpenFile(const char* path, int) override
    {
        const auto found = entries.find(path);
        if (found == entries.end()) return nullptr;
        auto* file = new PackageTest::MemoryFile(found->second);
        file->piece = m_piece;
        file->onRead = onRead;
        return file;
    }
    void Tick() override {}

    // Registers a new archive with a file manager (by default the engine
    // root's), which keeps it as long as it lives; null without one.
    static PiecewiseArchive* Install(uint32_t piece, Zelta::CFileManager* files = nullptr)
    {
        if (!files) {
            Zelta::CCore* core = Zelta::GetCoreObject();
            files = dynamic_cast<Zelta::CFileManager*>(core ? core->PeekFileManager() : nullptr);
        }
        if (!files) return nullptr;
        auto* archive = new PiecewiseArchive(piece);
        files->RegisterArchive(kKind, archive);
        return archive;
    }

private:
    static constexpr int kKind = 0x7E57;
    uint32_t m_piece;
};

}  // namespace ZeltaTest
