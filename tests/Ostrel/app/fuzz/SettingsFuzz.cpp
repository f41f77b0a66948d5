// Settings text as the program reads it out of system.qvt: decoded, parsed
// and queried. Malformed text must only ever fall back to defaults.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/IniLoader.h"
#include "program/Startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Ostrel::WideString text;
    if (!Ostrel::decodeSettingsText(bytes, text)) return 0;
    Ostrel::CIniLoader ini;
    ini.parse(text);
    const Ostrel::StartupSettings settings = Ostrel::readStartupSettings(ini);
    for (int i = -1; i <= ini.getFontCount(); ++i) (void)ini.getFontKey(i);
    (void)ini.unreadLines();
    return settings.width == 0x7FFFFFFF ? 1 : 0;
}
