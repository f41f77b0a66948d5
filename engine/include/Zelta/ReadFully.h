#pragma once

#include <algorithm>
#include <cstdint>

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

}  // namespace Zelta
