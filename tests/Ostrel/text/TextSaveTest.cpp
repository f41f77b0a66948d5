// The text save block: round trip into live records, its layout, and
// damaged or mismatched blocks that fail and continue at their end.

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "SaveStream.h"
#include "text/TextSave.h"

namespace {

using Ostrel::STextCharacter;

// Stands in for the game's text object: it owns a set of glyph records and hands the save code
// pointers to them. The records are numbered through, so Text(3, 1) makes codes 0x3042 to 0x3045,
// the first three in characters and the last in rubies. The pointers reach into records, which is
// therefore sized once in the constructor and must not be resized or copied to another Text
// afterwards.
struct Text {
    Text(size_t characterCount, size_t rubyCount) : records(characterCount + rubyCount)
    {
        for (size_t k = 0; k < records.size(); ++k) {
            records[k].code = static_cast<int32_t>(0x3042 + k);
            (k < characterCount ? characters : rubies).push_back(&records[k]);
        }
    }
    // What a load restores has to arrive in this object's own members, since the tests look at
    // shake and rules after the call and not at the parts.
    Ostrel::STextSaveParts parts() { return {shake, characters, rubies, characterTrail, rubyTrail, rules}; }

    std::deque<STextCharacter> records;
    std::vector<STextCharacter*> characters, rubies;
    Ostrel::CountedRef<Ostrel::CEffectShake> shake;
    Ostrel::CAfterImage characterTrail, rubyTrail;
    std::vector<Ostrel::SPositionFixRule> rules;
};

// Any word would do, as long as Save writes and Load expects the same one.
const uint32_t kMarker = 0x4B52414D;

// Writes the text's block followed by a marker word.
std::string Save(SaveStream& save, Text& text, int expected = 1)
{
    // Every call starts the stream anew, so one SaveStream can serve several blocks in a test. The
    // returned string includes the marker, which is why the tests take 4 off its size to get the
    // block's end.
    save.beginWrite();
    EXPECT_EQ(Ostrel::serializeTextState(save.stream, text.parts()), expected);
    save.stream.write32(&kMarker);
    return save.bytes();
}

// Reads the block back; the stream must be at the marker afterwards.
int Load(SaveStream& save, Text& text)
{
    // The result is returned unchecked because damaged blocks are expected to give 0. The marker
    // is checked either way, so each load in these tests, failed or not, also proves where the
    // reader stopped.
    save.beginRead(0);
    const int result = Ostrel::deserializeTextState(save.stream, text.parts());
    uint32_t marker = 0;
    EXPECT_TRUE(save.stream.read32(&marker));
    EXPECT_EQ(marker, kMarker) << "the reader continues at the block's end";
    return result;
}

TEST(TextSave, RecordsShakesAndRulesComeBack)
{
    SaveStream save("text_save_round");
    Text text(3, 1);
    STextCharacter& moving = *text.characters[1];
    moving.pos = Zelta::Vector2D(40, 20);
    moving.typedAlpha = 128.0f;
    moving.moveActive = 1;
    moving.moveTween.setAction(Zelta::Vector2D(0, 0), Zelta::Vector2D(10, -6), 1000, 0);
    // The timer is set by hand, so reevaluate has to follow before saving; otherwise now would not
    // belong to the half-way time that is written.
    moving.moveTween.timer = 500.0f;  // half done
    moving.moveTween.reevaluate();
    moving.ownColor = 1;
    moving.colors[2] = 0x80112233u;
    moving.colorTweens[3].setAction(Zelta::Vector3D(1, 1, 1), Zelta::Vector3D(1, 0, 0), 300, 2);
    // A different class from the text's own shake below, so the two saved kinds, 2 and 1, show
    // that the loader creates the right one for each.
    auto* random = new Ostrel::CEffectRandomShake();
    const Zelta::Vector3D from(4, 4, 0), to(0, 0, 0);
    random->start(&from, &to, 100, 1, 800, 0, 0);
    text.rubies[0]->shake.reset(random);
    text.shake.reset(new Ostrel::CEffectShake());
    text.rules = {{0x30FC, 0x30FC, 4.0f}, {0x3001, 0x3002, -2.5f}};
    Save(save, text);

    Text live(3, 1);
    // The live tween starts with other values, ending at (5, 5), so the -6 expected in dst.y can
    // only have come from the block.
    live.characters[1]->moveTween.setAction(Zelta::Vector2D(5, 5), Zelta::Vector2D(5, 5), 0, 0);
    ASSERT_EQ(Load(save, live), 1);
    const STextCharacter& back = *live.characters[1];
    EXPECT_FLOAT_EQ(back.pos.x, 40.0f);
    EXPECT_FLOAT_EQ(back.typedAlpha, 128.0f);
    EXPECT_EQ(back.moveActive, 1);
    EXPECT_FLOAT_EQ(back.moveTween.timer, 500.0f) << "a move half done continues from the middle";
    EXPECT_FLOAT_EQ(back.moveTween.dst.y, -6.0f);
    // Compared with the source's own value instead of a number, so the check does not depend on
    // the curve the tween follows.
    EXPECT_FLOAT_EQ(back.moveTween.now.x, moving.moveTween.now.x);
    EXPECT_EQ(back.ownColor, 1);
    EXPECT_EQ(back.colors[2], 0x80112233u);
    EXPECT_FLOAT_EQ(back.colorTweens[3].dst.y, 0.0f);
    EXPECT_EQ(back.colorTweens[3].tempo, 2);
    // The live ruby had no shake before, so the loader must have made one. The assertion stops the
    // test before the pointer is followed.
    ASSERT_TRUE(live.rubies[0]->shake);
    EXPECT_EQ(live.rubies[0]->shake->kind, 2u) << "a random shake comes back as one";
    ASSERT_TRUE(live.shake);
    EXPECT_EQ(live.shake->kind, 1u);
    EXPECT_FALSE(live.characters[0]->shake);
    ASSERT_EQ(live.rules.size(), 2u);
    EXPECT_EQ(live.rules[1].first, 0x3001u);
    EXPECT_FLOAT_EQ(live.rules[1].offset, -2.5f);
}

TEST(TextSave, BlockOfThreePlainCharacters)
{
    // Offsets count from the start of the stream, where the block begins. Each tag checked here
    // holds its own position: 4 at offset 4 and 12 at offset 12.
    SaveStream save("text_save_shape");
    Text text(3, 0);
    const std::string bytes = Save(save, text);
    EXPECT_EQ(SaveStream::word(bytes, 0), bytes.size() - 4) << "end offset";
    EXPECT_EQ(SaveStream::word(bytes, 4), 4u) << "tag";
    EXPECT_EQ(SaveStream::word(bytes, 8), 0u) << "no shake";
    EXPECT_EQ(SaveStream::word(bytes, 12), 12u) << "tag";
    EXPECT_EQ(SaveStream::word(bytes, 16), 3u) << "character count";
    // Three record blocks, each ending where the next begins.
    uint32_t at = 20;
    // The first word of a record block is the offset of its end, so reading it moves to the next
    // record without knowing a record's size.
    for (int k = 0; k < 3; ++k) at = SaveStream::word(bytes, at);
    EXPECT_EQ(SaveStream::word(bytes, at), at) << "tag";
    EXPECT_EQ(SaveStream::word(bytes, at + 4), 0u) << "ruby count";
    // With no rubies, the first trail directly follows the ruby count. Both trails begin with
    // their end offset like the records, and are skipped the same way.
    at = SaveStream::word(bytes, at + 8);  // character trail
    at = SaveStream::word(bytes, at);      // ruby trail
    EXPECT_EQ(SaveStream::word(bytes, at), at) << "tag";
    EXPECT_EQ(SaveStream::word(bytes, at + 4), 0u) << "rule count";
    EXPECT_EQ(at + 8, bytes.size() - 4);
}

TEST(TextSave, DamagedOrMismatchedBlocksFailAtTheirEnd)
{
    SaveStream save("text_save_damage");
    Text text(3, 1);
    text.rules = {{1, 2, 3.0f}};
    const std::string good = Save(save, text);
    // The text has no shake, so the first record is at 20 as in the plain block: end offset, tag,
    // shake word, tag and character count take 4 bytes each.
    const uint32_t firstRecord = 20, secondRecord = SaveStream::word(good, firstRecord);
    // Counted back from the end: 4 bytes of marker, 16 for the one rule, 4 for the count itself.
    // The assertion below stops the test if a changed layout makes this point at another word.
    const uint32_t ruleCountAt = static_cast<uint32_t>(good.size()) - 4 - 16 - 4;
    ASSERT_EQ(SaveStream::word(good, ruleCountAt), 1u);

    struct {
        const char* name;
        size_t liveCharacters, liveRubies;
        // A patchAt of 0 means that nothing is replaced; those rows fail by their live counts
        // alone. The word at offset 0 can therefore not be patched through this table.
        uint32_t patchAt, value;  // one word of the block replaced
    } cases[] = {
        {"MoreLiveCharacters", 4, 1, 0, 0},
        {"FewerLiveRubies", 3, 0, 0, 0},
        {"WrongTagInARecord", 3, 1, secondRecord + 4, 0xFFFF},
        {"RecordEndBeyondTheText", 3, 1, secondRecord, 0x7FFFFFFF},
        {"RuleCountTheBlockCannotHold", 3, 1, ruleCountAt, 0x10000000},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        if (c.patchAt) SaveStream::setWord(bytes, c.patchAt, c.value);
        save.rewrite(bytes);
        Text live(c.liveCharacters, c.liveRubies);
        live.rules = {{9, 9, 9.0f}};
        EXPECT_EQ(Load(save, live), 0) << c.name;
        // At 16 bytes a rule, 0x10000000 rules come to 2^32 bytes, which is 0 in 32-bit
        // arithmetic, so a size check has to be made in a wider type or by division. The live rule
        // {9, 9, 9.0f} must still be there.
        if (c.patchAt == ruleCountAt) {
            ASSERT_EQ(live.rules.size(), 1u) << c.name << ": no room is made for a damaged count";
            EXPECT_EQ(live.rules[0].first, 9u);
        }
    }

    // A saved count of 0 leaves the live records as they are.
    Text empty(0, 0);
    Save(save, empty);
    // Two live records against none saved still succeed, unlike the four against three above.
    Text live(2, 0);
    live.characters[0]->typedAlpha = 77.0f;
    EXPECT_EQ(Load(save, live), 1);
    EXPECT_FLOAT_EQ(live.characters[0]->typedAlpha, 77.0f);
}

// A record's saved cell is taken only where its glyph could have had it:
// inside the live record's glyph texture, or without one, the live cell.
TEST(TextSave, ACellOutsideItsGlyphIsRefused)
{
    SaveStream save("text_save_cell");
    // Declared before the texts whose records point to it, so that it is destroyed after them.
    OstrelTest::FakeTexture glyphs(64, 32);
    Text text(1, 0);
    STextCharacter& saved = *text.characters[0];
    saved.glyphTexture = &glyphs;
    saved.srcX = 16;
    saved.srcY = 8;
    saved.width = saved.height = 16;
    const std::string good = Save(save, text);
    // The four fields of the cell follow one another as words, srcX at 28 and height at 40, which
    // lets the loop address them as cell + 4 * field.
    const uint32_t cell = 20 + 8;  // the record block's end word and tag come first
    ASSERT_EQ(SaveStream::word(good, cell), 16u);

    // One field is replaced at a time in the cell 16, 8, 16, 16. In a 64 x 32 texture a width of
    // 48 just fits (16 + 48 = 64) and 49 does not; a height of 24 ends at 32, and a srcY of 17 at
    // 33. The values at the ends of an int would overflow if simply added to the position.
    struct {
        const char* name;
        bool withTexture;
        int field;  // srcX, srcY, width, height
        uint32_t value;
        int expected;
    } cases[] = {
        {"AsSaved", true, 0, 16, 1},
        {"ToTheTexturesRightEdge", true, 2, 48, 1},
        {"ToItsBottomEdge", true, 3, 24, 1},
        {"PastTheRightEdge", true, 2, 49, 0},
        {"PastTheBottomEdge", true, 1, 17, 0},
        {"WidthAtTheIntsEnd", true, 2, 0x7FFFFFFF, 0},
        {"HeightAtTheIntsStart", true, 3, 0x80000000, 0},
        {"LeftOfTheTexture", true, 0, 0xFFFFFFFF, 0},
        {"WithoutTextureTheLiveCell", false, 0, 16, 1},
        {"WithoutTextureAnotherCell", false, 2, 15, 0},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        SaveStream::setWord(bytes, cell + 4 * c.field, c.value);
        save.rewrite(bytes);
        Text live(1, 0);
        STextCharacter& record = *live.characters[0];
        // Without a texture there are no bounds to test, so the saved cell must equal the live
        // one: a width of 15 is refused although it is smaller.
        record.glyphTexture = c.withTexture ? &glyphs : nullptr;
        record.srcX = 16;
        record.srcY = 8;
        record.width = record.height = 16;
        // Marks the record as untouched: after a refused cell it must still be 5, so a refusal may
        // not leave this field loaded.
        record.typedAlpha = 5.0f;
        EXPECT_EQ(Load(save, live), c.expected) << c.name;
        EXPECT_FLOAT_EQ(record.typedAlpha, c.expected ? saved.typedAlpha : 5.0f) << c.name;
    }
}

}  // namespace
