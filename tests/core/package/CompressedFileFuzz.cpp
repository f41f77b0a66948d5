// Fuzz target for the compressed-file container reader: the input is the
// container; it is read whole, in pieces and from a few positions.
#include "core/compress/CompressedFile.h"
#include "core/package/MemoryFile.h"

#include <algorithm>
#include <climits>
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
    // Positions are taken as ints: a declared size of 2 GiB or more puts
    // the later ones at the largest an int can say.
    for (unsigned int at : {0u, 1u, total / 2, total ? total - 1 : 0u}) {
        reader->SeekStart(static_cast<int>(std::min<unsigned int>(at, INT_MAX)));
        reader->Read(piece.data(), static_cast<unsigned int>(piece.size()));
    }
    if (total <= (16u << 20)) {
        reader->SeekStart(0);
        reader->Load();
    }
    reader->Close();
    return 0;
}
