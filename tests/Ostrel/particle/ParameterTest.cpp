// Particle definition files made at test time in both layouts, the version
// rules, the extra texture names, the cache by stored name, and the script
// table conversions both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "ScriptTestVM.h"
#include "particle/ParticleCache.h"

namespace {

using namespace Ostrel;

// Takes the record's raw memory as the file's bytes, so a smaller size gives the record cut short
// at that point. The size must not go past the end of the struct, since nothing here checks it.
std::string recordBytes(const SParticleParameter& p, size_t size = kParticleRecordSize)
{
    return std::string(reinterpret_cast<const char*>(&p), size);
}

// The length is written low byte first and is independent of how many bytes follow, so a test can
// write one that does not match its text: 257 becomes 01 01, and -2 becomes fe ff.
std::string nameEntry(int16_t length, const std::string& bytes)
{
    std::string out(2, '\0');
    out[0] = static_cast<char>(length & 0xff);
    out[1] = static_cast<char>((length >> 8) & 0xff);
    return out + bytes;
}

// All that is not named here is zero, the version and texture_count included, and the tests set
// only what they look at. The name is copied without a length check, so it must leave room for its
// NUL in the 100-byte array.
SParticleParameter namedRecord(const char* name)
{
    SParticleParameter p{};
    std::strcpy(p.particle_name, name);
    std::strcpy(p.texture_filename, "spark.png");
    return p;
}

// Walks the table in its own order and asks that each field start exactly where the one before it
// ended. One running offset therefore finds gaps, overlaps and fields out of order, and the set
// finds a path listed twice.
TEST(ParticleFields, CoverTheRecordOnceUpToTheReservedBytes)
{
    const auto& fields = particleFields();
    EXPECT_EQ(fields.size(), 501u);
    std::set<std::string> paths;
    uint32_t expected = 0;
    for (const auto& field : fields) {
        EXPECT_EQ(field.offset, expected) << field.path;
        expected = field.offset + field.size;
        EXPECT_TRUE(paths.insert(field.path).second) << "twice: " << field.path;
    }
    // The end of the last field. The bytes of the record after it have no entry in the table,
    // which is why the round trip test below compares this many bytes and not the whole struct.
    EXPECT_EQ(expected, 5508u);
    // A few paths whose spelling is part of the format.
    for (const char* path : {"polyline.shulink_tail_enable", "sprite.color.culc_mode", "occur.patturn",
                             "occur.endress_make_particle.delay.random_range", "move.regist.z.add_resist",
                             "move.box_range.touch_sound_files.front", "rotate.y.frame.random_range",
                             "sprite.size.start.random_range.y", "turn.angular_velocity.z.use_frame"})
        EXPECT_TRUE(paths.count(path)) << path;
}

// One file to write and what must be found after reading it. The stored and the expected values
// differ where the reader converts or drops something.
struct LayoutCase {
    const char* name;
    size_t size;  // bytes of the record written
    int32_t version;
    int32_t tempo;  // stored sprite.size.middle.tempo
    int32_t expectTempo;
    int32_t expectVersion;
    bool expectPolyline;  // the polyline fields survive
    // The record is written with 0 here, so a 1 shows that the reader raised it.
    int32_t expectTextureUseCount;
};

// Every row writes the same filled record and varies only the size, the version and the tempo.
// Tempo 3 is read as 5 and 22 as 30 in the old layout and in versions 2 and 3, while version 4
// keeps 3. Version 2 loses its polyline, though version 1 keeps it, so the rule is not a plain
// lower limit.
TEST(ParticleFile, LayoutsAndVersionRules)
{
    // In the first row the stored version 9 comes back as 0 and the tempo is still converted from
    // 3 to 5, so the old layout is treated as older than version 4 whatever the record said. In
    // the last row -1 keeps its tempo, which a signed comparison with 4 would not give.
    const LayoutCase cases[] = {
        // The old layout: whatever lies past the turn fields is not read.
        {"old layout", kParticleOldRecordSize, 9, 3, 5, 0, false, 1},
        {"version 2 drops the polyline", kParticleRecordSize, 2, 3, 5, 2, false, 1},
        {"version 3 keeps the polyline", kParticleRecordSize, 3, 22, 30, 3, true, 1},
        {"version 4 keeps the tempo", kParticleRecordSize, 4, 3, 3, 4, true, 1},
        {"unlisted tempo stays", kParticleRecordSize, 1, 7, 7, 1, true, 1},
        {"a negative version is large unsigned", kParticleRecordSize, -1, 3, 3, -1, true, 1},
    };
    for (const auto& c : cases) {
        SParticleParameter p = namedRecord("fx");
        p.version = c.version;
        p.sprite.size.middle_tempo = c.tempo;
        // A second tempo, far from the first, shows that the conversion reaches more than the
        // sprite fields. It also belongs to the last group that the old layout still holds.
        p.turn.angular_velocity.end.tempo = c.tempo;
        // The count includes the name inside the record, so 1 means that no name entries are
        // expected after it.
        p.texture_count = 1;
        p.texture_use_count = 0;
        std::strcpy(p.font.name, "Face");
        p.polyline = {8, 250.0f, 1, 1, 1};
        // A mark in the reserved bytes: it must survive or be cleared together with the polyline.
        p.reserved_word = 77;
        const std::string bytes = recordBytes(p, c.size);
        SParticleDefinition d;
        ASSERT_TRUE(parseParticleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d)) << c.name;
        EXPECT_EQ(d.parameter.version, c.expectVersion) << c.name;
        EXPECT_EQ(d.parameter.sprite.size.middle_tempo, c.expectTempo) << c.name;
        EXPECT_EQ(d.parameter.turn.angular_velocity.end.tempo, c.expectTempo) << c.name;
        EXPECT_EQ(d.parameter.polyline.num, c.expectPolyline ? 8 : 0) << c.name;
        EXPECT_EQ(d.parameter.polyline.sync_life_time, c.expectPolyline ? 1 : 0) << c.name;
        EXPECT_EQ(d.parameter.reserved_word, c.expectPolyline ? 77 : 0) << c.name;
        EXPECT_EQ(d.parameter.texture_use_count, c.expectTextureUseCount) << c.name;
        // The font name does not follow the polyline: version 2 keeps it, and only the old layout,
        // which ends before it, reads it as empty.
        EXPECT_EQ(particleText(d.parameter.font.name), c.size == kParticleOldRecordSize ? "" : "Face") << c.name;
        EXPECT_EQ(d.textures, std::vector<std::string>{"spark.png"}) << c.name;
    }
}

