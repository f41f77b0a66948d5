// Text input from arbitrary bytes: markup through the tokenizer and the
// layout, and damaged save blocks through the reader. The first byte picks
// the path; none may crash or read out of bounds.
//
// Save path: a valid block of a text with shakes, tweens, trails and rules
// is written, then patched by the rest of the input as (u16 offset, u8
// value) triples, and cut short when the second byte is odd.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FixedFont.h"
#include "text/NGCode.h"
#include "text/TextLayout.h"
#include "text/TextSave.h"
#include "text/TextTokenizer.h"
#include "support/FuzzScratchFile.h"

namespace {

void markup(const std::string& text)
{
    for (int strip = 0; strip < 2; ++strip) {
        Ostrel::CTextTokenizer tokenizer;
        tokenizer.tokenize(text, strip);
    }
    // The tables are process-wide and outlive a run, so they are filled on the first one only.
    if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
    // Built once and kept for the life of the process; the layout of each run only borrows the
    // pointer.
    static Ostrel::CFontPool* pool = [] {
        auto* made = new Ostrel::CFontPool(Ostrel::SFontServices{});
        OstrelTest::AddFixedFonts(*made, 20, 10, -3);
        return made;
    }();
    Ostrel::CTextLayout layout;
    layout.fontPool = pool;
    layout.fontName = "text";
    layout.rubyFontName = "ruby";
    layout.fieldWidth = 120;
    layout.fieldHeight = 60;
    layout.fieldType = 1;
    layout.pitchWide = 2;
    layout.atLineStart = 1;
    layout.addPositionFixRule(0x30FC, 0x30FC, 3.0f);
    // The result is ignored, since malformed markup is an expected refusal. Laying out an empty
    // string afterwards places the stored text again, now in a field of 50 instead of 120, which
    // forces other line breaks.
    layout.layout(text);
    layout.text = text;
    layout.fieldWidth = 50;
    layout.layout("");
}

// The pointer lists point into the object's own records, so the deque must keep its four entries
// and a Text must not be copied. The first three are characters, the last is a ruby.
struct Text {
    Text() : records(4)
    {
        characters = {&records[0], &records[1], &records[2]};
        rubies = {&records[3]};
    }
    Ostrel::STextSaveParts parts() { return {shake, characters, rubies, characterTrail, rubyTrail, rules}; }
    std::deque<Ostrel::STextCharacter> records;
    std::vector<Ostrel::STextCharacter*> characters, rubies;
    Ostrel::CountedRef<Ostrel::CEffectShake> shake;
    Ostrel::CAfterImage characterTrail, rubyTrail;
    std::vector<Ostrel::SPositionFixRule> rules;
};

// Works in three steps: write a valid block, damage its bytes, read it into a fresh Text. Each
// step closes the file before the next one opens it.
void save(const uint8_t* data, size_t size)
{
    static const std::string path = ZeltaTest::fuzzScratchPath("text.sav");
    {
        Text text;
        const Zelta::Vector3D from(3, 3, 0), to(0, 0, 0);
        auto* shake = new Ostrel::CEffectRandomShake();
        shake->start(&from, &to, 50, 1, 500, 0, 0);
        // The record takes over the shake, so it is not deleted here.
        text.records[1].shake.reset(shake);
        text.shake.reset(new Ostrel::CEffectShake());
        text.shake->start(&from, &to, 80, 0, 400, 1, 1);
        text.records[2].moveTween.setAction(Zelta::Vector2D(0, 0), Zelta::Vector2D(9, 9), 300, 3);
        text.rules = {{1, 2, 3.0f}, {4, 5, -1.0f}};
        Ostrel::CFile out;
        if (out.open(path.c_str(), 0, 1, 0) != 0) return;
        Ostrel::serializeTextState(out, text.parts());
        out.close();
    }
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An empty file would make the modulo below divide by zero.
    if (bytes.empty()) return;
    // Only whole triples are used. Bytes 02 01 FF put FF at offset 0x0102 = 258, wrapped to the
    // block's size.
    for (size_t k = 1; k + 2 < size; k += 3) {
        const size_t at = (static_cast<size_t>(data[k]) | static_cast<size_t>(data[k + 1]) << 8) % bytes.size();
        bytes[at] = static_cast<char>(data[k + 2]);
    }
    // The same byte is also the low half of the first offset. It sets the length kept in 256ths:
    // 129 keeps about half and 255 nearly all, so patches past the cut are lost.
    if (size > 1 && (data[1] & 1)) bytes.resize(static_cast<size_t>(data[1]) * bytes.size() / 256);
    {
        // Truncation matters here: without it a shortened block would keep the old tail in the
        // file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Text text;
    Ostrel::CFile in;
    if (in.open(path.c_str(), 0, 0, 0) != 0) return;
    // The result is ignored, because a refused block may leave some parts restored. The updates
    // below then run on whatever was read, so that damaged values are used and not just loaded.
    Ostrel::deserializeTextState(in, text.parts());
    if (text.shake) text.shake->update();
    for (auto& record : text.records) {
        record.moveTween.update();
        if (record.shake) record.shake->update();
    }
    std::filesystem::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte must exist before it is tested below. Its lowest bit chooses: odd goes to the
    // save path, even to the markup, which gets the remaining bytes with their length, zero bytes
    // included.
    if (size == 0) return 0;
    if (data[0] & 1)
        save(data, size);
    else
        markup(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
