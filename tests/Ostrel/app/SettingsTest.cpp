// Text encoding, the settings parser, the system configuration record and
// the null devices.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "app/File.h"
#include "app/IniLoader.h"
#include "app/NullDevices.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "app/TextEncoding.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::WideString;

// A failed decoding is recorded against the running test, but the text decoded so far is still
// returned: ASSERT_TRUE cannot be used in a function that returns a value.
WideString wide(const std::string& utf8)
{
    WideString out;
    EXPECT_TRUE(Ostrel::utf8ToWide(utf8, out));
    return out;
}

// A malformed byte fails the call but keeps the text before it, so "ab\x80z" leaves "ab". A
// leading byte order mark is dropped, a four-byte sequence becomes the single character U+FF1F,
// and a sequence cut off by the end of the input adds nothing and still succeeds.
TEST(TextEncodingTest, Utf8DecodingTable)
{
    struct Case {
        std::string in;
        bool ok;
        WideString out;
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // unsplit, "\xBFA" would be one escape. The row with a NUL gives its length, or the string
    // would end at "a".
    const std::vector<Case> cases = {
        {"abc", true, u"abc"},
        {"", true, u""},
        {"\xEF\xBB\xBF" "A", true, u"A"},
        {"\xEF\xBB\xBF", true, u""},
        {"ab\x80z", false, u"ab"},
        {"\xF0\x9F\x98\x80", true, u"\uFF1F"},
        {"\xC3\xA9", true, u"\u00E9"},
        {"\xE3\x81\x82", true, u"\u3042"},
        {"x\xFE", false, u"x"},
        {std::string("a\0b", 3), true, WideString(u"a\0b", 3)},
        {"\xE3\x81", true, u""},  // cut short: nothing read beyond the input
    };
    for (const Case& c : cases) {
        // Starting from junk shows that the call replaces the output, on failure as on success.
        WideString out = u"junk";
        EXPECT_EQ(Ostrel::utf8ToWide(c.in, out), c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(TextEncodingTest, EncodingRoundTripsThroughBothCodePages)
{
    std::string out;
    Ostrel::wideToUtf8(u"\u00E9\u3042", out);
    EXPECT_EQ(out, "\xC3\xA9\xE3\x81\x82");
    // A character outside the basic plane: six bytes, and back to the pair.
    const WideString pair = u"\U0001F600";
    Ostrel::wideToUtf8(pair, out);
    // Each half of the surrogate pair is written as its own three-byte sequence, where standard
    // UTF-8 would use four bytes for the character. Reading the six bytes restores the pair, while
    // the four-byte form would not come back.
    EXPECT_EQ(out.size(), 6u);
    WideString back;
    EXPECT_TRUE(Ostrel::utf8ToWide(out, back));
    EXPECT_EQ(back, pair);

    // Code page 932 stops at a NUL byte; 65001 goes on.
    const std::string sjis = std::string("\x82\xA0" "A\0B", 5);  // "あA", NUL, "B"
    WideString text;
    // Of the five bytes, 82 A0 gives あ and 41 gives A; the NUL then ends the text, so B is missing
    // and the result is still 0.
    EXPECT_EQ(Ostrel::multiByteToWide(932, sjis, text), 0);
    EXPECT_EQ(text, u"\u3042A");
    std::string narrow;
    EXPECT_EQ(Ostrel::wideToMultiByte(932, u"\u3042A", narrow), 0);
    EXPECT_EQ(narrow, "\x82\xA0" "A");
    EXPECT_EQ(Ostrel::multiByteToWide(65001, std::string("A\0B", 3), text), 0);
    EXPECT_EQ(text.size(), 3u);
    // With the NUL in front nothing is left to convert, which counts as success with an empty
    // text.
    EXPECT_EQ(Ostrel::multiByteToWide(932, std::string("\0A", 2), text), 0);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(Ostrel::multiByteToWide(12345, "A", text), -1);  // no such code page
    // Under 65001 a malformed byte is an error, unlike under 932, where a substitute takes its
    // place.
    EXPECT_EQ(Ostrel::multiByteToWide(65001, "\x80", text), -1);

    // What 932 has no character for becomes its default character, and the
    // rest of the text stays, both ways.
    EXPECT_EQ(Ostrel::multiByteToWide(932, "A\x82\x20" "B\x82\xA0\x82", text), 0);
    // 82 20 is a pair without a character and becomes one U+30FB, after which B is read as usual.
    // 82 A0 is あ, and the lead byte left alone at the end becomes another U+30FB.
    EXPECT_EQ(text, u"A\u30FBB\u3042\u30FB");
    EXPECT_EQ(Ostrel::wideToMultiByte(932, u"A\u00E9\u3042", narrow), 0);
    // é has no place in 932 and becomes "?", while あ after it keeps its two bytes.
    EXPECT_EQ(narrow, "A?\x82\xA0");
}

// One settings text per case, and what the program reads from it.
TEST(IniLoaderTest, SettingsRules)
{
    // result is what parse() returns: 0 for a text read to its end, -2 where it stops early. 1280
    // and "OstrelEngineStudio" are what the program falls back on, so in most rows they mean that
    // the line set nothing.
    struct Case {
        const char* name;
        std::string text;
        int result;
        int width;
        std::string windowName;
    };
    // Quotes do not shield "=", "[" or "]". In WINDOW_NAME="a=b" the last "=" splits the line, so
    // the key is no longer WINDOW_NAME and the name keeps its default. In "Tom]s game" the bracket
    // ends a section name, so the SCREEN_WIDTH below it no longer belongs to [Init]. A quoted
    // value runs from its first quote to the one at the end of the line, which is why Hi" and
    // "more keeps its inner quotes.
    const std::vector<Case> cases = {
        {"number", "[Init]\nSCREEN_WIDTH=1280\n", 0, 1280, "OstrelEngineStudio"},
        {"quoted number is text", "[Init]\nSCREEN_WIDTH=\"1000\"\n", 0, 1280, "OstrelEngineStudio"},
        {"unquoted text is a number", "[Init]\nWINDOW_NAME=Game\n", 0, 1280, "OstrelEngineStudio"},
        {"space before = is part of the key", "[Init]\nSCREEN_WIDTH =800\n", 0, 1280, "OstrelEngineStudio"},
        {"space after = is skipped", "[Init]\nSCREEN_WIDTH= 800\n", 0, 800, "OstrelEngineStudio"},
        {"spaces in quotes stay", "[Init]\nWINDOW_NAME=\" My Game \"\n", 0, 1280, " My Game "},
        {"= in quotes splits at the last", "[Init]\nWINDOW_NAME=\"a=b\"\n", 0, 1280, "OstrelEngineStudio"},
        {"[ in quotes is dropped", "[Init]\nWINDOW_NAME=\"a[b\"\n", 0, 1280, "ab"},
        {"] in quotes ends a section name", "[Init]\nWINDOW_NAME=\"Tom]s game\"\nSCREEN_WIDTH=900\n", 0, 1280,
         "OstrelEngineStudio"},
        {"[ and ] in quotes leave a lone quote, which stops",
         "[Init]\nWINDOW_NAME=\"My Game [Demo]\"\nSCREEN_WIDTH=900\n", -2, 1280, "OstrelEngineStudio"},
        {"text after the closing quote ending in a quote stays", "[Init]\nWINDOW_NAME=\"Hi\" and \"more\"\n", 0, 1280,
         "Hi\" and \"more"},
        {"# in quotes stays", "[Init]\nWINDOW_NAME=\"No #1\"\n", 0, 1280, "No #1"},
        {"comment after a value", "[Init]\nSCREEN_WIDTH=900 # wide\n", 0, 900, "OstrelEngineStudio"},
        {"duplicate key stops", "[Init]\nSCREEN_WIDTH=900\nSCREEN_WIDTH=1000\nWINDOW_NAME=\"x\"\n", -2, 900,
         "OstrelEngineStudio"},
        {"last line without line feed is lost", "[Init]\nSCREEN_WIDTH=900", 0, 1280, "OstrelEngineStudio"},
        {"carriage returns and tabs vanish", "[Init]\r\n\tSCREEN_WIDTH=\t700\r\n", 0, 700, "OstrelEngineStudio"},
        {"unterminated quote stops", "[Init]\nWINDOW_NAME=\"open\nSCREEN_WIDTH=900\n", -2, 1280,
         "OstrelEngineStudio"},
        {"lone quote stops", "[Init]\nWINDOW_NAME=\"\nSCREEN_WIDTH=900\n", -2, 1280, "OstrelEngineStudio"},
        {"getInt reads only Init", "[App]\nSCREEN_WIDTH=900\n", 0, 1280, "OstrelEngineStudio"},
    };
    for (const Case& c : cases) {
        // A loader remembers the keys it has seen, and a repeated key stops the parse, so each
        // case needs its own.
        Ostrel::CIniLoader ini;
        EXPECT_EQ(ini.parse(wide(c.text)), c.result) << c.name;
        // The settings are read after a failed parse too: what came before the stop still counts,
        // as with the width of 900 ahead of its duplicate.
        const Ostrel::StartupSettings s = Ostrel::readStartupSettings(ini);
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.windowName, c.windowName) << c.name;
    }
}

// The settings file is read as UTF-8, else as code page 932, where a pair
// the page has no character for costs only that character.
TEST(IniLoaderTest, SettingsTextIsUtf8ElseCodePage932)
{
    struct Case {
        const char* name;
        std::string windowName;  // as the file holds it
        std::string read;        // UTF-8
    };
    // The first two rows hold the same two characters in different encodings and must read alike.
    // 93 cannot begin a UTF-8 sequence, so the second row falls to code page 932. In the third, 82
    // 20 turns into U+30FB, written here as E3 83 BB, and B survives.
    const Case cases[] = {
        {"UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"code page 932", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a pair 932 has no character for", "A\x82\x20" "B", "A\xE3\x83\xBB" "B"},
    };
    for (const Case& c : cases) {
        WideString text;
        ASSERT_TRUE(Ostrel::decodeSettingsText("[Init]\nWINDOW_NAME=\"" + c.windowName + "\"\nSCREEN_WIDTH=640\n", text))
            << c.name;
        Ostrel::CIniLoader ini;
        EXPECT_EQ(ini.parse(text), 0) << c.name;
        const Ostrel::StartupSettings s = Ostrel::readStartupSettings(ini);
        EXPECT_EQ(s.windowName, c.read) << c.name;
        // The width stands on the line after the name, so reading 640 shows that the odd bytes did
        // not swallow the closing quote or the line feed.
        EXPECT_EQ(s.width, 640) << c.name;
    }
}

TEST(IniLoaderTest, ProgramSettingsAndFontsInFileOrder)
{
    Ostrel::CIniLoader ini;
    ASSERT_EQ(ini.parse(wide("[Init]\nSOUND_TYPE=\"DirectSound\"\nCODE_PAGE=\"UTF-8\"\n"
                             "[App]\nSAVE_PATH=\"save/here\"\nVERSION=\"1.2\"\n"
                             "[Font]\nz=\"fonts/z.ttf\"\na=\"fonts/a.otf\"\nskip=\"\"\nnum=5\n")),
              0);
    const Ostrel::StartupSettings s = Ostrel::readStartupSettings(ini);
    EXPECT_EQ(s.soundType, 0);
    EXPECT_EQ(s.codePage, 932);  // only "UTF8" means UTF-8
    EXPECT_EQ(s.savePath, "save/here");
    EXPECT_EQ(s.version, "1.2");
    // The order is that of the file, z before a, not alphabetical. The empty value and the bare
    // number give no font file, though their keys are still counted below.
    EXPECT_EQ(s.fontFiles, (std::vector<std::string>{"fonts/z.ttf", "fonts/a.otf"}));
    EXPECT_EQ(ini.getFontCount(), 4);
    EXPECT_EQ(ini.getFontKey(0), "z");
    // Valid indexes run from 0 to 3 here; one step outside on either side gives an empty key
    // instead of failing.
    EXPECT_EQ(ini.getFontKey(-1), "");
    EXPECT_EQ(ini.getFontKey(4), "");

    struct Sound {
        const char* text;
        int type;
    };
    // Names are matched with their case, so "xaudio2" gives -1, the same as "Default", while
    // "XAudio2" gives 2.
    for (const Sound& c : {Sound{"Default", -1}, Sound{"CRIAdx2", 1}, Sound{"XAudio2", 2}, Sound{"xaudio2", -1}}) {
        Ostrel::CIniLoader one;
        one.parse(wide(std::string("[Init]\nSOUND_TYPE=\"") + c.text + "\"\nCODE_PAGE=\"UTF8\"\n"));
        EXPECT_EQ(Ostrel::readStartupSettings(one).soundType, c.type) << c.text;
        EXPECT_EQ(Ostrel::readStartupSettings(one).codePage, 65001);
    }
    Ostrel::CIniLoader none;
    none.parse(wide("[Init]\nSCREEN_WIDTH=1\n"));
    // A text without a [Font] section is no error; it has zero fonts.
    EXPECT_EQ(none.getFontCount(), 0);
    EXPECT_TRUE(Ostrel::readStartupSettings(none).fontFiles.empty());
}

// Once the program has asked for its settings, every line that sets
// nothing is named with its reason; a line a query takes, the fonts' free
// names among them, never is.
TEST(IniLoaderTest, LinesThatSetNothingAreNamed)
{
    // An entry of unread is built like "2: reason", or "2 (taken): reason" for a line that did set
    // something but lost characters on the way.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> unread;  // "line: reason"
    };
    // These two endings list the names the program asks for. They are part of the exact messages
    // compared below, so a new setting or section changes them as well.
    const std::string initKeys = "(it reads SCREEN_WIDTH, SCREEN_HEIGHT, WINDOW_NAME, SOUND_TYPE and CODE_PAGE)";
    const std::string sections = "(it reads [Init], [App] and [Font]; the case of letters counts)";
    const std::vector<Case> cases = {
        {"every setting taken",
         "[Init]\nSCREEN_WIDTH= 640\nSCREEN_HEIGHT=360\nWINDOW_NAME=\"Hello\"\nSOUND_TYPE=\"Default\"\n"
         "CODE_PAGE=\"UTF8\"\n[App]\nSAVE_PATH=\"file:///save\"\nVERSION=\"1.0\"\n"
         "[Font]\nmain font =\"fonts/a.ttf\"\nempty=\"\"\n# a comment\n\n",
         {}},
        {"a misspelt name", "[Init]\nSCREEN_WITDH=640\n",
         {"2: the game reads no setting \"SCREEN_WITDH\" in [Init] " + initKeys}},
        {"a section in lower case", "[init]\nSCREEN_WIDTH=640\nCODE_PAGE=\"UTF8\"\n[App]\nVERSION=\"1\"\n",
         {"1: the game reads no section [init] " + sections, "2: it is in [init], a section the game does not read",
          "3: it is in [init], a section the game does not read"}},
        {"an empty section of no use", "[Fonts]\n[Init]\nSCREEN_WIDTH=640\n",
         {"1: the game reads no section [Fonts] " + sections}},
        {"a number in quotes", "[Init]\nSCREEN_WIDTH=\"640\"\n",
         {"2: SCREEN_WIDTH takes a number, written without quotes"}},
        {"a text without quotes", "[App]\nSAVE_PATH=file:///save\n", {"2: SAVE_PATH takes a text, written in quotes"}},
        {"a font without quotes", "[Font]\nmain=fonts/a.ttf\n", {"2: main takes a text, written in quotes"}},
        {"a number under another section", "[App]\nSCREEN_WIDTH=900\n",
         {"2: the game reads no setting \"SCREEN_WIDTH\" in [App] (it reads SAVE_PATH and VERSION)"}},
        {"spaces around =", "[Init]\nSCREEN_WIDTH = 640\n",
         {"2: the spaces around \"=\" are part of its name, \"SCREEN_WIDTH \", which no setting has"}},
        {"spaces before a quote", "[Init]\nWINDOW_NAME= \"Hello\"\n",
         {"2: the spaces after \"=\" are part of its value, which then is a number, not a text"}},
        // "[", "]" and "=" act inside quotes as outside: the line is named
        // once, with what they did there, whether it set something or not.
        {"a bracketed word in a quoted value", "[Init]\nWINDOW_NAME=\"My Game [Demo]\"\nSCREEN_WIDTH=900\n",
         {"2: the \"[\" inside its quotes is dropped, and the \"]\" inside its quotes ends a section name, "
          "[\"My Game Demo]; what is left of its value, \", does not end in a quote, so nothing after it is read"}},
        {"a closing bracket in a quoted value", "[Init]\nWINDOW_NAME=\"Tom]s game\"\nSCREEN_WIDTH=900\n",
         {"2: the \"]\" inside its quotes ends a section name, [\"Tom]; the game reads no section [\"Tom] " + sections,
          "3: it is in [\"Tom], a section the game does not read"}},
        {"an = in a quoted value", "[Init]\nWINDOW_NAME=\"a=b\"\n",
         {"2: the \"=\" inside its quotes ends the setting's name there, so it is named \"a; the game reads no "
          "setting \"\"a\" in [Init] " + initKeys}},
        // Each "=" names the setting anew: said once, with the name the last
        // one left (none between two).
        {"two = in a row in a quoted value", "[Init]\nWINDOW_NAME=\"a==b\"\n",
         {"2: the 2 \"=\" inside its quotes each end the setting's name there, so it has no name"}},
        {"two = apart in a quoted value", "[Init]\nWINDOW_NAME=\"a=b=c\"\n",
         {"2: the 2 \"=\" inside its quotes each end the setting's name there, so it is named b; the game reads "
          "no setting \"b\" in [Init] " + initKeys}},
        {"an = in quotes after a bracket", "[Init]\nWINDOW_NAME=\"[a==\"\n",
         {"2: the \"[\" inside its quotes is dropped, and the 2 \"=\" inside its quotes each end the setting's name "
          "there, so it has no name"}},
        {"an opening bracket in a quoted value", "[Init]\nWINDOW_NAME=\"a[b\"\n",
         {"2 (taken): the \"[\" inside its quotes is dropped; WINDOW_NAME is \"ab\""}},
        {"lines the parse leaves out, in order with the rest",
         "SCREEN_HEIGHT=180\n[Init]\nSCREEN_WITDH=1\nwords\nSCREEN_WIDTH=1\nSCREEN_WIDTH=2\nWINDOW_NAME=\"x\"\n",
         {"1: it comes before the first [section]", "3: the game reads no setting \"SCREEN_WITDH\" in [Init] " + initKeys,
          "4: it has no \"=\"", "6: its name was given before, so nothing after it is read"}},
    };
    for (const Case& c : cases) {
        Ostrel::CIniLoader ini;
        // The result is left unchecked because several of these texts stop the parse on purpose,
        // and their lines must be reported all the same.
        ini.parse(wide(c.text));
        (void)Ostrel::readStartupSettings(ini);
        std::vector<std::string> unread;
        // This has to follow readStartupSettings(), since a setting counts as read once a query
        // has taken it; asked earlier, good lines would be listed too.
        for (const Ostrel::CIniLoader::SkippedLine& line : ini.unreadLines())
            unread.push_back(std::to_string(line.number) + (line.taken ? " (taken): " : ": ") + line.reason);
        EXPECT_EQ(unread, c.unread) << c.name;
    }
}

// Passes system records through a real file in a temporary directory: stored() writes one and
// returns its bytes, record() damages or shortens a default one, and read() puts bytes back on
// disk and loads them. The system record fills the first 91 bytes and the extended record the 17
// after it, 108 in all. Tests patch words by byte offset, so a change to the stored layout means
// changing their offsets too.
class SystemRecordTest : public testing::Test {
protected:
    void SetUp() override { path = ZeltaTest::MakeTempDir("system_record") + "/system.dat"; }

    // The stored form of a record, followed by an extended record with the
    // eco mode on.
    std::string stored(Ostrel::CAppSystemState& state)
    {
        CVorhalExConfigSerializer ext;
        ext.ecoMode = 1;
        Ostrel::CFile file;
        // The third argument is 1 for writing; read() passes 0 there when it loads the file.
        EXPECT_EQ(file.open(path.c_str(), 0, 1, 0), 0);
        EXPECT_EQ(state.write(file), 0);
        EXPECT_EQ(ext.write(file), 0);
        // Closing comes before the read back, so that everything written is in the file by then.
        file.close();
        return ZeltaTest::ReadWholeFile(path);
    }

    // A stored record of the defaults with one 4-byte word replaced, cut to
    // size bytes.
    std::string record(size_t size = 108, size_t patchAt = 0, uint32_t value = 0)
    {
        Ostrel::CAppSystemState state(800, 600);
        state.setDefaults();
        std::string bytes = stored(state);
        // Offset 0 stands for no patch, so the very first word cannot be replaced this way. The
        // copy goes through memcpy because the words are not aligned: the width, for one, starts
        // at byte 11.
        if (patchAt) std::memcpy(&bytes[patchAt], &value, 4);
        // The cut comes after the patch, so a record can be both damaged and short.
        return bytes.substr(0, size);
    }

    // Returns the result of the system record alone. The tests preset state and ext, so whatever
    // the read leaves untouched keeps its preset value.
    int read(const std::string& bytes, Ostrel::CAppSystemState& state, CVorhalExConfigSerializer& ext)
    {
        {
            Ostrel::CFile file;
            file.open(path.c_str(), 0, 1, 0);
            file.write(bytes.data(), static_cast<unsigned>(bytes.size()));
            file.close();
        }
        Ostrel::CFile file;
        file.open(path.c_str(), 0, 0, 0);
        const int result = state.read(file);
        // The extended record follows in the same open file, so it can be read only from where a
        // complete system record ended. After a failure ext stays as it was passed in.
        if (result == 0) ext.read(file);
        return result;
    }

    std::string path;
};

TEST_F(SystemRecordTest, ReadTable)
{
    // width shows how far a failed read got, and eco whether the extended record was accepted.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        int exists;
        int width;
        int eco;
    };
    // A bad magic or version is refused before the size is read, so the width stays at the 5 held.
    // The record cut to 40 bytes fails later, when its 800 has already been taken. Patching the
    // word at 91 spoils the start of the extended record: the system record still succeeds, and
    // eco stays 0.
    const std::vector<Case> cases = {
        {"whole", record(), 0, 1, 800, 1},
        {"no extended record", record(91), 0, 1, 800, 0},
        {"foreign extended record", record(108, 91, 0x41414141), 0, 1, 800, 0},
        {"version 256", record(108, 7, 256), -1, 0, 5, 0},
        {"wrong magic", "OSTREX" + record().substr(6), -1, 0, 5, 0},
        {"short", record(40), -1, 0, 800, 0},
        {"empty", "", -1, 0, 5, 0},
    };
    for (const Case& c : cases) {
        Ostrel::CAppSystemState state(5, 5);
        // 9 is neither stored nor a default, so the 2 expected at the end proves that the field
        // was written even when the read failed.
        state.AntiAliasType = 9;
        CVorhalExConfigSerializer ext;
        EXPECT_EQ(read(c.bytes, state, ext), c.result) << c.name;
        EXPECT_EQ(state.exists, c.exists) << c.name;
        EXPECT_EQ(state.width, c.width) << c.name;
        EXPECT_EQ(ext.ecoMode, c.eco) << c.name;
        EXPECT_EQ(state.AntiAliasType, 2) << c.name;  // read, or the defaults after a failure
    }
}

// A damaged value is refused on its own: the size keeps the one held (the
// settings size at start), other fields take their defaults, and the rest of
// the player's record is read.
TEST_F(SystemRecordTest, ValuesOutOfRangeFallBack)
{
    // Byte offsets of four-byte words in the stored record. Width and height lie side by side, at
    // 11 to 14 and 15 to 18.
    constexpr size_t kWidth = 11, kHeight = 15, kFrameRate = 27, kAntiAlias = 31, kPointLights = 79;
    struct Case {
        const char* name;
        size_t size;
        size_t at;
        uint32_t value;
        int result;
        int width, height, frameRate, antiAlias, pointLights;
    };
    // The rows sit on both sides of the limits: an anti-alias type of 16 is taken and 17 becomes
    // the default 2, and a frame rate of 0 is taken while 1001 becomes 60. The width and height
    // stand or fall together, so a width of 0 also gives up the good height of 600 and leaves 5 by
    // 5. The 20-byte record ends just past the height, so it fails as a whole, with the damaged
    // size still refused.
    const Case cases[] = {
        {"width 0", 108, kWidth, 0, 0, 5, 5, 60, 2, 4},
        {"width past any screen", 108, kWidth, 0x7fffffff, 0, 5, 5, 60, 2, 4},
        {"negative height", 108, kHeight, 0xffffffffu, 0, 5, 5, 60, 2, 4},
        {"largest screen", 108, kWidth, 16384, 0, 16384, 600, 60, 2, 4},
        {"cut after a damaged width", 20, kWidth, 0x80000000u, -1, 5, 5, 60, 2, 4},
        {"frame rate 0 turns the wait off", 108, kFrameRate, 0, 0, 800, 600, 0, 2, 4},
        {"negative frame rate", 108, kFrameRate, 0xfffffff6u, 0, 800, 600, 60, 2, 4},
        {"frame rate past the clock", 108, kFrameRate, 1001, 0, 800, 600, 60, 2, 4},
        {"anti-alias type 16", 108, kAntiAlias, 16, 0, 800, 600, 60, 16, 4},
        {"anti-alias type 17", 108, kAntiAlias, 17, 0, 800, 600, 60, 2, 4},
        {"negative anti-alias type", 108, kAntiAlias, 0xffffffffu, 0, 800, 600, 60, 2, 4},
        {"16 point lights", 108, kPointLights, 16, 0, 800, 600, 60, 2, 16},
        {"too many point lights", 108, kPointLights, 1u << 30, 0, 800, 600, 60, 2, 4},
        {"negative point lights", 108, kPointLights, 0xfffffffeu, 0, 800, 600, 60, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ostrel::CAppSystemState state(5, 5);
        // 30 differs from both the default and the stored 60, so a damaged rate that merely kept
        // the held value would show.
        state.FrameRate = 30;
        CVorhalExConfigSerializer ext;
        EXPECT_EQ(read(record(c.size, c.at, c.value), state, ext), c.result);
        EXPECT_EQ(state.exists, c.result == 0 ? 1 : 0);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.height, c.height);
        EXPECT_EQ(state.FrameRate, c.frameRate);
        EXPECT_EQ(state.AntiAliasType, c.antiAlias);
        EXPECT_EQ(state.PointLightNum, c.pointLights);
        // The fields around the damage are still the file's.
        if (c.result == 0) {
            EXPECT_EQ(state.ShadowQuality, 2);
            EXPECT_EQ(state.reserved2, 4.0f);
            // The extended record is found only if the damaged word was still read at its full
            // length, leaving the file at the right place.
            EXPECT_EQ(ext.ecoMode, 1);
        }
    }
}

// Two damaged values in a record where no field holds its default: each
// damaged one falls back, every other choice of the player is read.
TEST_F(SystemRecordTest, DamagedValuesFallBackOneByOne)
{
    using State = Ostrel::CAppSystemState;
    // The pointer to member lets one loop set and check every int field by name. reserved2 is a
    // float and cannot join the table, so it is handled beside it.
    struct Field {
        const char* name;
        int State::*member;
        int chosen;
    };
    const Field fields[] = {
        {"width", &State::width, 1024},
        {"height", &State::height, 768},
        {"FullScreen", &State::FullScreen, 1},
        {"FixedAspect", &State::FixedAspect, 0},
        {"FrameRate", &State::FrameRate, 30},
        {"AntiAliasType", &State::AntiAliasType, 8},
        {"SceneDegreeSizeRatio", &State::SceneDegreeSizeRatio, 1},
        {"UseSoftFocus", &State::UseSoftFocus, 0},
        {"UseHDR", &State::UseHDR, 1},
        {"UseToneMapping", &State::UseToneMapping, 1},
        {"UseDOF", &State::UseDOF, 0},
        {"reserved1", &State::reserved1, 7},
        {"UseShadow", &State::UseShadow, 0},
        {"UseSelfShadow", &State::UseSelfShadow, 0},
        {"ShadowQuality", &State::ShadowQuality, 3},
        {"PointLightNum", &State::PointLightNum, 8},
        {"reserved3", &State::reserved3, 5},
        {"reserved4", &State::reserved4, 6},
    };
    // These must match the stored layout: a wrong offset would damage another field than the one
    // whose fallback is expected.
    constexpr size_t kHeight = 15, kFrameRate = 27, kAntiAlias = 31, kPointLights = 79;
    struct FallBack {
        const char* name;
        int value;
    };
    // at[i] and value[i] belong together: the word at that offset is overwritten with that value.
    struct Case {
        const char* name;
        size_t at[2];
        uint32_t value[2];
        std::vector<FallBack> fallBacks;  // every field not listed keeps the player's choice
    };
    // In the third row only the height is damaged, yet the good width of 1024 is given up as well
    // and both sides go back to the held 5.
    const Case cases[] = {
        {"frame rate and point lights", {kFrameRate, kPointLights}, {1001, 17},
         {{"FrameRate", 60}, {"PointLightNum", 4}}},
        {"anti-alias type and frame rate", {kAntiAlias, kFrameRate}, {0xffffffffu, 0xfffffff6u},
         {{"AntiAliasType", 2}, {"FrameRate", 60}}},
        // The size is one choice: a bad side keeps the whole size held.
        {"a screen side and the anti-alias type", {kHeight, kAntiAlias}, {0, 17},
         {{"width", 5}, {"height", 5}, {"AntiAliasType", 2}}},
    };
    State player(1, 1);
    for (const Field& f : fields) player.*f.member = f.chosen;
    player.reserved2 = 0.5f;
    const std::string bytes = stored(player);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so the damage of one does not reach the next.
        std::string damaged = bytes;
        for (int i = 0; i < 2; ++i) std::memcpy(&damaged[c.at[i]], &c.value[i], 4);
        State state(5, 5);
        CVorhalExConfigSerializer ext;
        ASSERT_EQ(read(damaged, state, ext), 0);
        EXPECT_EQ(state.exists, 1);
        for (const Field& f : fields) {
            int expected = f.chosen;
            // A field listed as a fallback replaces the player's choice as the expected value. The
            // names are compared as strings, since comparing the two pointers would compare
            // addresses.
            for (const FallBack& b : c.fallBacks)
                if (std::string(b.name) == f.name) expected = b.value;
            EXPECT_EQ(state.*f.member, expected) << f.name;
        }
        EXPECT_EQ(state.reserved2, 0.5f);
        EXPECT_EQ(ext.ecoMode, 1);
    }
}

