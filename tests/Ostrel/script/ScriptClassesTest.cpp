// The script classes of the host's own area: "SQDes", "SQProcess" and
// "SQSampler1D", driven from scripts.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "HostScript.h"
#include "ScriptCase.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "animation/SQAction1D.h"
#include "program/script/SQDes.h"
#include "app/script/SQFile.h"
#include "app/script/SQProcess.h"
#include "app/script/SQSampler1D.h"
#include "sound/SQSound.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::CSquirrel;

// Runs short scripts against the host's script classes and compares the text they leave with what
// is expected. Five classes reach the host through this table, while the sampler comes in through
// the registration hook. Each test passes its snippets to the fixture's Run, and the sampler tests
// first write curve files to a temporary folder and put their paths in the script text.
const std::array<Ostrel::ScriptClassRegistration, 5> kClasses = {{
    {"SQProcess", &Ostrel::Squirrel::SQProcess::registerClass},
    {"SQFile", &Ostrel::Squirrel::SQFile::registerClass},
    {"SQDes", &Ostrel::Squirrel::SQDes::registerClass},
    {"SQAction1D", &Ostrel::Squirrel::SQAction1D::registerClass},
    {"SQSound", &Ostrel::Squirrel::SQSound::registerClass},
}};

// GoogleTest builds a new fixture for each test, so tests share no host, but the cases inside one
// test run on the same host.
class ScriptClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
        // The hook is set before the restart so that the sampler's registration is in place when
        // the host starts again.
        host->setRegistrationHook(&Ostrel::Squirrel::SQSampler1D::registerClass);
        host->restart();
        folder = ZeltaTest::MakeTempDir("sampler");
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    std::string Vec1(const std::string& name, const std::string& bytes)
    {
        std::string path = folder + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a script loads it. Binary mode keeps sample bytes equal to a newline from being
        // translated.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Samples(std::initializer_list<std::pair<float, float>> samples)
    {
        // The four magic bytes are followed directly by eight-byte pairs, key then value, as raw
        // floats in the machine's byte order. No count is stored: one sample gives 12 bytes.
        std::string bytes = "VEC1";
        for (auto [key, value] : samples) {
            bytes.append(reinterpret_cast<const char*>(&key), 4);
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        }
        return bytes;
    }
    // Declared before the host, which is given a pointer to it, so it is destroyed after the host.
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    std::string folder;
};

using Case = OstrelTest::ScriptCase;

TEST_F(ScriptClasses, DevelopmentClassAnswersWithFixedValues)
{
    // Adding an empty string turns a number into text, so the two run states join as "11" rather
    // than add up to 2.
    const Case cases[] = {
        {"run state", "local d = SQDes(\"d\"); out = d.getRunStates() + \"\"; d.reset(); out += d.getRunStates()", "11"},
        {"dropped file name is null", "out = (SQDes(\"d\").getDroppedFileName() == null) + \"\"", "true"},
        {"no dropped file", "out = SQDes(\"d\").isDroppedFile() + \"\"", "0"},
        {"debug text with conversions", "SQDes(\"d\").drawDebugString(1, 2, 1.0, 0.5, 0.0, \"%s%n%x\"); out = \"ok\"",
         "ok"},
        {"debug text checks its types", "SQDes(\"d\").drawDebugString(1, 2, 1, 0.5, 0.0, \"t\")",
         "error: Incorrect function argument"},
        {"frame rate is a float", "out = typeof SQDes(\"d\").getDetectFps()", "float"},
        {"needs a name", "SQDes()", "error: Incorrect function argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

TEST_F(ScriptClasses, ProcessHoldsItsString)
{
    const Case cases[] = {
        {"create returns 0", "local p = SQProcess(\"p\"); out = p.create(\"job\") + \"\" + p.create(\"\")", "00"},
        {"serialize does nothing", "local p = SQProcess(\"p\"); p.serialize(\"x\"); p.deserialize(\"y\"); out = \"ok\"",
         "ok"},
        {"create needs a string", "SQProcess(\"p\").create(1)", "error: Incorrect function argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

TEST_F(ScriptClasses, SamplerIsAStepFunctionOverItsKeys)
{
    // The four bytes of "tail" are half a pair and must not become a sample. A lookup gives the
    // value of the first key not below x: 0.5 gives 20, 1.0 also 20, and 2.5, past the last key,
    // gives 0.
    std::string path = Vec1("curve.vec", Samples({{0, 10}, {1, 20}, {2, 30}}) + "tail");
    std::string script = "local s = SQSampler1D(\"s\", 1, 2)\nout = s.load(\"" + path + "\") + \":\"\n"
                         "foreach (x in [-5.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5]) out += s.get(x) + \" \"";
    EXPECT_EQ(Run(script), "0:10 10 20 20 30 30 0 ");
}

TEST_F(ScriptClasses, SamplerKeepsItsSamplesWhenALoadFails)
{
    std::string good = Vec1("good.vec", Samples({{1, 5}}));
    std::string second = Vec1("second.vec", Samples({{1, 7}}));
    std::string empty = Vec1("empty.vec", "VEC1");
    // Here the script field holds the bad file's contents, and null stands for a file that doesn't
    // exist.
    const Case cases[] = {
        {"wrong case magic", "vec1", "-1:5"},
        {"short file", "VEC", "-1:5"},
        {"missing file", nullptr, "-1:5"},
    };
    for (const Case& c : cases) {
        // Eight zero bytes add one whole sample, so "vec1" fails for its magic alone.
        std::string bad = c.script ? Vec1("bad.vec", std::string(c.script) + std::string(8, '\0')) : folder + "/none";
        // Written again without the padding, because "VEC" must stay shorter than the magic.
        if (c.script && std::strlen(c.script) < 4) bad = Vec1("bad.vec", c.script);
        EXPECT_EQ(Run("local s = SQSampler1D(\"s\"); s.load(\"" + good + "\")\nout = s.load(\"" + bad + "\") + \":\" + "
                      "s.get(0.0)"),
                  c.expected)
            << c.name;
    }
    // Both files use key 1, so the value shows whose samples are in use.
    EXPECT_EQ(Run("local s = SQSampler1D(\"s\"); s.load(\"" + good + "\"); s.load(\"" + second +
                  "\")\nout = s.get(1.0) + \"\""),
              "7")
        << "a second load replaces the samples";
    // A file with only the magic loads successfully, and a lookup without samples gives 0.
    EXPECT_EQ(Run("local s = SQSampler1D(\"s\")\nout = s.load(\"" + empty + "\") + \":\" + s.get(0.0)"), "0:0");
    EXPECT_EQ(Run("SQSampler1D()"), "error: Incorrect function argument");
}

}  // namespace
