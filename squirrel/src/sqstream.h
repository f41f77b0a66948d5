#pragma once

// Closure streams: the 32-bit, 1-byte-char, little-endian format of the
// reference implementation (0xFAFA tag, SQIR/PART/TAIL tags).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sqprotodata.h"

namespace sqimpl {

// Reads up to `size` bytes into `dest`; returns the count read (fewer at the end).
using StreamRead = std::function<size_t(void* dest, size_t size)>;
// Writes `size` bytes; returns the count written.
using StreamWrite = std::function<size_t(const void* src, size_t size)>;

// On failure `error` holds the reference implementation's text
// ("invalid stream", "invalid or corrupted closure stream", ...).
bool ReadClosureStream(const StreamRead& read, ProtoData& out, std::string& error);
bool WriteClosureStream(const ProtoData& proto, const StreamWrite& write, std::string& error);

// The same for a whole stream held in memory; the writer appends to `bytes`.
bool ReadClosureStream(std::string_view bytes, ProtoData& out, std::string& error);
bool WriteClosureStream(const ProtoData& proto, std::string& bytes, std::string& error);

}  // namespace sqimpl