TEST(SystemStateTest, PresetsLeaveSizeAndModeAlone)
{
    using State = Ostrel::CAppSystemState;
    // values is indexed by preset number, so values[2] is also what setDefaults() is checked
    // against at the end.
    struct Field {
        const char* name;
        int State::*member;
        int values[4];  // presets 0 to 3
    };
    const Field fields[] = {
        {"AntiAliasType", &State::AntiAliasType, {8, 4, 2, 2}},
        {"SceneDegreeSizeRatio", &State::SceneDegreeSizeRatio, {1, 2, 2, 0}},
        {"UseSoftFocus", &State::UseSoftFocus, {1, 1, 1, 0}},
        {"UseHDR", &State::UseHDR, {1, 1, 0, 0}},
        {"UseToneMapping", &State::UseToneMapping, {1, 1, 0, 0}},
        {"UseDOF", &State::UseDOF, {1, 1, 1, 0}},
        {"UseShadow", &State::UseShadow, {1, 1, 1, 0}},
        {"UseSelfShadow", &State::UseSelfShadow, {1, 1, 1, 0}},
        {"ShadowQuality", &State::ShadowQuality, {3, 3, 2, 1}},
        {"PointLightNum", &State::PointLightNum, {16, 8, 4, 2}},
        {"FrameRate", &State::FrameRate, {60, 60, 60, 60}},
        {"reserved1", &State::reserved1, {1, 1, 1, 1}},
        {"reserved3", &State::reserved3, {1, 1, 1, 1}},
        {"reserved4", &State::reserved4, {1, 1, 1, 1}},
    };
    // Every field starts from a value no preset gives, so each one a preset
    // leaves alone shows.
    const auto scramble = [&](State& state) {
        for (const Field& f : fields) state.*f.member = 77;
        state.reserved2 = 77.0f;
    };
    State state(1024, 768);
    state.FullScreen = 1;
    state.FixedAspect = 0;
    // Presets run from 0 to 3. The first number past them and the largest unsigned value, which is
    // what -1 converts to, still return 0 but change nothing.
    for (unsigned index : {4u, 0xFFFFFFFFu}) {
        scramble(state);
        EXPECT_EQ(state.applyPreset(index), 0);
        for (const Field& f : fields) EXPECT_EQ(state.*f.member, 77) << f.name << " after preset " << index;
        EXPECT_EQ(state.reserved2, 77.0f);
    }
    for (unsigned index = 0; index < 4; ++index) {
        // Scrambling again before each preset keeps a field the last one set from passing as set
        // by this one.
        scramble(state);
        EXPECT_EQ(state.applyPreset(index), 0);
        for (const Field& f : fields) EXPECT_EQ(state.*f.member, f.values[index]) << f.name << " of preset " << index;
        EXPECT_EQ(state.reserved2, 4.0f) << index;
        EXPECT_EQ(state.width, 1024);
        EXPECT_EQ(state.height, 768);
        EXPECT_EQ(state.FullScreen, 1);
        EXPECT_EQ(state.FixedAspect, 0);
    }
    // Preset 2 is the application defaults.
    State defaults(1, 1);
    // Starting from another size is harmless, because the defaults are compared field by field and
    // the size is not among the fields.
    defaults.setDefaults();
    for (const Field& f : fields) EXPECT_EQ(defaults.*f.member, f.values[2]) << f.name;
    EXPECT_EQ(defaults.reserved2, 4.0f);
}

