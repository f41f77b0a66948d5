// The smoke's state block: a round trip that carries on frame for frame,
// layer counts that grow and shrink, an empty store, and damaged blocks
// (huge counts, layers placed outside the store, broken tags, a cut stream)
// refused or contained without harm.

#include <cstring>
#include <string>

#include "SaveStream.h"
#include "SmokeFixture.h"
#include "app/File.h"
#include "support/FileSizeLimit.h"
#include "support/TransferCalls.h"

namespace {

using Ostrel::Squirrel::SQSmoke;

// A task object holding the stream, as the script file class does.
class StreamObject : public Ostrel::Squirrel::SQObject, public Ostrel::IStreamHolder {
public:
    StreamObject(const std::string& name, Ostrel::CFile& stream) : SQObject(name), m_stream(stream) {}
    Ostrel::CFile* getStream() override { return &m_stream; }

private:
    Ostrel::CFile& m_stream;
};

// Offsets in a stream that starts with the base block: the smoke block's
// point count, first record, layer count and first layer block.
constexpr size_t kRandomBytes = 8 + 624 * 4;
constexpr size_t kPointCountAt = 4 + 4 + 8 + 4 + kRandomBytes + 4;
constexpr size_t kFirstPointAt = kPointCountAt + 4;
constexpr size_t kLayerCountAt = kFirstPointAt + 65536 * 72 + 4;
constexpr size_t kFirstLayerAt = kLayerCountAt + 4;

class SmokeSave : public OstrelTest::SmokeFixture {
protected:
    void SetUp() override
    {
        SmokeFixture::SetUp();
        holder = new StreamObject("save", save.stream);
    }
    void TearDown() override
    {
        host.reset();
        delete holder;
        SmokeFixture::TearDown();
    }

    // Smokes made by one script, each created with its layers.
    void Make(const std::string& layers, const std::string& copyLayers)
    {
        ASSERT_EQ("", Run("::a <- SQSmoke(\"a\")\na.create(\"smoke.png\")\n" + layers +
                          "::b <- SQSmoke(\"b\")\nb.create(\"smoke.png\")\n" + copyLayers));
        a = Smoke("a");
        b = Smoke("b");
    }
    std::string Saved()
    {
        save.beginWrite();
        EXPECT_EQ(a->serialize("save"), 1);
        return save.bytes();
    }
    int Restore(const std::string& bytes)
    {
        save.rewrite(bytes);
        save.beginRead(0);
        return b->deserialize("save");
    }
    static bool SamePoints(const SQSmoke& x, const SQSmoke& y)
    {
        return x.points().size() == y.points().size() &&
               std::memcmp(x.points().data(), y.points().data(), x.points().size() * sizeof(SQSmoke::RibbonPoint)) ==
                   0;
    }