// A file must have exactly the old size or at least the full one. One byte more than the old
// layout is refused like one byte less, and is not read as an old record with something after it.
TEST(ParticleFile, ShortOrIncompleteFilesAreRefused)
{
    const SParticleParameter p = namedRecord("fx");
    for (size_t size : {size_t{0}, kParticleOldRecordSize - 1, kParticleOldRecordSize + 1, kParticleRecordSize - 1}) {
        // The cap keeps recordBytes inside the struct whatever size is added to the list.
        const std::string bytes = recordBytes(p, std::min(size, kParticleRecordSize));
        SParticleDefinition d;
        // A mark that must still be there afterwards: a refused file leaves the caller's textures
        // as they were.
        d.textures = {"kept"};
        std::string why;
        EXPECT_FALSE(parseParticleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d, &why)) << size;
        EXPECT_EQ(d.textures, std::vector<std::string>{"kept"});
        EXPECT_NE(why.find("it holds " + std::to_string(bytes.size()) + " bytes"), std::string::npos) << why;
    }
}

// A negative delay is a head start the first step catches up in full; one
// past ten minutes is taken as damage, as a trail time that is not a
// finite number is. Only the delays that start something
// count: the particles' own (the suspend time plus the delay, which in index
// order grows with each particle), and the children made per particle.
TEST(ParticleFile, HeadStartsPastTenMinutesAndEndlessTrailsAreRefusedAsDamage)
{
    // The edit is a plain function pointer, so the lambdas in the table cannot capture anything.
    // The text in why is only the start of the expected message.
    struct Case {
        const char* name;
        void (*edit)(SParticleParameter&);
        const char* why;  // empty: accepted
    };
    // The limit itself, 600000 ms, is accepted and one more is refused. The row with INT32_MIN
    // expects 2147483648 ms, which does not fit in 32 signed bits, so the sum has to be made in a
    // wider type.
    const Case cases[] = {
        {"the suspend time at the longest head start", [](SParticleParameter& p) { p.occur.suspend_time = -600000; },
         ""},
        {"one millisecond more", [](SParticleParameter& p) { p.occur.suspend_time = -600001; },
         "its particles would start 600001 ms before the system does; a head start of more than 600000 ms (ten "
         "minutes) is taken as damage"},
        {"the smallest suspend time", [](SParticleParameter& p) { p.occur.suspend_time = INT32_MIN; },
         "its particles would start 2147483648 ms before"},
        {"a wait of weeks costs nothing", [](SParticleParameter& p) { p.occur.suspend_time = INT32_MAX; }, ""},
        {"a delay in index order, times the count",
         [](SParticleParameter& p) {
             p.occur.use_delay = 1;
             // The last value is 0, so the delay adds up in index order: with the 152 particles
             // set below, 152 x 5000 gives 760000 ms.
             p.occur.delay = {-5000, 0, 0, 0};
         },
         "its particles would start 760000 ms before"},
        {"the same delay for every particle",
         [](SParticleParameter& p) {
             p.occur.use_delay = 1;
             // With the last value 1 the delay is not multiplied, and 5000 ms is far below the
             // limit.
             p.occur.delay = {-5000, 0, 0, 1};
         },
         ""},
        {"a positive delay offsets the suspend time",
         [](SParticleParameter& p) {
             p.occur.suspend_time = -600500;
             p.occur.use_delay = 1;
             // The first particle already has one delay added: -600500 + 500 is -600000, just at
             // the limit. Without that delay the file would be refused.
             p.occur.delay = {500, 0, 0, 0};
         },
         ""},
        {"a random delay reaching back past it",
         [](SParticleParameter& p) {
             p.occur.use_delay = 1;
             // The second value turns the random part on and the third is its range, so the
             // earliest possible start is 0 - 700000. The last value keeps it from being
             // multiplied by the count.
             p.occur.delay = {0, 1, -700000, 1};
         },
         "its particles would start 700000 ms before"},
        {"a delay that is not used",
         [](SParticleParameter& p) { p.occur.delay = {-900000, 0, 0, 1}; }, ""},
        {"the larger of a random count",
         [](SParticleParameter& p) {
             // The count is 1 or, at random, up to 200, and the larger one decides: 200 x 3001 is
             // 600200 ms, while a single particle would be only 3001 ms early.
             p.occur.particle_num = {1, 1, 200};
             p.occur.use_delay = 1;
             p.occur.delay = {-3001, 0, 0, 0};
         },
         "its particles would start 600200 ms before"},
        {"no particles start", [](SParticleParameter& p) {
             // This has to undo the 152 set before the edit. With no particle to start, even
             // 900000 ms is accepted.
             p.occur.particle_num.num = 0;
             p.occur.suspend_time = -900000;
         }, ""},
        {"a child made per particle",
         [](SParticleParameter& p) {
             // The first value says that the child is made and the third that it is made per
             // particle. The next two rows each clear one of them, and the same delay is then
             // accepted.
             p.occur.lost_time_make_particle = {1, "kid", 1, {-700000, 0, 0}, 0};
         },
         "its child \"kid\" would start 700000 ms before"},
        {"a child made for the system has no delay of its own",
         [](SParticleParameter& p) {
             p.occur.lost_time_make_particle = {1, "kid", 0, {-700000, 0, 0}, 0};
         },
         ""},
        {"a child that is not made",
         [](SParticleParameter& p) {
             p.occur.same_time_make_particle = {0, "kid", 1, {-700000, 0, 0}, 0};
         },
         ""},
        // A trail that is never trimmed grows by a point every frame.
        {"a trail time that is not a number", [](SParticleParameter& p) { p.polyline = {2, NAN, 0, 0, 0}; },
         "its trail time (polyline.time) is not a number: a trail of that time is never trimmed, and such a time "
         "is taken as damage"},
        {"an infinite trail time", [](SParticleParameter& p) { p.polyline = {2, INFINITY, 0, 0, 0}; },
         "its trail time (polyline.time) is infinite"},
        {"an infinite trail time back", [](SParticleParameter& p) { p.polyline = {2, -INFINITY, 0, 0, 0}; },
         "its trail time (polyline.time) is infinite"},
        {"a long trail time", [](SParticleParameter& p) { p.polyline = {2, 1.0e30f, 0, 0, 0}; }, ""},
        {"no trail", [](SParticleParameter& p) { p.polyline = {0, NAN, 0, 0, 0}; }, ""},
    };
    for (const auto& c : cases) {
        SParticleParameter p = namedRecord("fx");
        // Version 1 keeps the polyline fields, as the layout test shows. Version 2 would drop
        // them, and with them the trail times that the last rows are about.
        p.version = 1;
        // Set before the edit, so that a row can replace it.
        p.occur.particle_num.num = 152;
        c.edit(p);
        const std::string bytes = recordBytes(p);
        SParticleDefinition d;
        std::string why;
        const bool read = parseParticleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d, &why);
        EXPECT_EQ(read, *c.why == '\0') << c.name;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. An empty text matches any message, so for accepted rows the check above is
        // the one that counts.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.name << ": " << why;
        // A refused file must leave the definition at its zero values and not half filled.
        EXPECT_EQ(d.parameter.occur.suspend_time, read ? p.occur.suspend_time : 0) << c.name;
    }
}