TEST(SystemStateTest, ApplyResetsTheScreenOnlyWhenSizeOrAntiAliasingChanged)
{
    OstrelTest::FakeCore core;
    Ostrel::CApp app("t", 640, 360, nullptr);
    // apply() takes no arguments and reaches the core through this global instance, so both it and
    // app.core have to be set first.
    Ostrel::CApp::instance = &app;
    app.core = &core;
    Ostrel::CAppSystemState state(640, 360);
    state.setDefaults();
    struct Step {
        int width;
        int antiAlias;
        bool reset;
    };
    core.antiAlias = 2;
    // The first step resets although its width and anti-alias type match what the application and
    // the core start with. The second repeats the same values and does not, and after that a
    // change of either value alone is enough.
    for (const Step& s : {Step{640, 2, true}, Step{640, 2, false}, Step{800, 2, true}, Step{800, 4, true}}) {
        // The call list is emptied per step, or the reset of an earlier step would be found again.
        core.calls.clear();
        state.width = s.width;
        state.AntiAliasType = s.antiAlias;
        state.applyRequested = 1;
        state.apply();
        // apply() uses up the request, which is why the loop raises it anew for each step.
        EXPECT_EQ(state.applyRequested, 0);
        const bool reset = std::find(core.calls.begin(), core.calls.end(), "ResetScreen") != core.calls.end();
        EXPECT_EQ(reset, s.reset) << s.width << " " << s.antiAlias;
        // The frame rate has to hold after the step without a reset too.
        EXPECT_EQ(core.frameRate, 60u);
    }
    // Both pointers lead to locals of this test, so they are cleared before those go out of scope
    // and later tests find no dead application.
    app.core = nullptr;
    Ostrel::CApp::instance = nullptr;
}

