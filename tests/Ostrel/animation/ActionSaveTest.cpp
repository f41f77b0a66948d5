#include <gtest/gtest.h>

#include "SaveStream.h"
#include "animation/Action.h"

using Ostrel::CAction;

namespace {

// Offsets relative to the block start of each tag (the field follows 4
// bytes later), for float, Vector3D and Vector4D records.
struct Layout {
    unsigned size;
    unsigned tags[10]; // actionTime, timer, src, dst, now, nowNoPower, tempo, active, power, timeScale
};
const Layout kFloat = {84, {4, 12, 20, 28, 36, 44, 52, 60, 68, 76}};
const Layout kVector3 = {116, {4, 12, 20, 36, 52, 68, 84, 92, 100, 108}};
const Layout kVector4 = {132, {4, 12, 20, 40, 60, 80, 100, 108, 116, 124}};

template <class T>
void fill(CAction<T>& a, T src, T dst)
{
    a.power = 0.5f;
    a.timeScale = 0.75f;
    a.setAction(src, dst, 400, 97);
    a.setTimer(100.0f);
    a.stamp = 1234;
}

float first(float v) { return v; }
float first(const Zelta::Vector3D& v) { return v.x; }
float first(const Zelta::Vector4D& v) { return v.x; }

template <class T>
void checkLayoutAndRoundTrip(const Layout& layout, T src, T dst, const char* name)
{
    SCOPED_TRACE(name);
    SaveStream s(name);
    CAction<T> a;
    fill(a, src, dst);
    s.beginWrite(100);
    EXPECT_EQ(a.serialize(s.stream), 1);
    EXPECT_EQ(s.stream.getFilePosition(), 100 + layout.size);
    const std::string b = s.bytes();
    ASSERT_EQ(b.size(), 100 + layout.size);
    EXPECT_EQ(SaveStream::word(b, 100), 100 + layout.size);
    for (unsigned t : layout.tags) EXPECT_EQ(SaveStream::word(b, 100 + t), 100 + t) << "tag at " << t;
    const unsigned* f = layout.tags;
    EXPECT_EQ(SaveStream::real(b, 100 + f[0] + 4), 400.0f);
    EXPECT_EQ(SaveStream::real(b, 100 + f[1] + 4), 100.0f);
    EXPECT_EQ(SaveStream::real(b, 100 + f[2] + 4), first(src));
    EXPECT_EQ(SaveStream::real(b, 100 + f[3] + 4), first(dst));
    EXPECT_EQ(SaveStream::real(b, 100 + f[4] + 4), first(a.now));
    EXPECT_EQ(SaveStream::real(b, 100 + f[5] + 4), first(a.nowNoPower));
    EXPECT_EQ(SaveStream::word(b, 100 + f[6] + 4), 97u);
    EXPECT_EQ(SaveStream::word(b, 100 + f[7] + 4), 1u);
    EXPECT_EQ(SaveStream::real(b, 100 + f[8] + 4), 0.5f);
    EXPECT_EQ(SaveStream::real(b, 100 + f[9] + 4), 0.75f);

    s.beginRead(100);
    CAction<T> r;
    EXPECT_EQ(r.deserialize(s.stream), 1);
    EXPECT_EQ(s.stream.getFilePosition(), 100 + layout.size);
    EXPECT_EQ(r.timer, 100.0f);
    EXPECT_EQ(r.tempo, 97);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(first(r.now), first(a.now));
    EXPECT_EQ(r.stamp, 0u); // the stamp is not stored
}

} // namespace

TEST(ActionSave, BlocksAtTheirDocumentedOffsetsAndRoundTrip)
{
    checkLayoutAndRoundTrip(kFloat, 2.0f, -6.0f, "float");
    checkLayoutAndRoundTrip(kVector3, Zelta::Vector3D(1, 2, 3), Zelta::Vector3D(-4, 5, 6), "vector3");
    checkLayoutAndRoundTrip(kVector4, Zelta::Vector4D(1, 2, 3, 4), Zelta::Vector4D(-4, 5, 6, 0), "vector4");
}

// The same bytes read off their start. Four bytes off, the first tag is not
// its own offset: nothing is read and the reader continues at the word it
// took for the end offset. Eight bytes off, every tag still holds its own
// offset (fields are read one place early), and the record fails where the
// block runs out.
TEST(ActionSave, ShiftedReadsFail)
{
    SaveStream s("action_shift");
    CAction<float> a;
    fill(a, 2.0f, -6.0f);
    s.beginWrite(100);
    a.serialize(s.stream);
    const std::string b = s.bytes();

    s.beginRead(104);
    CAction<float> r;
    r.timer = 7.0f;
    EXPECT_EQ(r.deserialize(s.stream), 0);
    EXPECT_EQ(s.stream.getFilePosition(), SaveStream::word(b, 104));
    EXPECT_EQ(r.timer, 7.0f);

    s.beginRead(108);
    EXPECT_EQ(r.deserialize(s.stream), 0);
}

// Damaged blocks: a cut-off block or a wrong tag fails and leaves the record
// as it was, and a curve index outside the tables is stored as 0.
TEST(ActionSave, DamagedBlocks)
{
    SaveStream s("action_damaged");
    CAction<float> a;
    fill(a, 2.0f, -6.0f);
    s.beginWrite();
    a.serialize(s.stream);
    std::string b = s.bytes();

    for (uint32_t tempo : {1000u, 161u, 0xFFFFFFF9u}) {
        std::string bad = b;
        SaveStream::setWord(bad, 56, tempo);
        s.rewrite(bad);
        s.beginRead(0);
        CAction<float> r;
        EXPECT_EQ(r.deserialize(s.stream), 1);
        EXPECT_EQ(r.tempo, 0) << tempo;
        r.setTimer(200.0f);
        EXPECT_FLOAT_EQ(r.now, 0.5f * (2.0f + (-8.0f) * 0.5f)); // linear, half way
    }

    std::string badTag = b;
    SaveStream::setWord(badTag, 52, 1);  // the curve's tag
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {{"a block ending inside dst", b.substr(0, 50)}, {"the curve's tag damaged", badTag}};
    for (const auto& c : damaged) {
        s.rewrite(c.bytes);
        s.beginRead(0);
        CAction<float> r;
        r.timer = 7.0f;
        EXPECT_EQ(r.deserialize(s.stream), 0) << c.what;
        EXPECT_EQ(r.timer, 7.0f) << c.what << ": not even the fields before the damage";
    }

    CAction<float> r;
    s.rewrite(std::string(2, '\0')); // not even the end offset
    s.beginRead(0);
    EXPECT_EQ(r.deserialize(s.stream), 0);
}