// The names follow the record one after another, each behind its length. Damage in this tail only
// ends the list: the file is still accepted, with the names read up to that point.
TEST(ParticleFile, ExtraTextureNames)
{
    struct Case {
        const char* name;
        // The total number of textures, with the one inside the record counted as the first: 3
        // allows two entries after it, and 0 still gives "spark.png".
        int32_t count;
        std::string tail;
        std::vector<std::string> expect;
    };
    const std::string full(256, 'n');
    // 256 is the longest length taken, and 257 is refused though all its bytes are there. In the
    // row cut at the end the second entry claims 9 bytes but only 5 are left, so it is dropped
    // whole and not shortened to "short".
    const Case cases[] = {
        {"a bad length ends the list", 3, nameEntry(3, "two") + nameEntry(0, ""), {"spark.png", "two"}},
        {"name up to its NUL", 2, nameEntry(8, std::string("abc\0\0\0\0\0", 8)), {"spark.png", "abc"}},
        {"256 bytes without NUL", 2, nameEntry(256, full), {"spark.png", full}},
        {"length above 256", 2, nameEntry(257, full + "x"), {"spark.png"}},
        {"negative length", 2, nameEntry(-2, "ab"), {"spark.png"}},
        {"cut at the file's end", 3, nameEntry(4, "one!") + nameEntry(9, "short"), {"spark.png", "one!"}},
        {"count limits the names", 2, nameEntry(1, "a") + nameEntry(1, "b"), {"spark.png", "a"}},
        {"count 0 reads none", 0, nameEntry(1, "a"), {"spark.png"}},
    };
    for (const auto& c : cases) {
        SParticleParameter p = namedRecord("fx");
        p.version = 5;
        p.texture_count = c.count;
        const std::string bytes = recordBytes(p) + c.tail;
        SParticleDefinition d;
        ASSERT_TRUE(parseParticleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d)) << c.name;
        EXPECT_EQ(d.textures, c.expect) << c.name;
    }
}

