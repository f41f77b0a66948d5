#pragma once

// Closure streams: the 32-bit, 1-byte-char, little-endian layout that
// compiled scripts are shipped in (0xFAFA tag, SQIR/PART/TAIL tags).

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

// On failure `error` holds the message scripts see from a failed load
// ("invalid stream", "invalid or corrupted closure stream", ...).
bool ReadClosureStream(const StreamRead& read, ProtoData& out, std::string& error);
bool WriteClosureStream(const ProtoData& proto, const StreamWrite& write, std::string& error);

// The same for a whole stream held in memory; the writer appends to `bytes`.
bool ReadClosureStream(std::string_view bytes, ProtoData& out, std::string& error);
bool WriteClosureStream(const ProtoData& proto, std::string& bytes, std::string& error);

// The checks a loaded function passes before the VM may run it: every
// operand inside the frame, the literals and the nested functions. Looks at
// one function only; nested functions are checked on their own.
bool CheckProto(const ProtoData& proto);

}  // namespace sqimpl
