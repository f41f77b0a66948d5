// Fuzz target for the compressed-file container reader: the input is the
// container; it is read whole, in pieces and from a few positions.
#include "core/compress/CompressedFile.h"
#include "core/package/MemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using Zelta::CFileAccessCompressReader;
using Zelta::Ref;
using PackageTest::MemoryFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto source = Ref<MemoryFile>::Adopt(new MemoryFile(std::vector<uint8_t>(data, data + size)));
    auto reader = Ref<CFileAccessCompressReader>::Adopt(new CFileAccessCompressReader(source.Get()));
    if (!reader->IsOpened()) return 0;
    const unsigned int total = reader->GetFileSize();
    std::vector<uint8_t> piece(4096);
    unsigned int read = 0;
    while (unsigned int got = reader->Read(piece.data(), static_cast<unsigned int>(piece.size()))) {
        if (got > piece.size()) std::abort();
        read += got;
        if (read > total) std::abort();
    }
    for (int offset : {0, 1, static_cast<int>(total / 2), static_cast<int>(total) - 1}) {
        reader->SeekStart(offset);
        reader->Read(piece.data(), static_cast<unsigned int>(piece.size()));
    }
    if (total <= (16u << 20)) {
        reader->SeekStart(0);
        reader->Load();
    }
    reader->Close();
    return 0;
}
