// A bitmap font's glyph table from arbitrary bytes: the load asks for each
// page the records name and refuses the font when one is missing; a font it
// accepts answers every code inside its pages, and unloading gives every
// page back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FontFakes.h"
#include "MemoryFiles.h"
#include "text/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OstrelTest::MemoryFiles files;
    OstrelTest::TextureGraphics graphics;
    OstrelTest::FixedFonts fonts;
    files.files["fonts/F.bin"] = std::string(reinterpret_cast<const char*>(data), size);
    // Pages up to 9 exist: a record naming a later one fails the load.
    for (int page = 0; page < 10; ++page) graphics.images.insert("fonts/F" + std::to_string(page) + ".png");
    {
        Ostrel::CBitmapFont font(0, {&files, &graphics, &fonts});
        if (font.load("F", "fonts") == 0) {
            int32_t width = 0, height = 0;
            font.getCellSize(width, height);
            // Every code the table holds, and one it cannot.
            for (size_t at = 0; at + 1 < size; at += 9) {
                const uint32_t code = data[at] | static_cast<uint32_t>(data[at + 1]) << 8;
                const Ostrel::SFontGlyph glyph = font.getGlyph(code, 0);
                if (glyph.width > width || glyph.height > height) std::abort();
                if (glyph.texture) (void)glyph.texture->GetTextureSize()[0];
            }
            (void)font.getGlyph(0x10000, 1);
        }
        font.unload();
    }
    if (graphics.live != 0) std::abort();
    return 0;
}