    SaveStream save{"smoke_save"};
    StreamObject* holder = nullptr;
    SQSmoke* a = nullptr;
    SQSmoke* b = nullptr;
};

TEST_F(SmokeSave, RoundTripCarriesOnFrameForFrame)
{
    const std::string twoLayers = "a.addLayer({length = 300.0, wind = 2.0, alpha_tempo = 5, tail_alpha_tempo = 20})\n"
                                  "a.addLayer({width = 80.0, alpha_tempo = -3, color = {r = 0.5, g = 0.2, b = 0.1}})\n"
                                  "a.fade(0.5, 0, 0)\n";
    struct Case {
        const char* name;
        std::string copyLayers;
    };
    for (const Case& c : {Case{"more layers than the copy", ""},
                          Case{"fewer layers than the copy", "for (local i = 0; i < 3; ++i) b.addLayer({})\n"}}) {
        Make(twoLayers, c.copyLayers);
        for (int i = 0; i < 10; ++i) Frame(*a);
        ASSERT_EQ(Restore(Saved()), 1) << c.name;
        ASSERT_EQ(b->layers().size(), 2u) << c.name;
        EXPECT_TRUE(SamePoints(*a, *b)) << c.name;
        EXPECT_EQ(b->pointCount(), a->pointCount());
        for (size_t i = 0; i < 2; ++i) {
            const SQSmoke::Layer& x = a->layers()[i];
            const SQSmoke::Layer& y = b->layers()[i];
            EXPECT_EQ(y.alphaCurve, SQSmoke::makeAlphaCurve(x.alpha_tempo)) << "curves rebuilt from the kinds";
            EXPECT_EQ(y.tailAlphaCurve, SQSmoke::makeTailAlphaCurve(x.tail_alpha_tempo));
            EXPECT_EQ(y.phase, x.phase);
            EXPECT_EQ(y.scroll, x.scroll);
            EXPECT_EQ(y.pinch.dst, x.pinch.dst);
            EXPECT_EQ(y.width_noise.value.timer, x.width_noise.value.timer);
            EXPECT_EQ(y.color.now.y, x.color.now.y);
        }
        EXPECT_EQ(b->getFade(), 1.0f) << "the smoke's own fade is not restored";

        // Both carry on alike: same legs, same generator, same points.
        Frame(*a);
        Frame(*b);
        EXPECT_TRUE(SamePoints(*a, *b)) << c.name;
        EXPECT_EQ(a->random().GetInt32(), b->random().GetInt32());
    }
}

TEST_F(SmokeSave, ASmokeWithoutCreateSavesAnEmptyStore)
{
    ASSERT_EQ("", Run("::a <- SQSmoke(\"a\")\na.addLayer({})\n::b <- SQSmoke(\"b\")\nb.create(\"smoke.png\")\n"
                      "b.addLayer({})\n"));
    a = Smoke("a");
    b = Smoke("b");
    Frame(*b);
    const std::string bytes = Saved();
    EXPECT_EQ(SaveStream::word(bytes, kPointCountAt), 0u);
    EXPECT_EQ(SaveStream::word(bytes, kPointCountAt + 4), kPointCountAt + 4) << "the tag of the layer count follows";
    ASSERT_EQ(Restore(bytes), 1);
    EXPECT_TRUE(b->points().empty());
    b->prepareDraw();
    EXPECT_TRUE(sprite.quads.empty());
}

TEST_F(SmokeSave, DamagedBlocksAreRefusedOrContained)
{
    Make("a.addLayer({length = 100.0})\n", "b.addLayer({length = 50.0})\n");
    Frame(*a);
    Frame(*b);
    const std::string good = Saved();
    ASSERT_EQ(SaveStream::word(good, kPointCountAt - 4), kPointCountAt - 4) << "the point count's tag";
    ASSERT_EQ(SaveStream::word(good, kLayerCountAt - 4), kLayerCountAt - 4) << "the layer count's tag";

    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int result;
    };
    const Case cases[] = {
        {"huge point count", kPointCountAt, 0x7FFFFFFFu, 0},
        {"one point more than a store holds", kPointCountAt, 65537u, 0},
        {"huge layer count", kLayerCountAt, 0xFFFFFFFFu, 0},
        {"layer count beyond the block", kLayerCountAt, 4000u, 0},
        {"broken first tag", 8, 12345u, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        SaveStream::setWord(bytes, c.at, c.value);
        EXPECT_EQ(Restore(bytes), c.result) << c.name;
        EXPECT_EQ(b->layers().size(), 1u) << c.name;
        EXPECT_EQ(b->layers()[0].length.now, 50.0f) << c.name << ": the layers are kept";
        EXPECT_EQ(b->points().size(), 65536u) << c.name;
        b->updateTransform();
        b->prepareDraw();
    }

    // Layers placed outside the store are clamped into it; drawing before
    // the next update reads only stored points.
    struct Span {
        uint32_t first, count;
        int32_t keptFirst;
        uint32_t keptCount;
    };
    for (const Span& s : {Span{70000u, 5000u, 0, 0u}, Span{65000u, 5000u, 65000, 536u}, Span{0x80000000u, 2u, 0, 0u},
                          Span{10u, 0xFFFFFFFFu, 10, 65526u}}) {
        std::string bytes = good;
        SaveStream::setWord(bytes, kFirstLayerAt + 8, s.first);
        SaveStream::setWord(bytes, kFirstLayerAt + 16, s.count);
        EXPECT_EQ(Restore(bytes), 1);
        EXPECT_EQ(b->layers()[0].first, s.keptFirst) << s.first;
        EXPECT_EQ(b->layers()[0].count, s.keptCount) << s.first;
        b->updateTransform();
        b->prepareDraw();
        EXPECT_EQ(sprite.quads.size(), s.keptCount ? s.keptCount - 1 : 0u);
    }

    // A stream cut in the middle of the points: refused, nothing read past.
    EXPECT_EQ(Restore(good.substr(0, kFirstPointAt + 1000)), 0);
    EXPECT_EQ(Restore(good.substr(0, 10)), 0);
}

// A smoke's save is 4.7 MB of fields of 4 and 68 bytes: its save and its
// load ask the system to read or write once a block of 64 KiB, not once a
// field.
TEST_F(SmokeSave, ASaveAndALoadAskTheSystemOnceABlock)
{
    Make("a.addLayer({length = 100.0})\n", "b.addLayer({})\n");
    for (int i = 0; i < 10; ++i) Frame(*a);
    struct Calls {
        uint64_t reads, writes;
    };
    const auto around = [](const auto& act) {
        const ZeltaTest::TransferCalls before = ZeltaTest::CountTransferCalls();
        act();
        const ZeltaTest::TransferCalls after = ZeltaTest::CountTransferCalls();
        return Calls{after.reads - before.reads, after.writes - before.writes};
    };
    save.beginWrite();
    ASSERT_GT(ZeltaTest::CountTransferCalls().reads, 0u) << "the system counts no calls";
    const Calls saving = around([&] { EXPECT_EQ(a->serialize("save"), 1); });
    const uint32_t size = save.stream.getFilePosition();
    const std::string saved = save.bytes();
    ASSERT_EQ(saved.size(), size);
    save.beginRead(0);
    const Calls loading = around([&] { EXPECT_EQ(b->deserialize("save"), 1); });
    EXPECT_TRUE(SamePoints(*a, *b));
    EXPECT_EQ(save.stream.getFilePosition(), size) << "the load stops where the save ended";

    const uint64_t blocks = size / 65536 + 1;
    EXPECT_GT(blocks, 70u);
    // A few more where a block end is patched far back.
    EXPECT_LE(saving.writes, blocks + 8) << size << " bytes saved";
    EXPECT_LE(loading.reads, blocks + 8) << size << " bytes loaded";
}

// Under a file size limit the save fails where it did: the write that would
// pass it is refused as the save writes it, the save answers 0, and the
// path keeps the old file.
TEST_F(SmokeSave, ASaveCutByTheFileSizeLimitLeavesTheOldFile)
{
    Make("a.addLayer({})\n", "b.addLayer({})\n");
    Frame(*a);
    save.rewrite("old save");
    {
        ZeltaTest::FileSizeLimit limit(1 << 20);
        save.beginWrite();
        EXPECT_EQ(a->serialize("save"), 0);
        EXPECT_EQ(save.stream.close(), -1);
    }
    EXPECT_EQ(ZeltaTest::ReadWholeFile(save.path), "old save");
    // With room, the same save lands whole.
    const std::string whole = Saved();
    ASSERT_EQ(Restore(whole), 1);
    EXPECT_TRUE(SamePoints(*a, *b));
}

}  // namespace
