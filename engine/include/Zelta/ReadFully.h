#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Zelta/Allocation.h"
#include "Zelta/IFile.h"

namespace Zelta {

// A reader may hand out fewer bytes than it was asked for and still have
// more to give: a decoder answers whole frames, a stream what it holds at
// the moment, a file whatever its layer below gave. Only a read that gives
// nothing ends the data. ReadInPieces asks read(destination, bytes) for the
// rest until size bytes have come or a read gives nothing, and answers the
// bytes that came.
template <class Read>
uint64_t ReadInPieces(Read&& read, void* buffer, uint64_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t got = read(out + done, size - done);
        if (got == 0) break;
        done += std::min<uint64_t>(got, size - done);
    }
    return done;
}

// The same over an engine file: size bytes, or fewer only where the file
// ends or fails.
inline unsigned int ReadFully(IFile* file, void* buffer, unsigned int size)
{
    if (!file) return 0;
    return static_cast<unsigned int>(ReadInPieces(
        [file](uint8_t* to, uint64_t n) -> uint64_t { return file->Read(to, static_cast<unsigned int>(n)); }, buffer,
        size));
}

// Reads up to `most` bytes through read(destination, bytes) into `out`,
// then `padding` zero bytes after them. The buffer grows with what the reads
// give, in pieces that double from 64 KiB, never by the size a file claims
// before its bytes came: a claim they cannot back costs at most about twice
// what they do give. False only when the memory is not there.
template <class Read>
[[nodiscard]] bool ReadGrowing(Read&& read, uint64_t most, size_t padding, std::vector<uint8_t>& out)
{
    constexpr uint64_t kFirstPiece = 0x10000;
    out.clear();
    for (;;) {
        const uint64_t have = out.size();
        const uint64_t piece = std::min<uint64_t>(most - have, std::max<uint64_t>(have, kFirstPiece));
        // Reserved exactly, so that the padding never doubles the buffer.
        if (!TryAllocate([&] {
                out.reserve(have + piece + padding);
                out.resize(have + piece);
            }))
            return false;
        const uint64_t got = piece ? ReadInPieces(read, out.data() + have, piece) : 0;
        out.resize(have + got);
        if (got < piece || have + got == most) break;
    }
    out.resize(out.size() + padding);
    return true;
}

}  // namespace Zelta
