// Feeds arbitrary bytes to the text codecs: UTF-8 and code page 932 in, and
// whatever came out back again. Nothing may read past its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Zelta/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring wide;
    std::string narrow;

    Zelta::Utf8ToUtf16(bytes, wide);
    Zelta::Utf16ToUtf8(wide, narrow);

    const int page = Zelta::CP_SHIFT_JIS;
    Zelta::MultiByteToWide(&page, bytes, wide);
    Zelta::WideToMultiByte(&page, wide, narrow);

    // The bytes read as UTF-16 units, straight into both encoders.
    std::wstring units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    Zelta::Utf16ToUtf8(units, narrow);
    Zelta::WideToMultiByte(&page, units, narrow);
    return 0;
}
