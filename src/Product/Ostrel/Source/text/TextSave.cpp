#include "text/TextSave.h"

#include <cstdint>
#include <cstring>

#include "Zelta/Texture.h"

namespace Ostrel {

namespace {

constexpr uint32_t kNoShake = 0;

// A tag, then an embedded block written by its owner.
template <class Writer>
bool writeTaggedBlock(SaveBlockWriter& block, Writer&& write)
{
    return block.writeTag() && write() == 1;
}

template <class Reader>
bool readTaggedBlock(SaveBlockReader& block, Reader&& read)
{
    return block.readTag() && block.require(read() == 1);
}

uint32_t shakeKind(const CountedRef<CEffectShake>& shake) { return shake ? shake->kind : kNoShake; }

bool writeShake(CFile& stream, SaveBlockWriter& block, CountedRef<CEffectShake>& shake)
{
    const uint32_t kind = shakeKind(shake);
    if (!block.writeTagged(&kind, 4)) return false;
    if (kind == kNoShake) return true;
    return writeTaggedBlock(block, [&] { return shake->serialize(stream); });
}

bool readShake(CFile& stream, SaveBlockReader& block, CountedRef<CEffectShake>& shake)
{
    CEffectShake* read = nullptr;
    const bool ok = readShakePart(stream, block, read);
    shake.reset(read);
    return ok;
}

// The record's fields in block order, through one visitor for both sides:
// f(data, size) for plain fields, g(tween) for embedded tween blocks.
template <class Field, class Tween>
bool visitRecord(STextCharacter& r, Field&& f, Tween&& g)
{
    int32_t cell[4] = {r.srcX, r.srcY, r.width, r.height};
    if (!f(cell, sizeof cell)) return false;
    r.srcX = cell[0];
    r.srcY = cell[1];
    r.width = cell[2];
    r.height = cell[3];
    float pos[2] = {r.pos.x, r.pos.y};
    if (!f(pos, sizeof pos)) return false;
    r.pos = Zelta::Vector2D(pos[0], pos[1]);
    if (!f(&r.typedAlpha, 4) || !f(&r.typingDelay, 4) || !f(&r.code, 4) || !f(&r.dirty, 4)) return false;
    if (!f(&r.fadeActive, 4) || !g(r.fadeTween)) return false;
    if (!f(&r.moveActive, 4) || !g(r.moveTween)) return false;
    if (!f(&r.scaleActive, 4) || !g(r.scaleTween)) return false;
    if (!f(&r.rotateActive, 4) || !g(r.rotateTween)) return false;
    if (!f(&r.ownColor, 4)) return false;
    for (int k = 0; k < 4; ++k)
        if (!g(r.colorTweens[k]) || !f(&r.colors[k], 4)) return false;
    return true;
}

// A cell the record could have saved: the layout takes it from the font,
// a rectangle inside the glyph's texture, and the texture stays the live
// record's (it is not saved). Without a known texture size only the live
// cell is such a cell. Anything else would be packed into the atlas and
// copied from outside the glyph.
bool cellOfGlyph(const STextCharacter& live, const STextCharacter& read)
{
    const int* size = live.glyphTexture ? live.glyphTexture->GetTextureSize() : nullptr;
    if (!size)
        return read.srcX == live.srcX && read.srcY == live.srcY && read.width == live.width &&
               read.height == live.height;
    const auto inside = [](int32_t at, int32_t extent, int limit) {
        return at >= 0 && extent >= 0 && int64_t{at} + extent <= limit;
    };
    return inside(read.srcX, read.width, size[0]) && inside(read.srcY, read.height, size[1]);
}

}  // namespace

int serializeTextRecord(CFile& stream, STextCharacter& record)
{
    SaveBlockWriter block(stream);
    const bool ok = visitRecord(
                        record, [&](void* data, unsigned n) { return block.writeTagged(data, n); },
                        [&](auto& tween) { return writeTaggedBlock(block, [&] { return tween.serialize(stream); }); }) &&
                    writeShake(stream, block, record.shake);
    block.finish();
    return ok ? 1 : 0;
}

int deserializeTextRecord(CFile& stream, STextCharacter& record)
{
    SaveBlockReader block(stream);
    STextCharacter read = record;
    const bool ok = block.ok() &&
                    visitRecord(
                        read, [&](void* data, unsigned n) { return block.readTagged(data, n); },
                        [&](auto& tween) { return readTaggedBlock(block, [&] { return tween.deserialize(stream); }); }) &&
                    readShake(stream, block, read.shake) && cellOfGlyph(record, read);
    const bool whole = ok && stream.getFilePosition() == block.end();
    if (!block.finish() || !whole) return 0;
    record = read;
    return 1;
}

namespace {

bool writeRecords(CFile& stream, SaveBlockWriter& block, std::vector<STextCharacter*>& records)
{
    const uint32_t count = static_cast<uint32_t>(records.size());
    if (!block.writeTagged(&count, 4)) return false;
    for (STextCharacter* record : records)
        if (serializeTextRecord(stream, *record) != 1) return false;
    return true;
}

// Copies of the live records read from their blocks; none when nothing was
// saved (the live records stay).
bool readRecords(CFile& stream, SaveBlockReader& block, const std::vector<STextCharacter*>& live,
                 std::vector<STextCharacter>& read)
{
    uint32_t count = 0;
    if (!block.readTagged(&count, 4)) return false;
    if (count == 0) return true;
    if (!block.require(count == live.size())) return false;
    read.reserve(count);
    for (STextCharacter* record : live) {
        read.push_back(*record);
        if (!block.require(deserializeTextRecord(stream, read.back()) == 1)) return false;
    }
    return true;
}

void restoreRecords(const std::vector<STextCharacter*>& live, std::vector<STextCharacter>& read)
{
    for (size_t k = 0; k < read.size(); ++k) *live[k] = std::move(read[k]);
}

constexpr unsigned kRuleBytes = 12;

}  // namespace

int serializeTextState(CFile& stream, STextSaveParts parts)
{
    SaveBlockWriter block(stream);
    // A failed record still ends in a patched block, so later blocks of the
    // save stay where a reader looks for them.
    bool ok = writeShake(stream, block, parts.shake) && writeRecords(stream, block, parts.characters) &&
              writeRecords(stream, block, parts.rubies);
    if (ok) {
        parts.characterTrail.serialize(stream);  // a trail's failure does not change the result
        parts.rubyTrail.serialize(stream);
        const uint32_t count = static_cast<uint32_t>(parts.rules.size());
        ok = block.writeTagged(&count, 4);
        for (SPositionFixRule& rule : parts.rules) {
            if (!ok) break;
            uint32_t bytes[3] = {rule.first, rule.second, 0};
            std::memcpy(&bytes[2], &rule.offset, 4);
            ok = block.writeTagged(bytes, kRuleBytes);
        }
    }
    block.finish();
    return ok ? 1 : 0;
}

int deserializeTextState(CFile& stream, STextSaveParts parts)
{
    SaveBlockReader block(stream);
    CountedRef<CEffectShake> shake;
    std::vector<STextCharacter> characters, rubies;
    CAfterImage characterTrail, rubyTrail;
    std::vector<SPositionFixRule> rules;
    uint32_t count = 0;
    bool ok = block.ok() && readShake(stream, block, shake) &&
              readRecords(stream, block, parts.characters, characters) &&
              readRecords(stream, block, parts.rubies, rubies) &&
              block.require(characterTrail.deserialize(stream) == 1) &&
              block.require(rubyTrail.deserialize(stream) == 1) && block.readTag() &&
              block.readCount(count, 4 + kRuleBytes);
    if (ok) {
        rules.resize(count);
        for (SPositionFixRule& rule : rules) {
            uint32_t bytes[3] = {};
            if (!(ok = block.readTagged(bytes, kRuleBytes))) break;
            rule.first = bytes[0];
            rule.second = bytes[1];
            std::memcpy(&rule.offset, &bytes[2], 4);
        }
    }
    const bool whole = ok && stream.getFilePosition() == block.end();
    // Every failure continues at the block's end, and the text stays as it
    // was unless the whole block was read.
    if (!block.finish() || !whole) return 0;
    parts.shake = shake;
    restoreRecords(parts.characters, characters);
    restoreRecords(parts.rubies, rubies);
    parts.characterTrail.restoreFrom(std::move(characterTrail));
    parts.rubyTrail.restoreFrom(std::move(rubyTrail));
    parts.rules.swap(rules);
    return 1;
}

}  // namespace Ostrel