TEST(ParticleFile, FullNameArrayIsReadWithinItsBounds)
{
    SParticleParameter p{};
    // Fills the array to its last byte and leaves no NUL, so only the array's size can stop the
    // read at 100.
    std::memset(p.particle_name, 'q', sizeof p.particle_name);
    p.texture_filename[0] = 'x';  // the next field would run on into the name
    EXPECT_EQ(particleText(p.particle_name), std::string(100, 'q'));
}

// Loose files in a scratch folder made the working directory: the program
// reads them through its plain file path when no package is mounted.
class ParticleCacheTest : public OstrelTest::AppFixture {
protected:
    // The caches outlive a single test, so they are emptied before and after each. The old working
    // directory has to be noted before it is changed, and mkdtemp writes the final name into the
    // pattern, which must therefore be a writable array.
    void SetUp() override
    {
        AppFixture::SetUp();
        clearParticleCaches();
        m_old = std::filesystem::current_path();
        char pattern[] = "/tmp/particle-cache-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        std::filesystem::create_directories(m_dir / "media/particle");
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        clearParticleCaches();
        // Leaves the scratch folder before deleting it, so the process never stands in a folder
        // that is gone.
        std::filesystem::current_path(m_old);
        std::filesystem::remove_all(m_dir);
        AppFixture::TearDown();
    }
    // The file's name and the name stored in the record are separate, which lets a test make them
    // differ. The temporary stream closes at the end of the statement, so the file is complete on
    // return. No name entries are written after the record.
    void put(const std::string& name, const SParticleParameter& p)
    {
        std::ofstream(m_dir / ("media/particle/" + name + ".particle"), std::ios::binary) << recordBytes(p);
    }
    void removeAll() { std::filesystem::remove_all(m_dir / "media"); }

private:
    std::filesystem::path m_old, m_dir;
};