TEST(NullDevicesTest, AnswerNothingAndSurviveReleases)
{
    Ostrel::INullKeyboard keyboard;
    Ostrel::INullMouse mouse;
    Ostrel::INullGamepad gamepad;
    Ostrel::INullTouch touch;
    Ostrel::INullTexture texture;
    // The devices are locals, so a Release() that deleted its object would break here. Calling it
    // repeatedly must keep returning 0 and leave the device usable for the queries that follow.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keyboard.Release(), 0);
        EXPECT_EQ(texture.Release(), 0);
    }
    EXPECT_EQ(keyboard.IsKeyDown(1, 0), 0);
    EXPECT_EQ(mouse.GetX(), -1);
    EXPECT_EQ(mouse.GetY(), -1);
    EXPECT_EQ(mouse.GetScreenX(), -1);
    EXPECT_EQ(mouse.GetWheelState(), 4);
    EXPECT_EQ(mouse.GetMiddleButtonState(), 4);
    // The outputs start away from zero, here and for the touch position below, so the zeros
    // expected later prove that the device wrote them.
    Zelta::Vector2D v(5.0f, 5.0f);
    gamepad.GetThumbValue(&v, 0, Zelta::GAMEPAD_LEFT_THUMB);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(gamepad.GetTriggerValue(0, Zelta::GAMEPAD_LEFT_TRIGGER), 0.0f);
    int position[2] = {7, 7};
    const int index = 0;
    touch.GetPosition(position, &index);
    EXPECT_EQ(position[0], 0);
    EXPECT_EQ(texture.GetType(), Ostrel::kNullTextureType);
    EXPECT_EQ(texture.GetTextureSize()[0], 0);
    EXPECT_EQ(texture.GetTextureSize()[1], 0);
    // A null texture has no pixels to hand out, so locking it fails with -1 while its size reads
    // as 0 by 0.
    EXPECT_EQ(texture.Lock(0, 0), -1);
}

}  // namespace