// The find hands out a reference that can be written through. The test spoils the record that way
// and expects the next find of the empty name to show none of it.
TEST_F(ParticleCacheTest, EmptyNameGivesAFreshZeroRecord)
{
    SParticleDefinition& first = findParticleParameter("");
    first.parameter.occur.count = 9;
    first.textures.push_back("dirt");
    const SParticleDefinition& second = findParticleParameter("");
    EXPECT_EQ(second.parameter.occur.count, 0);
    EXPECT_TRUE(second.textures.empty());
}

// A failed read gives a zero record but leaves no entry, as the empty name list shows. An entry
// for "late" would hide the file that is written afterwards.
TEST_F(ParticleCacheTest, MissingFileIsTriedAgainLater)
{
    EXPECT_EQ(findParticleParameter("late").parameter.is_use_particle, 0);
    std::vector<std::string> names;
    getParticleNameList("", names);
    EXPECT_TRUE(names.empty());
    SParticleParameter p = namedRecord("late");
    p.is_use_particle = 1;
    put("late", p);
    EXPECT_EQ(findParticleParameter("late").parameter.is_use_particle, 1);
}

TEST_F(ParticleCacheTest, FiledUnderTheStoredName)
{
    SParticleParameter p = namedRecord("B");
    p.occur.count = 4;
    p.version = 3;
    // Version 3 converts tempos, so the 30 found below shows that the record was converted before
    // it went into the cache.
    p.sprite.color.end_tempo = 22;
    put("A", p);
    // A file under a name other than the one it holds is said once, with
    // both names.
    testing::internal::CaptureStderr();
    EXPECT_EQ(findParticleParameter("A").parameter.occur.count, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere_Trial: the particle definition \"media/particle/A.particle\" holds the definition named "
              "\"B\": it is found by that name, and \"A\" is an empty definition\n");
    std::vector<std::string> names;
    getParticleNameList("", names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    removeAll();  // B must come from the cache
    const SParticleDefinition& b = findParticleParameter("B");
    EXPECT_EQ(b.parameter.occur.count, 4);
    EXPECT_EQ(b.parameter.sprite.color.end_tempo, 30);
    EXPECT_EQ(b.textures, std::vector<std::string>{"spark.png"});
    // A stays the zero entry without the file being read again, or said.
    testing::internal::CaptureStderr();
    EXPECT_EQ(findParticleParameter("A").parameter.occur.count, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // "B" as the first argument matches nothing, even though an entry of that name exists. The two
    // names from the earlier call are gone too, so the call replaces the list and does not add to
    // it.
    getParticleNameList("B", names);
    EXPECT_TRUE(names.empty());
    // This list comes from the files, not from the cache: the folder was removed, while both
    // entries can still be found.
    getParticleFileList(names);
    EXPECT_TRUE(names.empty());
}

// The script machine and SquirrelContext share one root table: a slot set through one is visible
// to a script run by the other, and the tests use this in both directions.
class ParticleTableTest : public testing::Test {
protected:
    OstrelTest::ScriptVM vm;
};

TEST_F(ParticleTableTest, RoundTripKeepsEveryField)
{
    SParticleDefinition d;
    // Distinct values in every field, by the field table.
    int n = 1;
    // The number goes up for text fields as well, so a value depends only on the field's place in
    // the table. A field that is swapped, skipped or read with the wrong kind shows up in the
    // comparison.
    for (const auto& field : particleFields()) {
        uint8_t* at = reinterpret_cast<uint8_t*>(&d.parameter) + field.offset;
        if (field.kind == ParticleFieldKind::Int) {
            // Gives both signs and never 0: the 142nd field would get -6 and the 143rd 1. A field
            // that was not carried over, and so stayed 0, cannot pass unnoticed.
            const int32_t v = n * 7 - 1000;
            std::memcpy(at, &v, 4);
        } else if (field.kind == ParticleFieldKind::Float) {
            // Multiples of a quarter of this size are exact in a float, so the bytes can be
            // compared without a tolerance.
            const float v = n * 0.25f;
            std::memcpy(at, &v, 4);
        } else {
            std::string text = "t" + std::to_string(n);
            if (field.size == 100) text = std::string(99, 'z');  // the longest text that fits
            // Copies no NUL. The text is ended by the zeros the record starts with, which is why
            // 99 characters is the most a 100-byte field can take.
            std::memcpy(at, text.data(), text.size());
        }
        ++n;
    }
    // The empty name in the middle must keep its place, or "third.png" would move up to index 1.
    d.textures = {"first.png", "", "third.png"};
    SquirrelObject table = Squirrel::makeParticleParameterTable(d);
    SParticleDefinition back;
    ASSERT_EQ(Squirrel::readParticleParameterTable(table, back), 0);
    EXPECT_EQ(std::memcmp(&back.parameter, &d.parameter, 5508), 0);
    EXPECT_EQ(back.textures, d.textures);
    int countIndex = 0;
    while (particleFields()[countIndex].path != "occur.count") ++countIndex;
    SquirrelContext::GetRootTable().SetSlotObject("t", table);
    // The lookup goes through the nested tables by the parts of each path. The first number
    // expected is worked out from the place of occur.count in the table, where index 0 was filled
    // with n = 1.
    EXPECT_EQ(vm.Run("print(t.occur.count + \" \" + t.occur.endress_make_particle.particle_name.len() + \" \" +"
                     " t.texture_filename_list[2])"),
              std::to_string((countIndex + 1) * 7 - 1000) + " 99 third.png");
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and true gives 1. The texture
// list may be a table with keys instead of an array.
TEST_F(ParticleTableTest, ReadingConvertsOrKeepsValues)
{
    ASSERT_EQ(vm.Run("::t <- { sprite = 5, occur = { count = 2.9, patturn = -2.9, use_delay = true,"
                     " suspend_time = \"x\", particle_num = { num = 3 } },"
                     " move = { gravity = { factor = 4, acceleration = \"no\" } },"
                     " particle_name = \"" + std::string(100, 'a') + "\", texture_filename = \"" +
                     std::string(255, 'b') + "\", texture_filename_list = { a = \"one\" } }"),
              "");
    SParticleDefinition d;
    // The values set from here on differ from zero, so that a field that was kept can be told from
    // one that was cleared.
    d.parameter.sprite.blend_mode = 6;
    d.parameter.occur.delay.time = 40;
    std::strcpy(d.parameter.particle_name, "old");
    d.textures = {"a", "b"};
    ASSERT_EQ(Squirrel::readParticleParameterTable(SquirrelContext::GetRootTable().GetSlotValue("t"), d), 0);
    EXPECT_EQ(d.parameter.sprite.blend_mode, 6);  // "sprite" is not a table
    EXPECT_EQ(d.parameter.occur.count, 2);
    EXPECT_EQ(d.parameter.occur.patturn, -2);
    EXPECT_EQ(d.parameter.occur.use_delay, 1);
    EXPECT_EQ(d.parameter.occur.suspend_time, 0);
    EXPECT_EQ(d.parameter.occur.delay.time, 40);  // missing key
    EXPECT_EQ(d.parameter.occur.particle_num.num, 3);
    EXPECT_EQ(d.parameter.move.gravity.factor, 4.0f);
    EXPECT_EQ(d.parameter.move.gravity.acceleration, 0.0f);
    // A text that is too long is neither shortened nor ignored: it empties the field, and "old" is
    // gone.
    EXPECT_EQ(particleText(d.parameter.particle_name), "");  // 100 bytes do not fit
    EXPECT_EQ(particleText(d.parameter.texture_filename), std::string(255, 'b'));
    EXPECT_EQ(d.textures, std::vector<std::string>{"one"});

    // Not a table: -1 and nothing changes; no list: the list empties.
    EXPECT_EQ(Squirrel::readParticleParameterTable(SquirrelObject(), d), -1);
    EXPECT_EQ(d.textures, std::vector<std::string>{"one"});
    ASSERT_EQ(vm.Run("::u <- { texture_filename = \"kept\" }"), "");
    EXPECT_EQ(Squirrel::readParticleParameterTable(SquirrelContext::GetRootTable().GetSlotValue("u"), d), 0);
    // The list differs from the other keys here: without occur.delay the time stayed 40, but
    // without a texture list the old names are removed.
    EXPECT_TRUE(d.textures.empty());
}

}  // namespace
