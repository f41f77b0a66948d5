// The script sprite classes run from scripts in the game program, over the
// fake engine: what each class registers, argument checks, vector results
// through the exchange variables, the seek rule, the create sequence and the
// surface sprites' capture states.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "../app/AppFixture.h"
#include "FakeSprite2D.h"
#include "FakeSpriteEngine.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "ScriptCase.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "sound/SQSound.h"
#include "app/script/SQFile.h"
#include "sprite/SQSprite.h"
#include "sprite/SQSpriteMask.h"
#include "sprite/SpriteMask.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "sprite/SQEffectSurfaces.h"
#include "app/TaskMain.h"
#include "scene/Line.h"
#include "scene/SQNull3D.h"
#include "text/SQText.h"

namespace {

using namespace Ostrel;
using OstrelTest::PlainTask;

// The script classes the host is given in SetUp, each name beside the function that registers it.
// A test that builds an object of a further bound class needs a row here, and the count in the
// array type must follow the rows: one row too many does not compile, one too few leaves an entry
// with a null name or function.
const std::array<ScriptClassRegistration, 10> kClasses = {{
    {"SQSpriteRenderTarget", &Squirrel::SQSpriteRenderTarget::registerClass},
    {"SQDisplacementMap", &Squirrel::SQDisplacementMap::registerClass},
    {"SQShadeMask", &Squirrel::SQShadeMask::registerClass},
    {"SQFile", &Squirrel::SQFile::registerClass},
    {"SQSprite", &Squirrel::SQSprite::registerClass},
    {"SQSpriteMask", &Squirrel::SQSpriteMask::registerClass},
    {"SQSound", &Squirrel::SQSound::registerClass},
    {"SQText", &Squirrel::SQText::registerClass},
    {"SQNull3D", &Squirrel::SQNull3D::registerClass},
    {"SQLine", &Squirrel::SQLine::registerClass},
}};

// A texture with a name that counts its snapshot calls.
class SurfaceTexture : public OstrelTest::FakeTexture {
public:
    // The base is built first, so size already holds the width and height when the initialiser of
    // pixels reads it. The name is what a test enters in the graphics fake's tables, and with it
    // the sprites find this texture.
    SurfaceTexture(int w, int h, std::string textureName) : FakeTexture(w, h), name(std::move(textureName)) {}
    void GetName(char* buffer, unsigned length) override
    {
        // strncpy writes no terminator when the name has length characters or more, so the next
        // line puts one in the last byte and the name is cut. With length 0 nothing is copied, and
        // the check keeps length - 1 from wrapping round to a huge index.
        std::strncpy(buffer, name.c_str(), length);
        if (length) buffer[length - 1] = '\0';
    }
    int Lock(int, int) override
    {
        // Locking fails until a test sets lockable, so a test that saves or loads pixels has to
        // switch it on first. A refused lock leaves the count alone, and so the count stays a true
        // balance of locks taken and undone.
        if (!lockable) return -1;
        ++locks;
        return 0;
    }
    // Gives the locks still held: 0 when the last one is undone, a negative number when something
    // is unlocked that was not locked. The tests read the same count afterwards to see that the
    // two calls are paired.
    int Unlock() override { return --locks; }
    // Four bytes a pixel and no padding at the end of a row, which agrees with the size of pixels:
    // a surface 64 wide has rows of 256 bytes.
    int GetPitch() override { return size[0] * 4; }
    void* GetPixels() override { return pixels.data(); }
    // Saving and releasing a snapshot do no work here. The counters let a test see in which frame
    // the call came and that it was not made twice.
    int SaveSnapshot(int) override { return ++saves; }
    int ReleaseSnapshot() override { return ++releases; }
    std::string name;
    bool lockable = false;
    int locks = 0;
    // Starts as zeros, width times height times 4 bytes: 64 x 32 gives 8192. The cast to size_t
    // comes first, so that the whole product is worked out in that type and not in int.
    std::vector<unsigned char> pixels = std::vector<unsigned char>(size_t(size[0]) * size[1] * 4, 0);
    int saves = 0;
    int releases = 0;
};

// Runs a script in a real host over fake graphics and then looks at the same objects from C++. Run
// starts a new VM and gives back what the script left in out. The objects a script keeps in root
// slots such as ::s stay alive until the next Run or a reset of the host, so a test can fetch them
// with task->findObject, step them with Frames and read what the fakes recorded. Fakes local to a
// test have to outlive those objects.
class ScriptSprite : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        // The base comes first, since the lines below already use the application it provides.
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
        core.graphics.sprite2D = &engineSprite;
        core.graphics.primitive2D = &colourPrimitive;
        core.graphics.loadable["pic.png"] = &picture;
        // The frame clock is one object for the whole program, so it is replaced by a new one
        // here. Otherwise a test would begin at the time the test before it stopped at, and the
        // first step would be of unknown length.
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        clock = 1000;
        Ostrel::frameClock().advanceTo(clock);
        // The objects scripts make are found under this task, which is why Frames updates it and
        // the tests look names up in it. It must be pushed before a script runs.
        task = pushNew(new PlainTask("scene"));
        ScriptServices services;
        // The host gets the address of the file store, which Run fills with the script's source.
        // The store must therefore stay alive as long as the host does.
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
    }
    void TearDown() override
    {
        // The host goes first, and with it the script objects, which still hold textures, engine
        // sprites and places in the task. A test whose textures or fakes are local variables
        // cannot wait for this: they are gone by now, so such a test resets the host or runs an
        // empty script before it returns.
        host.reset();
        AppFixture::TearDown();
        // Read after both the host and the application have let go, so a reference that some test
        // left behind in the shared picture or engine sprite fails here even if the test itself
        // did not look for it.
        EXPECT_EQ(0, picture.refs) << "every texture reference was given back";
        EXPECT_EQ(0, engineSprite.refs);
    }
    // Gives the final out of the script as text, or "error: " and the message when an error left
    // the script uncaught. A script that sets nothing gives an empty string, which the link tests
    // use as their sign of success.
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // The script's own source kept between runs (each run restarts the VM).
    std::string RunWith(const std::string& setup, const std::string& source) { return Run(setup + "\n" + source); }
    // Frames of 20 ms: the task's objects update after the frame is drawn.
    void Frames(int count)
    {
        // The clock moves before the objects update, so the first round already counts 20 ms.
        // Frames(5) from 1000 ends at 1100, and a fade of 1000 ms is then a tenth done.
        for (int i = 0; i < count; ++i) {
            clock += 20;
            Ostrel::frameClock().advanceTo(clock);
            task->updateObjects();
        }
    }

    // The frame a link of the named object moves: its own, a line's first end.
    CFrame* frameOf(const char* object)
    {
        // An unknown name gives null here. The cast of null is null too, so the next check sends
        // it down the plain branch, which answers null instead of reading through it.
        CTaskObject* found = task->findObject(object);
        auto* line = dynamic_cast<Squirrel::SQLine*>(found);
        if (!line) return found ? found->getFrame() : nullptr;
        // A line object that has not been created holds no line yet, so it has no end to hand out
        // and the answer is null.
        return line->line() ? line->line()->end(0) : nullptr;
    }

    // Declared before the host, which keeps its address. Members are destroyed in reverse order,
    // so the host is gone before the store even if TearDown did not get to reset it.
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    PlainTask* task = nullptr;
    OstrelTest::FakeSprite2D engineSprite;
    OstrelTest::FakePrimitive2D colourPrimitive;
    // What "pic.png" loads. A create with -1 in place of the left edge takes the whole picture,
    // which is where the 640 and 480 in the size test come from.
    OstrelTest::FakeTexture picture{640, 480};
    // The time in milliseconds last handed to the frame clock. Frames counts on from it, so a test
    // that moved the frame clock by itself would have to keep this in step.
    uint32_t clock = 0;
};

// Expects the object to hold the 32 wide colour sprite its caller made last. The ASSERT leaves
// this helper alone and does not stop the calling test, so the caller must not count on the sprite
// being there afterwards.
void HeldSpriteCheck(Squirrel::SQSprite* object, float timeScale)
{
    ASSERT_NE(nullptr, object->heldSprite());
    EXPECT_EQ(timeScale, object->heldSprite()->getTimeScale()) << "each new sprite takes the object's time scale";
    EXPECT_EQ(32, object->heldSprite()->getSourceRect()[2]);
}

// A script function that counts the function slots of a class. The constructor is a slot too and
// is left out, so the number is that of the methods. Native functions have the type name
// "function" just as script functions do.
const char* const kCountMethods =
    "function count(c) { local n = 0; foreach (k, v in c) if (typeof v == \"function\" && k != \"constructor\") n++;"
    " return n }\n";

TEST_F(ScriptSprite, EveryClassRegistersItsWholeMethodSet)
{
    // The counts are exact on purpose: a method added to or lost from one of the three classes
    // changes its number, and this line has to follow. The test of the effect classes does the
    // same for theirs.
    EXPECT_EQ("214 207 201", Run(std::string(kCountMethods) + "out = count(SQSprite) + \" \" + count(SQSpriteMask)"
                                                             " + \" \" + count(SQSpriteRenderTarget)"));
    // The classes themselves are asked, with no instance made. The empty string in front turns
    // each + into joining text, so two answers come out as "truetrue"; two booleans cannot be
    // added in Squirrel.
    const OstrelTest::ScriptCase present[] = {
        {"surface methods", "out = \"\" + (\"createScreen\" in SQSprite) + (\"setCapture\" in SQSprite)", "truetrue"},
        {"volume timer", "out = \"\" + (\"getVolumeTimer\" in SQSprite) + (\"setPageActionTimer\" in SQSprite)",
         "truetrue"},
        {"no mask switch", "out = \"\" + (\"setDiffuseOnly\" in SQSprite)", "false"},
        {"mask switches", "out = \"\" + (\"setDiffuseOnly\" in SQSpriteMask) + (\"setInverseAlpha\" in SQSpriteMask)",
         "truetrue"},
        {"no surface on masks", "out = \"\" + (\"createScreen\" in SQSpriteMask) + (\"isOver\" in SQSpriteMask)",
         "falsefalse"},
    };
    for (const auto& c : present) EXPECT_EQ(c.expected, Run(c.script)) << c.name;
}

// Squirrel keeps 1 and 1.0 apart as integer and float, and the bound methods convert neither way:
// a float parameter refuses 1 and an integer one refuses 1.5 or true. The checks come before the
// question whether there is a sprite, so objects never created show the same errors. The foreign
// instance case calls fade with a sound as its this, which is refused by its class before the
// arguments matter.
TEST_F(ScriptSprite, ArgumentsMustHaveTheirExactTypes)
{
    const OstrelTest::ScriptCase cases[] = {
        {"float alpha", "::s <- SQSprite(\"a\"); s.fade(1.0, 500, 0); out = \"ok\"", "ok"},
        {"integer alpha", "SQSprite(\"a\").fade(1, 500, 0)", "error: Incorrect function argument"},
        {"float for an int", "SQSprite(\"a\").setPivot(1.5, 2)", "error: Incorrect function argument"},
        {"boolean for an int", "SQSprite(\"a\").setErase(true)", "error: Incorrect function argument"},
        {"absent effect still checks", "SQSprite(\"a\").setColorHue(1, 0, 0)", "error: Incorrect function argument"},
        {"absent effect with its types", "SQSprite(\"a\").setColorHue(1.0, 0, 0); out = \"ok\"", "ok"},
        {"shake takes null vectors", "SQSprite(\"a\").shake(null, null, 10, 0, 100, 0, 0); out = \"ok\"", "ok"},
        {"foreign instance", "SQSprite.fade.call(SQSound(\"s\"), 1.0, 0, 0)", "error: Invalid Instance Type"},
        {"no name", "SQSprite()", "error: Incorrect function argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(c.script)) << c.name;
}

// A class's constructor called on an instance of another class, or on one
// that holds its object already, is a script error the game can catch; the
// instance keeps its own object and goes on working.
TEST_F(ScriptSprite, AConstructorMakesNoObjectInAnInstanceThatCannotTakeIt)
{
    // A script class that passes a fixed name on to the bound constructor. Card() fills the
    // instance once; calling c.constructor() on it runs this body again, so SQSprite's constructor
    // meets an instance that already holds its object. The cases that set a priority first read it
    // back at the end, and that closing digit shows the instance still reaches the object it had.
    const std::string card =
        "class Card extends SQSprite { constructor() { SQSprite.constructor.call(this, \"card\") } }\n";
    // Every case runs with the script class Card beside the bound ones.
    const OstrelTest::ScriptCase cases[] = {
        {"a sprite in a text",
         "::t <- SQText(\"t\"); t.setPriority(4); try { SQSprite.constructor.call(t, \"x\") } catch (e) { out = e }\n"
         "t.create(\"abc\"); out += \" \" + t.getPriority()",
         "the constructor of SQSprite cannot make an object in an instance of SQText 4"},
        {"a second sprite in a sprite",
         "::s <- SQSprite(\"s\"); s.setPriority(5); try { SQSprite.constructor.call(s, \"y\") } catch (e) { out = e }\n"
         "out += \" \" + s.getPriority()",
         "the constructor of SQSprite cannot make an object in an instance that already holds its object 5"},
        {"a second sprite in a script class's instance",
         "::c <- Card(); c.setPriority(3); try { c.constructor() } catch (e) { out = e }\n"
         "out += \" \" + c.getPriority()",
         "the constructor of SQSprite cannot make an object in an instance that already holds its object 3"},
        {"a text in a script class's instance",
         "try { SQText.constructor.acall([Card(), \"x\"]) } catch (e) { out = e }",
         "the constructor of SQText cannot make an object in an instance of Card"},
        {"a value in a sprite", "try { Vector2D.constructor.call(SQSprite(\"s\")) } catch (e) { out = e }",
         "the constructor of Vector2D cannot make an object in an instance of SQSprite"},
    };
    // Suspended, so that the host says nothing of a script that returned.
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(card + c.script + "\nSuspend()")) << c.name;
}

// A script sees the same error for a missing argument as for one of the wrong
// type; the standard error names the call, what it takes and the argument.
TEST_F(ScriptSprite, AnArgumentAtFaultIsNamedOnTheStandardError)
{
    // One call that must fail and the words expected on standard error, without the program's name
    // in front, which the comparison adds.
    struct Fault {
        const char* name;
        const char* script;
        const char* said;
    };
    // Arguments are counted from 1 and one fault is told at a time: move(160, 90, 0, 0) has two
    // integers where floats belong, and the message names the first. A missing constructor
    // argument and a missing last argument are told in the same form, with "is missing" in place
    // of the type.
    const Fault faults[] = {
        {"integer for a float", "::box <- SQSprite(\"box\"); box.move(160, 90, 0, 0)",
         "SQSprite.move takes (float, float, integer, integer); argument 1 is an integer"},
        {"no name", "SQSprite()", "SQSprite takes (string: its name); argument 1 is missing"},
        {"a value nothing reads is still asked for", "SQSpriteRenderTarget(\"t\").create(640, 360)",
         "SQSpriteRenderTarget.create takes (integer, integer, integer); argument 3 is missing"},
    };
    for (const Fault& f : faults) {
        // The capture is opened for each case and ended before the next one begins, because
        // googletest takes only one capture of a stream at a time.
        testing::internal::CaptureStderr();
        // Suspended, so that the host says nothing of a script that returned.
        const std::string caught = Run(std::string("try { ") + f.script + " } catch (e) { out = e }\nSuspend()");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ("Incorrect function argument", caught) << f.name;
        // The whole text is compared, so a second line on standard error fails the case as well as
        // a wrong one.
        EXPECT_EQ("quillmere_Trial: " + std::string(f.said) + "\n", said) << f.name;
    }
}

// An object that was only named, never created, answers its getters with neutral values. In the
// expected text the first four zeros are fade, isFading and the two timers, -1 is the failed
// saveImage, the brackets hold an empty transition file name, and the 7 put into the first
// exchange variable is still there after getColor and getSize. The priority of another new object
// comes last.
TEST_F(ScriptSprite, WithoutASpriteEverythingAnswersNothing)
{
    EXPECT_EQ("0 0 0 0 -1 [] 7 0",
              Run("::s <- SQSprite(\"a\")\n"
                  "SQMATH_RET_1 = 7.0\n"
                  "s.fade(0.5, 0, 0); s.move(1.0, 2.0, 0, 0); s.getColor(-1); s.getSize()\n"
                  "out = s.getFade() + \" \" + s.isFading() + \" \" + s.getFadeTimer() + \" \" + s.getColorTimer(0)\n"
                  "out += \" \" + s.saveImage(\"x.png\", 1, 1, 2) + \" [\" + s.getTransitionFilename() + \"] \"\n"
                  "out += SQMATH_RET_1 + \" \" + SQSprite(\"b\").getPriority()"))
        << "vector getters write nothing; a new object draws at priority 0";
}

TEST_F(ScriptSprite, VectorResultsGoToTheExchangeVariables)
{
    // The groups follow the calls. The whole picture gives 640 480 and two zeros. Corner 0 has its
    // own colour with the fade of 0.75 as its alpha, corner 1 is still white, and variable 16 is
    // the alpha of the last corner. The 9 put into variable 5 survives getColor(2), which writes 1
    // to 4. getMove gives x, y, z and a zero.
    EXPECT_EQ("640 480 0 0|0.25 0.5 1 0.75 1 1 1 0.75|9|3 4 5 0",
              Run("::s <- SQSprite(\"a\")\n"
                  "out = s.create(\"pic.png\", -1, 0, 0, 0) == 0 ? \"\" : \"create failed\"\n"
                  "s.getSize()\n"
                  "out += SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4\n"
                  "s.fade(0.75, 0, 0); s.setColor(0, 0.25, 0.5, 1.0, 0, 0)\n"
                  "s.getColor(-1)\n"
                  "out += \"|\" + SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4\n"
                  "out += \" \" + SQMATH_RET_5 + \" \" + SQMATH_RET_6 + \" \" + SQMATH_RET_7 + \" \" + SQMATH_RET_16\n"
                  "SQMATH_RET_5 = 9.0; s.getColor(2)\n"
                  "out += \"|\" + SQMATH_RET_5\n"
                  "s.move3D(3.0, 4.0, 5.0, 0, 0); s.getMove()\n"
                  "out += \"|\" + SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4"))
        << "getColor(-1) fills sixteen values, one corner only four";
}

TEST_F(ScriptSprite, CornerGettersPastTheFourthCornerAnswerNothing)
{
    // Corner i is moved to (i, 2i) at once, so the four offsets differ and corners() can show that
    // none was touched. The four exchange variables are set to 9 last, since corners() and the
    // getters write to the same ones; a 9 in the result therefore means that the getter wrote
    // nothing.
    const std::string setUp =
        "::s <- SQSprite(\"a\"); s.create(\"pic.png\", 0, 0, 64, 64)\n"
        "for (local i = 0; i < 4; ++i) s.moveVertex(i, i * 1.0, i * 2.0, 0, 0)\n"
        "function corners() {\n"
        "  local t = \"\"\n"
        "  for (local i = 0; i < 4; ++i) { s.getVertexMove(i); t += \" \" + SQMATH_RET_1 + \",\" + SQMATH_RET_2 }\n"
        "  return t\n"
        "}\n"
        "SQMATH_RET_1 = 9.0; SQMATH_RET_2 = 9.0; SQMATH_RET_3 = 9.0; SQMATH_RET_4 = 9.0\n";
    // The exchange variables are joined to the text before corners() is called, because its
    // getters overwrite the first two. With the call placed first the result would show the
    // offsets of corner 3 whatever the tested getter did.
    const std::string show =
        "\nout = SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4 + \" |\" + corners()";
    // Corner 3 is the last that answers, with 3 6 for its offset; 4 and 1000 leave the nines. For
    // getColor, -1 stands for all corners, but getVertexMove has no such meaning for it and writes
    // nothing.
    const OstrelTest::ScriptCase cases[] = {
        {"colour of the last corner", "s.getColor(3)", "1 1 1 1 | 0,0 1,2 2,4 3,6"},
        {"offset of the last corner", "s.getVertexMove(3)", "3 6 0 0 | 0,0 1,2 2,4 3,6"},
        {"colour of a fifth corner", "s.getColor(4)", "9 9 9 9 | 0,0 1,2 2,4 3,6"},
        {"colour far past the corners", "s.getColor(1000)", "9 9 9 9 | 0,0 1,2 2,4 3,6"},
        {"offset of a fifth corner", "s.getVertexMove(4)", "9 9 9 9 | 0,0 1,2 2,4 3,6"},
        {"offset of corner -1", "s.getVertexMove(-1)", "9 9 9 9 | 0,0 1,2 2,4 3,6"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(setUp + c.script + show)) << c.name;
}

TEST_F(ScriptSprite, TimerSettersFollowTheSeekRule)
{
    // The fade lasts 500 ms, so 99999 is cut to 500, where the value is 0 and the tween still
    // counts as running. The move is first sent to -5 and then to its end at 100. The colour
    // stands at 200 of 400 ms, halfway from 1 to 0, hence 0.5; a negative corner reads a timer as
    // well, while corners 7 and 4 lie past the last one and give 0.
    EXPECT_EQ("500 1 0 | 100 1 | 200 200 0.5 | 0 0",
              Run("::s <- SQSprite(\"a\")\n"
                  "s.create(\"pic.png\", 0, 0, 64, 64)\n"
                  "s.fade(0.0, 500, 0); s.move(100.0, 0.0, 100, 0); s.setColor(-1, 0.0, 0.0, 0.0, 400, 161)\n"
                  "s.setFadeTimer(99999.0)\n"
                  "out = s.getFadeTimer() + \" \" + s.isFading() + \" \" + s.getFade()\n"
                  "s.setMoveTimer(-5.0); s.setMoveTimer(100.0)\n"
                  "out += \" | \" + s.getMoveTimer() + \" \" + s.isMoving()\n"
                  "s.setColorTimer(-1, 200.0)\n"
                  "out += \" | \" + s.getColorTimer(-3) + \" \" + s.getColorTimer(3)\n"
                  "s.getColor(1); out += \" \" + SQMATH_RET_1\n"
                  "out += \" | \" + s.getColorTimer(7) + \" \" + s.getMoveVertexTimer(4)"))
        << "clamped to the duration, running again, evaluated there; curve 161 runs linear";
    // The script has ended, but its root slot ::s still holds the object, so it can be found by
    // name until the next Run. The steps below go on from the state the script left.
    auto* object = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
    ASSERT_NE(nullptr, object);
    // At its end the tween still runs; the next update finishes it on its target.
    Frames(1);
    EXPECT_EQ(0, object->isFading());
    EXPECT_EQ(0, object->isMoving());
    EXPECT_FLOAT_EQ(100.0f, object->heldSprite()->moveAction().now.x);
}

TEST_F(ScriptSprite, ACreateReplacesTheSpriteAndKeepsTheTimeScale)
{
    // The first number is the successful create and -1 the missing file. A fade of 1000 ms that
    // had just begun would read 1 and running, so the two zeros after -1 show that the failed
    // create has already dropped the old sprite with its tween. The last 0 is the colour sprite,
    // made in an object that held nothing.
    EXPECT_EQ("0 -1 0 0 0",
              Run("::s <- SQSprite(\"a\")\n"
                  "s.setTimeScale(0.5)\n"
                  "out = s.create(\"pic.png\", -1, 0, 0, 0) + \" \"\n"
                  "s.fade(0.0, 1000, 0)\n"
                  "out += s.create(\"missing.png\", -1, 0, 0, 0) + \" \" + s.getFade() + \" \" + s.isFading()\n"
                  "out += \" \" + s.createColor(32, 16, 1.0, 0.0, 0.0)"));
    auto* object = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
    ASSERT_NE(nullptr, object);
    HeldSpriteCheck(object, 0.5f);
    // A new object under another name, with no time scale set, so 100 ms of frames count as 100 ms
    // of the fade: 1 - 100 / 1000 = 0.9.
    Run("::s <- SQSprite(\"b\"); s.create(\"pic.png\", 0, 0, 64, 64); s.fade(0.0, 1000, 0)");
    object = dynamic_cast<Squirrel::SQSprite*>(task->findObject("b"));
    ASSERT_NE(nullptr, object);
    Frames(5);
    EXPECT_NEAR(0.9f, object->getFade(), 1e-4f) << "100 ms of a 1000 ms fade";
    EXPECT_EQ(task, object->heldSprite()->getParent()) << "the owner task is the sprite's parent frame";
}

// A source rectangle is any four ints a script gives; building its texture
// corners must not overflow (the sanitized build stops if it does).
TEST_F(ScriptSprite, SurfaceRectanglesAtTheIntLimitsAreDrawnSafely)
{
    // The texture is a local variable while the sprites that use it live in the script, so the
    // test has to end with a run that lets them go.
    SurfaceTexture surface(640, 360, "suf://shot");
    core.graphics.named["suf://shot"] = &surface;
    core.graphics.loadable["suf://shot"] = &surface;
    // With the largest int as both left edge and width, the right edge would be 2147483647 +
    // 2147483647 = 4294967294, which no int holds. The second rectangle goes past the other limit.
    // The smallest int is written as a subtraction, since its digits without the sign are already
    // one above the largest int.
    for (const char* rect : {"0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff",
                             "-0x7fffffff - 1, -0x7fffffff - 1, -0x7fffffff - 1, -0x7fffffff - 1"}) {
        EXPECT_EQ("0", Run(std::string("::s <- SQSprite(\"shot\"); out = \"\" + s.createScreen(") + rect + ")"))
            << rect;
        Frames(1);
    }
    Run("");  // the sprite goes while its surface is still there
}

// A source is as large as an int holds a side, whichever way it is made: a
// colour, a picture's sub-rectangle, a mask of either. Split in four and
// drawn, its cells take their colours from their places across the whole
// source: with the top-left corner red and the others black, the corner at
// the centre is a quarter red. The sanitized build stops at the size turned
// into an int it does not fit.
TEST_F(ScriptSprite, ASplitOfTheLargestSourceColoursItsCellsAcrossIt)
{
    // A mask draws through this fake, which lives only as long as the test. The empty run at the
    // end drops the last mask while the fake still exists.
    OstrelTest::FakeSpriteMask engineMask;
    core.graphics.spriteMask = &engineMask;
    // The four scripts name their object "s" in the same way, so the steps after them can be
    // shared. Two make an SQSprite and two an SQSpriteMask.
    const struct {
        const char* name;
        const char* make;
    } cases[] = {
        {"a colour", "::s <- SQSprite(\"s\"); s.createColor(0x7fffffff, 0x7fffffff, 0.0, 0.0, 0.0)"},
        {"a picture's sub-rectangle", "::s <- SQSprite(\"s\"); s.create(\"pic.png\", 0, 0, 0x7fffffff, 0x7fffffff)"},
        {"a colour mask", "::s <- SQSpriteMask(\"s\"); s.createColor(0x7fffffff, 0x7fffffff, 0.0, 0.0, 0.0)"},
        {"a mask of a picture's sub-rectangle",
         "::s <- SQSpriteMask(\"s\"); s.create(\"pic.png\", 0, 0, 0x7fffffff, 0x7fffffff)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the two colours matters: -1 paints all four corners black, and the red for
        // corner 0 has to come after it or it would be painted over. Both have a duration of 0, so
        // they hold at once.
        ASSERT_EQ("ok", Run(std::string(c.make) +
                            "\ns.setColor(-1, 0.0, 0.0, 0.0, 0, 0); s.setColor(0, 1.0, 0.0, 0.0, 0, 0)\n"
                            "s.splitFace(2, 2, 0.0, 1, 1); out = \"ok\""));
        // A picture, a colour and a mask do not draw through the same fake. All three lists are
        // emptied before the draw and joined after it, so the check need not know which one a case
        // uses.
        for (auto* recorder : {&engineSprite.quads, &colourPrimitive.quads, &engineMask.quads}) recorder->clear();
        Frames(1);
        // Sprites and masks are reached through the rendering base they share, which is enough to
        // prepare the drawing of either.
        auto* object = dynamic_cast<CRenderingTaskObject*>(task->findObject("s"));
        ASSERT_NE(nullptr, object);
        object->prepareDraw();
        std::vector<OstrelTest::RecordedQuad> quads = engineSprite.quads;
        for (const auto* more : {&colourPrimitive.quads, &engineMask.quads})
            quads.insert(quads.end(), more->begin(), more->end());
        ASSERT_EQ(quads.size(), 4u) << "one quad a cell";
        // A multiset, because equal colours have to be counted and not merged. Four cells of four
        // corners give 16 entries, and the expected counts add up to that: 1 + 4 + 4 + 7.
        std::multiset<uint32_t> colours;
        for (const auto& quad : quads) colours.insert(quad.colours.begin(), quad.colours.end());
        // Red 255 at the corner, 127 halfway along its two edges, 63 at the
        // centre each cell shares, 0 wherever the black corners rule.
        EXPECT_EQ(colours.count(0xFF0000FFu), 1u);
        // Red is the lowest byte and alpha the highest. Halfway along an edge the red is 255 / 2,
        // cut to 127 or 0x7F; the edge's middle belongs to two cells, and there are two such
        // edges, hence 4. At the centre it is 255 / 4, cut to 63 or 0x3F, once in each cell.
        EXPECT_EQ(colours.count(0xFF00007Fu), 4u);
        EXPECT_EQ(colours.count(0xFF00003Fu), 4u);
        EXPECT_EQ(colours.count(0xFF000000u), 7u);
    }
    // Ends the last script's objects before engineMask, a local variable, goes out of scope.
    Run("");
}

TEST_F(ScriptSprite, SurfaceSpritesCaptureFreezeAndTellTheirViewers)
{
    // The same texture is entered both as a named surface and as one that can be loaded, because
    // the viewer sprite opens it by its name as if it were a picture.
    SurfaceTexture surface(640, 360, "suf://shot");
    core.graphics.named["suf://shot"] = &surface;
    core.graphics.loadable["suf://shot"] = &surface;
    // The first group is a successful create, capture on, not paused, and the screen's size.
    // Pausing turns the paused state on and capture off together. The viewer is asked before and
    // after s = null: that drops the last reference to the surface sprite, so it is destroyed at
    // once and the second answer is already 1.
    EXPECT_EQ("0 1 0 640x360 | 1 0 | 0 1",
              Run("::s <- SQSprite(\"shot\")\n"
                  "out = s.createScreen(-1, 0, 0, 0) + \" \" + s.isCaptureEnabled() + \" \" + s.isPaused()\n"
                  "s.getSize(); out += \" \" + SQMATH_RET_1 + \"x\" + SQMATH_RET_2\n"
                  "s.pause(); out += \" | \" + s.isPaused() + \" \" + s.isCaptureEnabled()\n"
                  "::v <- SQSprite(\"viewer\"); v.create(\"suf://shot\", -1, 0, 0, 0)\n"
                  "out += \" | \" + v.isDeletedTexture()\n"
                  "s = null\n"
                  "out += \" \" + v.isDeletedTexture()"))
        << "the surface is screen sized; its destruction marks every sprite drawing from it";
    EXPECT_FALSE(app->textureWatcher->isWatched("suf://shot")) << "a destroyed surface leaves the watcher";

    Run("::s <- SQSprite(\"shot\"); s.createScreen(-1, 0, 0, 0)");
    auto* screen = dynamic_cast<Squirrel::SQSprite*>(task->findObject("shot"));
    ASSERT_NE(nullptr, screen);
    // Both counters are cleared, since the scripts above used the same texture. From here on the
    // numbers belong to the steps below alone.
    surface.saves = surface.releases = 0;
    EXPECT_EQ(1, screen->isCapturing());
    // Emptied just before the call under test, so the exact lists below contain what capture() did
    // and nothing from the create.
    core.graphics.calls.clear();
    engineSprite.calls.clear();
    screen->capture();
    EXPECT_EQ(std::vector<std::string>{"DrawTextureToTarget screen -> texture"}, core.graphics.calls);
    EXPECT_EQ(std::vector<std::string>{"Invalidate"}, engineSprite.calls) << "the copied screen is shown";

    // Turning capture off asks for a snapshot that the next update takes, so the count is read
    // once before the frame and once after it. A second request while capture is already off must
    // leave it at 1.
    screen->setCapture(0);
    EXPECT_EQ(0, surface.saves) << "the snapshot waits for the update";
    Frames(1);
    EXPECT_EQ(1, surface.saves);
    EXPECT_EQ(0, screen->isCapturing());
    screen->setCapture(0);
    Frames(1);
    EXPECT_EQ(1, surface.saves) << "capture already off: no new snapshot";
    // Resuming gives the snapshot back, once, and ends the paused state that turning capture off
    // had brought about.
    screen->onResume();
    EXPECT_EQ(1, surface.releases);
    EXPECT_EQ(0, screen->isPaused());
    screen->setCapture(3);
    EXPECT_EQ(3, screen->isCaptureEnabled()) << "the flag is kept as given";
    // Run here serves to restart the VM. The count after it proves that the sprite gave back its
    // reference, and the texture, a local variable, can then go.
    Run("out = \"\"");  // the VM restarts: the surface sprite is released
    EXPECT_EQ(0, surface.refs);
}

// A live scene surface shows what others drew into it since the last
// frame, also while it is erased; a frozen one keeps its picture.
TEST_F(ScriptSprite, ALiveSceneSurfaceIsRefreshedBeforeItDraws)
{
    SurfaceTexture surface(640, 360, "suf://layer");
    core.graphics.named["suf://layer"] = &surface;
    Run("::s <- SQSprite(\"layer\"); s.createScene(-1, 0, 0, 0)");
    auto* scene = dynamic_cast<Squirrel::SQSprite*>(task->findObject("layer"));
    ASSERT_NE(nullptr, scene);
    // Capture decides whether the surface is refreshed, erase whether it is drawn. Live and
    // visible does both, live and erased still refreshes, frozen and visible draws the picture it
    // has.
    const struct {
        int capture, erase;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 0, {"Invalidate", "Draw"}},
        {1, 1, {"Invalidate"}},
        {0, 0, {"Draw"}},
    };
    for (const auto& c : cases) {
        scene->setCapture(c.capture);
        scene->setErase(c.erase);
        scene->heldSprite()->updateTransform();
        engineSprite.calls.clear();
        scene->draw();
        std::vector<std::string> calls;
        // The engine sprite records other calls too, and they are passed over here. The order of
        // the two kept ones is compared, so a refresh that came after the draw would fail.
        for (const std::string& call : engineSprite.calls)
            if (call == "Invalidate" || call == "Draw") calls.push_back(call);
        EXPECT_EQ(c.calls, calls) << "capture " << c.capture << " erase " << c.erase;
    }
    // The surface is a local variable, so the sprite drawing from it must go before the test
    // returns.
    host.reset();
}

// A clickable sprite answers isOver where it stands even while erased, and
// one that asks for it shows the hand cursor while the mouse is over it.
TEST_F(ScriptSprite, HoveredSpritesChangeTheCursorAndErasedOnesStillAnswer)
{
    // The fake mouse stands at (10, 20).
    const struct {
        // The sprite covers 0 to 64 on both axes, so the mouse lies inside it. The clickable flag
        // alone decides what isOver says. The hand needs both flags, as the last row shows: asking
        // for the cursor without being clickable leaves the arrow.
        int clickable, changeCursor, erase;
        int over;
        int cursor;
    } cases[] = {
        {1, 1, 0, 1, kCursorHand},
        {1, 1, 1, 1, kCursorHand},
        {1, 0, 0, 1, kCursorArrow},
        {0, 1, 0, 0, kCursorArrow},
    };
    for (const auto& c : cases) {
        Run("::s <- SQSprite(\"a\"); s.create(\"pic.png\", 0, 0, 64, 64)\n"
            "s.setClickable(" + std::to_string(c.clickable) + ", 0); s.setChangeCursor(" +
            std::to_string(c.changeCursor) + "); s.setErase(" + std::to_string(c.erase) + ")");
        auto* sprite = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
        ASSERT_NE(nullptr, sprite);
        // The sprite's place has to be worked out and its drawing prepared before the frame's
        // update compares it with the mouse.
        sprite->heldSprite()->updateTransform();
        sprite->prepareDraw();
        // Set back by hand, so that a hand left by the row before cannot pass for the answer of
        // this one.
        app->cursorKind = kCursorArrow;
        Frames(1);
        EXPECT_EQ(c.over, sprite->isOver()) << "erase " << c.erase << " clickable " << c.clickable;
        EXPECT_EQ(c.cursor, app->cursorKind) << "change cursor " << c.changeCursor << " clickable " << c.clickable;
    }
}

// An object that made a surface and then a movie plays the movie: the five
// capture methods are the movie's again.
TEST_F(ScriptSprite, AMovieAfterASurfaceTakesThePlaybackMethods)
{
    // The movie and the texture for its frames are local, so the object playing it is dropped with
    // the host at the end of the test.
    OstrelTest::FakeMovie movie;
    OstrelTest::FakeTexture frame{320, 180};
    core.movie = &movie;
    core.graphics.blank = {&frame};
    // The numbers are the successful createMovie, then playing and paused both 1 after pause,
    // since a paused movie still counts as playing, then 0 for paused after onResume. The last 0
    // is the capture flag, which the surface had set and the movie must not inherit.
    EXPECT_EQ("0 1 1 0 0",
              Run("::s <- SQSprite(\"shot\"); s.createScreen(-1, 0, 0, 0); out = s.createMovie(\"m.mp4\", 0) + \" \"\n"
                  "s.play(0); s.pause(); out += s.isPlaying() + \" \" + s.isPaused() + \" \"\n"
                  "s.onResume(); out += s.isPaused() + \" \" + s.isCaptureEnabled()"))
        << "a movie made after a surface captures nothing, as a movie made fresh";
    // The list is complete and in order, so a play, pause or resume that went to the old surface
    // would be missing from it.
    EXPECT_EQ((std::vector<std::string>{"Open m.mp4 0", "Play 0", "Pause", "Resume"}), movie.calls);
    host.reset();
}

TEST_F(ScriptSprite, PlainSpritesHaveNoCaptureStates)
{
    // A picture has neither a surface nor a movie behind it. Setting capture, playing and pausing
    // are accepted without an error and change nothing that the getters show.
    EXPECT_EQ("0 0 0 0",
              Run("::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0)\n"
                  "s.setCapture(1); s.play(0)\n"
                  "out = s.isCaptureEnabled() + \" \" + s.isPaused() + \" \"; s.pause()\n"
                  "out += s.isPaused() + \" \" + s.isCaptureEnabled()"));
}

TEST_F(ScriptSprite, MaskObjectsStandBehindTheirMask)
{
    // A mask that names another object takes that object's priority plus one: -65536 gives -65535.
    // A sound has no place in the draw order and counts as the largest int, where adding one would
    // overflow, so the mask stays at 2147483647. Its own name, an empty one and an unknown one
    // leave the priority alone, which is why the empty case sets 3 first.
    const OstrelTest::ScriptCase cases[] = {
        {"a new mask", "out = \"\" + SQSpriteMask(\"a\").getPriority()", "-65536"},
        {"behind another mask",
         "::a <- SQSpriteMask(\"a\"); ::b <- SQSpriteMask(\"b\"); b.setMask(\"a\"); out = \"\" + b.getPriority()",
         "-65535"},
        {"its own name", "::a <- SQSpriteMask(\"a\"); a.setMask(\"a\"); out = \"\" + a.getPriority()", "-65536"},
        {"an empty name",
         "::a <- SQSpriteMask(\"a\"); a.setPriority(3); a.setMask(\"\"); out = \"\" + a.getPriority()", "3"},
        {"an unknown name", "::a <- SQSpriteMask(\"a\"); a.setMask(\"nobody\"); out = \"\" + a.getPriority()",
         "-65536"},
        {"an object without a render entry stays at the largest priority",
         "::s <- SQSound(\"snd\"); ::a <- SQSpriteMask(\"a\"); a.setMask(\"snd\"); out = \"\" + a.getPriority()",
         "2147483647"},
        {"a colour mask",
         "::a <- SQSpriteMask(\"a\"); out = a.createColor(64, 32, 1.0, 0.0, 0.0) + \" \"\n"
         "a.getColor(3); out += SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4\n"
         "out += \" \" + a.isCaptureEnabled()",
         "0 1 0 0 1 0"},
        {"switches before a create", "::a <- SQSpriteMask(\"a\"); a.setDiffuseOnly(1); out = \"ok\"", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(c.script)) << c.name;
}

// Objects that take a mask by name (smoke) look through the script object to
// the mask sprite it holds.
TEST_F(ScriptSprite, MaskObjectsHandOutTheirMaskSprite)
{
    // The create has to succeed first, since a mask object without a sprite would have no mask to
    // hand out.
    ASSERT_EQ("0", Run("::a <- SQSpriteMask(\"a\"); out = \"\" + a.createColor(64, 32, 1.0, 0.0, 0.0)"));
    Ostrel::CTaskObject* object = task->findObject("a");
    ASSERT_NE(nullptr, object);
    EXPECT_NE(nullptr, dynamic_cast<Ostrel::CSpriteMask*>(object->getFrame()));
}

// A frozen surface's pixels travel with the object's block: written from one
// screen sprite, read into another of the same size, passed over by one of
// another size; a live surface writes none.
TEST_F(ScriptSprite, SavedBlocksCarryFrozenSurfacePixels)
{
    // A writer, a reader of the same size and one of another size. They are kept in C++ so that
    // the pixel buffers can be compared directly after the script.
    SurfaceTexture shot(64, 32, "suf://shot"), copy(64, 32, "suf://copy"), small(16, 16, "suf://small");
    for (SurfaceTexture* t : {&shot, &copy, &small}) {
        // Saving and loading pixels goes through Lock, which this fake refuses unless told
        // otherwise.
        t->lockable = true;
        core.graphics.named[t->name] = t;
    }
    // A pattern unlike the zeros the other buffers start with, so equal buffers at the end mean
    // that the pixels went through the file. The cast keeps the low byte of each product.
    for (size_t i = 0; i < shot.pixels.size(); ++i) shot.pixels[i] = static_cast<unsigned char>(i * 7);
    const std::string path = testing::TempDir() + "sprite-block.bin";
    // surface() turns capture off right after the create, so all three begin frozen, the state in
    // which a block carries pixels.
    const std::string setup =
        "::f <- SQFile(\"save\"); f.open(\"" + path +
        "\", 2, 0)\n"
        "function surface(name) { local s = SQSprite(name); s.createScreen(-1, 0, 0, 0);"
        " s.setCapture(0); return s }\n"
        "::shot <- surface(\"shot\"); ::copy <- surface(\"copy\"); ::small <- surface(\"small\")\n";
    // Two blocks are written one behind the other: the frozen one ends at frozenEnd, the live one
    // after it. The first length less the second is the pixels, 64 x 32 x 4 = 8192. Back at the
    // start, copy reads the first block and stops exactly at its end, and small reads it with
    // success as well. The read begun four bytes in meets the wrong stamp and gives 0.
    EXPECT_EQ("1 1 8192 | 1 1 1 | 0",
              Run(setup +
                  "out = shot.serialize(\"save\") + \" \"\n"
                  "local frozenEnd = f.getFilePosition()\n"
                  "shot.setCapture(1)\n"
                  "out += shot.serialize(\"save\") + \" \" + (frozenEnd - (f.getFilePosition() - frozenEnd))\n"
                  "f.seekStart(0)\n"
                  "out += \" | \" + copy.deserialize(\"save\") + \" \" + (f.getFilePosition() == frozenEnd ? 1 : 0)\n"
                  "f.seekStart(0)\n"
                  "out += \" \" + small.deserialize(\"save\")\n"
                  "f.seekStart(4)\n"
                  "out += \" | \" + copy.deserialize(\"save\")"))
        << "a live surface's block lacks the 64 x 32 x 4 bytes; a wrong stamp fails the read";
    EXPECT_EQ(shot.pixels, copy.pixels) << "the frozen surface's rows restored";
    EXPECT_EQ(std::vector<unsigned char>(small.pixels.size(), 0), small.pixels) << "another size keeps its picture";
    EXPECT_EQ(0, shot.locks) << "every lock was undone";
    host.reset();  // the sprites go before their textures
}

// A block that fails after the sprite's own state was read (the capture
// flag's or the pixel count's tag damaged) changes nothing: the reader keeps
// its afterimage trail, its capture state and its picture.
TEST_F(ScriptSprite, ADamagedBlockLeavesTheReaderAsItWas)
{
    // The reader's texture has the writer's size, so the pixels would be taken over if the block
    // were whole. What the damaged rows leave unchanged is then due to the damage and not to the
    // size.
    SurfaceTexture shot(64, 32, "suf://shot"), copy(64, 32, "suf://copy");
    for (SurfaceTexture* t : {&shot, &copy}) {
        t->lockable = true;
        core.graphics.named[t->name] = t;
    }
    for (size_t i = 0; i < shot.pixels.size(); ++i) shot.pixels[i] = static_cast<unsigned char>(i * 5 + 1);
    const std::string path = testing::TempDir() + "sprite-damaged.bin";
    // Shared by the writing run and the reading runs, so that they name the same file and open it
    // in the same way.
    const std::string open = "::f <- SQFile(\"save\"); f.open(\"" + path + "\", 2, 0)\n";
    // The writer is frozen and has a trail of 3, the reader below is live with a trail of 2. The
    // two differ in each state that is compared, so it can be told which one the reader ended up
    // with.
    ASSERT_EQ("1", Run(open +
                       "::shot <- SQSprite(\"shot\"); shot.createScreen(-1, 0, 0, 0); shot.setCapture(0)\n"
                       "shot.setBlur(1, 3, 0.5, 32, 1, 0)\n"
                       "out = \"\" + shot.serialize(\"save\")\n"
                       "::f = null  // the update complete: the file takes its place"));
    // The stream is closed at the end of the inner block, before the loop writes to the same path.
    // It is read as binary, since the block holds bytes that text mode could change on some
    // systems.
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The pixels are the last thing in the file, so the places to damage are counted back from
    // where they begin. The check below makes sure that at least 16 bytes stand in front of them,
    // without which the subtraction in the loop would wrap round.
    const size_t pixelBytes = shot.pixels.size();
    ASSERT_GT(good.size(), pixelBytes + 16);
    // The intact row proves that the same reader does take over trail 3, capture off and the
    // pixels. In the damaged rows it must keep trail 2, capture on and its cleared picture,
    // although the trail stands earlier in the block than the damage. The tags lie 16 and 8 bytes
    // before the pixels.
    const struct {
        const char* name;
        size_t at;  // the word set to 1, counted back from the pixels; 0: none
        const char* result;
        uint32_t trail;
        int32_t capturing;
        bool pixels;
    } cases[] = {
        {"intact", 0, "1", 3, 0, true},
        {"the capture flag's tag", 16, "0", 2, 1, false},
        {"the pixel count's tag", 8, "0", 2, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        if (c.at) {
            const uint32_t one = 1;
            // Four bytes are overwritten in place and the length does not change, so what follows
            // the damaged word stays where the reader looks for it.
            bytes.replace(good.size() - pixelBytes - c.at, 4, reinterpret_cast<const char*>(&one), 4);
        }
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete when the script opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // The intact row fills this buffer with the writer's pixels. Without clearing it, the rows
        // after it would find equal buffers whether or not anything had been read.
        std::fill(copy.pixels.begin(), copy.pixels.end(), 0);
        ASSERT_EQ(c.result, Run(open +
                                "::copy <- SQSprite(\"copy\"); copy.createScreen(-1, 0, 0, 0); copy.setCapture(1)\n"
                                "copy.setBlur(1, 2, 0.5, 32, 1, 0)\n"
                                "out = \"\" + copy.deserialize(\"save\")"));
        auto* reader = dynamic_cast<Squirrel::SQSprite*>(task->findObject("copy"));
        // Checked before the lines below read through it; a failed load that dropped the sprite
        // would end the test here.
        ASSERT_TRUE(reader && reader->heldSprite());
        EXPECT_EQ(c.trail, reader->heldSprite()->getAfterImage().count);
        EXPECT_EQ(c.capturing, reader->isCaptureEnabled());
        EXPECT_EQ(c.pixels, copy.pixels == shot.pixels);
        EXPECT_EQ(0, copy.locks) << "every lock undone";
    }
    host.reset();
}

// The mask and render-target classes write their blocks into the state
// file and read them back into objects of their class: a paused surface
// with its pixels and its paused state, a live one without pixels. A reader
// ends at the block's end whatever it found.
TEST_F(ScriptSprite, MaskAndRenderTargetBlocksGoThroughTheStateFile)
{
    // One texture for the writer "w" and one for the reader "r", found by those names. Only the
    // two surface rows use them; the masks are plain colours.
    SurfaceTexture written(64, 32, "suf://w"), read(64, 32, "suf://r");
    for (SurfaceTexture* t : {&written, &read}) {
        t->lockable = true;
        core.graphics.named[t->name] = t;
    }
    for (size_t i = 0; i < written.pixels.size(); ++i) written.pixels[i] = static_cast<unsigned char>(i * 3 + 1);
    const std::string path = testing::TempDir() + "sprite-classes.bin";
    // The expected text is the result of the save, the result of the load, whether the reader
    // stopped at the block's end, and the value of readBack. A mask without a sprite fails both
    // ways and yet ends at the right place, so a block behind it could still be read. The live row
    // pauses its reader first, and loading must undo that.
    const struct {
        const char* name;
        const char* writer;
        const char* reader;
        const char* readBack;
        const char* expected;
        bool pixels;
    } cases[] = {
        {"a mask", "::w <- SQSpriteMask(\"w\"); w.createColor(8, 8, 1.0, 1.0, 1.0)",
         "::r <- SQSpriteMask(\"r\"); r.createColor(8, 8, 1.0, 1.0, 1.0)", "r.getPriority()", "1 1 1 -65536",
         false},
        {"a mask without a sprite", "::w <- SQSpriteMask(\"w\")", "::r <- SQSpriteMask(\"r\")", "0", "0 0 1 0",
         false},
        {"a paused surface", "::w <- SQSpriteRenderTarget(\"w\"); w.create(64, 32, 0); w.pause()",
         "::r <- SQSpriteRenderTarget(\"r\"); r.create(64, 32, 0)", "r.isPaused()", "1 1 1 1", true},
        {"a live surface", "::w <- SQSpriteRenderTarget(\"w\"); w.create(64, 32, 0)",
         "::r <- SQSpriteRenderTarget(\"r\"); r.create(64, 32, 0); r.pause()", "r.isPaused()", "1 1 1 0", false},
    };
    for (const auto& c : cases) {
        // The row with the paused surface fills this buffer, and the live row after it expects it
        // to differ from the writer's.
        std::fill(read.pixels.begin(), read.pixels.end(), 0);
        const std::string script = "::f <- SQFile(\"save\"); f.open(\"" + path + "\", 2, 0)\n" + c.writer + "\n" +
                                   c.reader + "\n"
                                   "out = w.serialize(\"save\") + \" \"\n"
                                   "local end = f.getFilePosition(); f.seekStart(0)\n"
                                   "out += r.deserialize(\"save\") + \" \" + (f.getFilePosition() == end ? 1 : 0)\n"
                                   "out += \" \" + " + c.readBack;
        EXPECT_EQ(c.expected, Run(script)) << c.name;
        EXPECT_EQ(c.pixels, written.pixels == read.pixels) << c.name;
        // In the mask rows "r" is an SQSpriteMask, the cast gives null and the check is passed
        // over. In the others the surface must have stopped rendering exactly when pixels were
        // loaded, or the next frame would draw over them.
        if (auto* target = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("r"))) {
            EXPECT_EQ(c.pixels, target->getSurface()->isRenderingOff()) << c.name << ": a paused load shows its picture";
        }
        EXPECT_EQ(0, written.locks + read.locks) << c.name << ": every lock undone";
    }
    host.reset();
}

// A save whose pixels do not all reach the file reports the failure.
TEST_F(ScriptSprite, AShortPixelWriteFailsTheSave)
{
    // 256 x 256 x 4 = 262144 bytes of pixels, four times the limit set below, so the write fails
    // in the pixels and not in the small part before them.
    SurfaceTexture shot(256, 256, "suf://shot");
    shot.lockable = true;
    core.graphics.named[shot.name] = &shot;
    const std::string path = testing::TempDir() + "sprite-short.bin";
    // The same script runs twice, with and without the limit. The first run has to give 1, so the
    // 0 of the second is due to the limit alone.
    const std::string script = "::f <- SQFile(\"save\"); f.open(\"" + path + "\", 1, 0)\n"
                               "::s <- SQSprite(\"shot\"); s.createScreen(-1, 0, 0, 0); s.setCapture(0)\n"
                               "out = \"\" + s.serialize(\"save\")";
    EXPECT_EQ("1", Run(script)) << "the whole block fits";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // A write past the file size limit raises this signal, whose default action ends the process.
    // Ignored, it lets the write fail with an error that the save can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one is kept from the saved values, so the process
    // is allowed to raise its limit again afterwards.
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;  // the headers fit, 256 KiB of pixels do not
    setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for every file the process writes, the test's own output included. The
    // result is therefore only stored here and compared after the limit and the signal handler
    // have been put back.
    const std::string result = Run(script);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ("0", result);
    host.reset();
}

TEST_F(ScriptSprite, RenderTargetsMakeSurfacesAndFollowTheLiveRules)
{
    // The first group is the create and the size, with two unused values as 0; the last 0 is a
    // create by an object with an empty name. The later checks look at how the graphics fake was
    // asked for the two surfaces.
    EXPECT_EQ(
        "0 640 360 0 0 | 0",
        Run("::t <- SQSpriteRenderTarget(\"layer\")\n"
            "out = t.create(640, 360, 0) + \" \"\n"
            "t.getSize(); out += SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3 + \" \" + SQMATH_RET_4\n"
            "out += \" | \" + SQSpriteRenderTarget(\"\").create(32, 32, 0)"));
    EXPECT_EQ(1u, core.graphics.named.count("suf://layer")) << "a named object's surface is shared by name";
    EXPECT_EQ(1, std::count(core.graphics.calls.begin(), core.graphics.calls.end(), "CreateRenderTarget 32x32 2"))
        << "an unnamed one is anonymous";
    EXPECT_EQ("error: Incorrect function argument", Run("SQSpriteRenderTarget(\"t\").create(640, 360.0, 0)"));
    EXPECT_EQ("error: Incorrect function argument",
              Run("SQSpriteRenderTarget(\"t\").create(640, 360)"))
        << "the third value must be given although nothing reads it";

    // The small source surface has to exist before the steps below, which name it as the copy
    // source.
    Run("::t <- SQSpriteRenderTarget(\"layer\"); t.create(64, 64, 0)\n"
        "::src <- SQSpriteRenderTarget(\"src\"); src.create(32, 32, 0)");
    auto* target = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("layer"));
    ASSERT_NE(nullptr, target);
    CSpriteRenderTarget* surface = target->getSurface();
    ASSERT_NE(nullptr, surface);
    // The paused state a script sees and the surface's own switch for rendering are two things,
    // and a step can change one without the other, so both are written down for each.
    struct Step {
        const char* call;
        int paused;
        bool frozen;
    };
    // The steps build on one another, so their order is part of the test. Copying from src freezes
    // the surface without pausing it. Taking the source away lets it render again although the
    // stop before it still reads as paused, and the second stop freezes it anew. Setting capture
    // to 2 ends both states.
    const Step steps[] = {
        {"pause", 1, true},        {"pause", 1, true},          {"onResume", 0, false},
        {"setCopyTarget src", 0, true}, {"stop", 1, true},     {"setCopyTarget", 1, false},
        {"stop", 1, true},         {"setCapture 2", 0, false},
    };
    for (const Step& s : steps) {
        // Held as a string so that == compares the text and not two pointers. A call that matches
        // no branch below would do nothing and be checked against the state of the step before, so
        // a new step needs its branch.
        const std::string call = s.call;
        if (call == "pause") target->pause();
        else if (call == "onResume") target->onResume();
        else if (call == "stop") target->stop();
        else if (call == "setCopyTarget src") target->setCopyTarget("src");
        else if (call == "setCopyTarget") target->setCopyTarget("");
        else if (call == "setCapture 2") target->setCapture(2);
        EXPECT_EQ(s.paused, target->isPaused()) << s.call;
        EXPECT_EQ(s.frozen, surface->isRenderingOff()) << s.call;
    }
    EXPECT_EQ(2, target->isCaptureEnabled()) << "a nonzero capture value is kept";

    // Both records are emptied, so the lists compared below begin with the delayed rendering.
    core.graphics.calls.clear();
    engineSprite.calls.clear();
    target->setDelayRendering(1);
    EXPECT_EQ(1, target->isCapturing());
    target->capture();
    EXPECT_EQ(std::vector<std::string>{"Invalidate"}, engineSprite.calls) << "rendered mid-frame, shown anew";
    target->setDelayRendering(0);
    // Clearing only makes a note. The record is still empty after it, and the following draw makes
    // exactly one call, the fill. Delayed rendering is turned off first, so that this draw is an
    // ordinary one.
    target->clear();
    EXPECT_TRUE(core.graphics.calls.empty()) << "clear waits for the next draw";
    target->draw();
    EXPECT_EQ(std::vector<std::string>{"FillTexture"}, core.graphics.calls);

    // Made again while it copies another surface, it is frozen on the copy
    // as a surface made fresh and then given the copy source is.
    target->setCopyTarget("src");
    ASSERT_EQ(0, target->create(64, 64, 0));
    EXPECT_TRUE(target->getSurface()->isRenderingOff());
}

TEST_F(ScriptSprite, SpritesDrawIntoARenderTargetsSurface)
{
    // The fade of 0.25 is read from the surface of "layer". The object "back" has not been
    // created, so its methods act on the task's back buffer, whose fade is 1; a sprite object in
    // that state would answer 0.
    EXPECT_EQ("0.25 1",
              Run("::t <- SQSpriteRenderTarget(\"layer\"); t.create(64, 64, 0)\n"
                  "t.fade(0.25, 0, 0)\n"
                  "::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0); s.setSurface(\"layer\")\n"
                  "::before <- SQSpriteRenderTarget(\"back\")\n"
                  "out = t.getFade() + \" \" + before.getFade()"))
        << "the shared methods act on the surface, the back buffer's before a create";
    auto* target = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("layer"));
    auto* sprite = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
    ASSERT_TRUE(target && sprite);
    // The choice is looked up in both places, on the script object and on the sprite it holds,
    // since both have to name the same surface.
    EXPECT_EQ(target->getSurface(), sprite->getRenderTarget());
    EXPECT_EQ(target->getSurface(), sprite->heldSprite()->getRenderTarget());
    sprite->setSurface("");
    EXPECT_EQ(task->getBackBuffer(), sprite->heldSprite()->getRenderTarget()) << "back to the task's back buffer";
    // Here a time scale set before the create does pass to the new surface, as with sprites. A
    // shade mask behaves differently, which its own test shows.
    Run("::t <- SQSpriteRenderTarget(\"slow\"); t.setTimeScale(0.5); t.create(16, 16, 0)");
    auto* slow = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("slow"));
    ASSERT_NE(nullptr, slow);
    EXPECT_EQ(0.5f, slow->getSurface()->getTimeScale()) << "a new surface takes the object's time scale";
}

TEST_F(ScriptSprite, LinkParentsTheSpriteToANamedObjectsFrame)
{
    // A chain of one sprite on another and of a sprite on a render target, made in one script so
    // that the named objects exist when link looks them up.
    Run("::a <- SQSprite(\"a\"); a.create(\"pic.png\", -1, 0, 0, 0)\n"
        "::b <- SQSprite(\"b\"); b.create(\"pic.png\", -1, 0, 0, 0)\n"
        "::t <- SQSpriteRenderTarget(\"t\"); t.create(32, 32, 0)\n"
        "::c <- SQSprite(\"c\"); c.create(\"pic.png\", -1, 0, 0, 0)\n"
        "b.link(\"a\"); c.link(\"t\")");
    auto* a = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
    auto* b = dynamic_cast<Squirrel::SQSprite*>(task->findObject("b"));
    auto* c = dynamic_cast<Squirrel::SQSprite*>(task->findObject("c"));
    auto* t = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("t"));
    ASSERT_TRUE(a && b && c && t);
    EXPECT_EQ(a->heldSprite(), b->heldSprite()->getParent()) << "the named object's frame is its sprite";
    EXPECT_EQ(t->getSurface(), c->heldSprite()->getParent()) << "a render target's frame is its surface";
    b->link("");
    EXPECT_EQ(task, b->heldSprite()->getParent()) << "an empty name gives the owner task";
    // A name nobody has is treated as an empty one: the sprite leaves the surface it was linked to
    // and goes back to the task.
    c->link("nobody");
    EXPECT_EQ(task, c->heldSprite()->getParent());
}

// A link to the object itself, or one that closes a loop through other
// objects of any class with a frame, keeps the old parent; the next
// transform update still ends.
TEST_F(ScriptSprite, LinksThatWouldCloseALoopKeepTheOldParent)
{
    // A fresh set for each case, all of them hanging at the task. An expected parent other than
    // the task therefore comes from the links of that case.
    const char* const kObjects =
        "::a <- SQSprite(\"a\"); a.create(\"pic.png\", -1, 0, 0, 0)\n"
        "::b <- SQSprite(\"b\"); b.create(\"pic.png\", -1, 0, 0, 0)\n"
        "::r <- SQSpriteRenderTarget(\"r\"); r.create(32, 32, 0)\n"
        "::t <- SQText(\"t\"); t.initialize(0)\n"
        "::u <- SQText(\"u\"); u.initialize(0)\n"
        "::n <- SQNull3D(\"n\"); n.create()\n";
    struct Case {
        const char* name;
        const char* links;
        const char* object;  // whose frame's parent is read
        const char* parent;  // the named object whose frame it is; "" for the task
    };
    // The last link in a row is the one that would close the loop, and the object named is the one
    // that tried it. In the row of three classes a hangs at t and t at n, so n going below a would
    // make n its own ancestor; it is refused and n stays at the task. The last row has no loop and
    // must be let through.
    const Case cases[] = {
        {"sprite to itself", "a.link(\"a\")", "a", ""},
        {"sprite to itself keeps a named parent", "a.link(\"n\"); a.link(\"a\")", "a", "n"},
        {"two sprites", "b.link(\"a\"); a.link(\"b\")", "a", ""},
        {"render target to itself", "r.link(\"r\")", "r", ""},
        {"sprite and render target", "a.link(\"r\"); r.link(\"a\")", "r", ""},
        {"text to itself", "t.link(\"n\"); t.link(\"t\")", "t", "n"},
        {"two texts", "u.link(\"t\"); t.link(\"u\")", "t", ""},
        {"text and sprite", "a.link(\"t\"); t.link(\"a\")", "t", ""},
        {"null node to itself", "n.link(\"n\")", "n", ""},
        {"three classes", "a.link(\"t\"); t.link(\"n\"); n.link(\"a\")", "n", ""},
        {"a legal link still takes", "a.link(\"t\"); t.link(\"n\")", "t", "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", Run(std::string(kObjects) + c.links));
        CTaskObject* object = task->findObject(c.object);
        ASSERT_TRUE(object && object->getFrame());
        CFrame* expected = task;
        // The expected frame is fetched anew for each case, because each run makes its objects
        // again.
        if (*c.parent) expected = task->findObject(c.parent)->getFrame();
        EXPECT_EQ(expected, object->getFrame()->getParent());
        // The walk goes down from the task through the children. With a loop among the frames it
        // would not come to an end, so returning at all is part of the check.
        EXPECT_EQ(0, task->updateTransform());
    }
}

// An object whose link parent is let go of hangs back at the top (its owner
// task; a line end at its line) and is placed where its own move puts it,
// as an object never linked is; a link to an object without a frame yet (a
// sprite not created) does the same as a link to no object. Each class: a
// twin moved the same way and never linked gives the place.
TEST_F(ScriptSprite, AnObjectWhoseParentGoesIsPlacedByItsOwnMove)
{
    using Link = void (*)(CTaskObject&, const char*);
    // The script that makes an object of the class, and a way to link it from C++ between frames,
    // when no script is running.
    struct Case {
        const char* name;
        const char* make;  // `%` is the object
        Link link;
    };
    // The lambdas capture nothing and so turn into plain function pointers. The cast to a
    // reference throws if the object is of another class. A line links its ends one by one, so its
    // row passes the index 0, the same end that frameOf reads.
    const Case cases[] = {
        {"sprite", "::% <- SQSprite(\"%\"); %.createColor(32, 32, 1.0, 1.0, 1.0); %.move(50.0, 30.0, 0, 0)",
         [](CTaskObject& o, const char* name) { dynamic_cast<Squirrel::SQSprite&>(o).link(name); }},
        {"text", "::% <- SQText(\"%\"); %.initialize(0); %.create(\"ab\"); %.move(50.0, 30.0, 0, 0)",
         [](CTaskObject& o, const char* name) { dynamic_cast<Squirrel::SQText&>(o).link(name); }},
        {"node", "::% <- SQNull3D(\"%\"); %.create(); %.move(50.0, 30.0, 0.0, 0, 0)",
         [](CTaskObject& o, const char* name) { dynamic_cast<Squirrel::SQNull3D&>(o).link(name); }},
        {"line end", "::% <- SQLine(\"%\"); %.create(2); %.move(0, 50.0, 30.0, 0, 0)",
         [](CTaskObject& o, const char* name) { dynamic_cast<Squirrel::SQLine&>(o).link(0, name); }},
    };
    // The matrices are worked out first and the objects updated after that, so what an update
    // changes shows in the matrices of the following round. That is why the checks below come
    // after two rounds and not one.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            task->updateTransform();
            Frames(1);
        }
    };
    for (const Case& c : cases) {
        for (const bool release : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (release ? ": its node let go of" : ": linked to a sprite not created"));
            std::string make;
            for (const char* object : {"a", "b"}) {
                std::string text = c.make;
                // Replaces each % in turn. The loop ends because the names put in contain no %
                // themselves.
                for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, object);
                make += text + "\n";
            }
            // "s" is named and never created, so it exists and has no frame, which is what the
            // second half of each class links to.
            ASSERT_EQ("", Run(make + "::s <- SQSprite(\"s\")"));
            // The node is held here, not by the script, so that it can go
            // between frames.
            auto* node = new Squirrel::SQNull3D("n");
            // The node is moved to (10, 20) at once and owned by the test, which releases it in
            // one of two places: in the middle, as the event under test, or at the end of the
            // round.
            node->create();
            node->move(10.0f, 20.0f, 0.0f, 0, 0);
            CTaskObject* object = task->findObject("a");
            CFrame* linked = frameOf("a");
            CFrame* twin = frameOf("b");
            ASSERT_TRUE(object && linked && twin);
            // The parent before any link is kept here, since it is not the same for all classes: a
            // line's end hangs at its line.
            CFrame* home = linked->getParent();
            ASSERT_NE(nullptr, home);
            c.link(*object, "n");
            frames(2);
            ASSERT_EQ(node, linked->getParent());
            // Without a difference at this point the equal places below would prove nothing,
            // because the link might never have moved the object.
            ASSERT_NE(twin->worldMatrix.GetPosition().x, linked->worldMatrix.GetPosition().x) << "the node moves it";
            if (release) node->release();
            else c.link(*object, "s");
            frames(2);
            EXPECT_EQ(home, linked->getParent()) << "hung back where a link to nothing hangs it";
            // Compared exactly and not within a tolerance: both objects go through the same sums
            // with the same numbers, so the places agree to the last bit once the node is out of
            // the way.
            EXPECT_EQ(twin->worldMatrix.GetPosition().x, linked->worldMatrix.GetPosition().x);
            EXPECT_EQ(twin->worldMatrix.GetPosition().y, linked->worldMatrix.GetPosition().y);
            if (!release) node->release();
        }
    }
}

// An object linked to a line by the line's name hangs below the line's own
// frame, which the frame walk reaches, and is placed by its own move as a
// twin never linked is; before the line is made the name has no frame and
// the link goes home. Each class that links.
TEST_F(ScriptSprite, AnObjectLinkedToALineIsPlacedByItsOwnMove)
{
    // The script that makes an object and the one that links it; the line's end has the end's
    // index in front of the name.
    struct Case {
        const char* name;
        const char* make;  // `%` is the object
        const char* link;  // of the object "a" to the line "l"
    };
    // Each moves over ten frames, so that a place not renewed each frame
    // falls behind its twin's.
    const Case cases[] = {
        {"sprite", "::% <- SQSprite(\"%\"); %.createColor(32, 32, 1.0, 1.0, 1.0); %.move(70.0, 40.0, 10, 0)",
         "a.link(\"l\")"},
        {"text", "::% <- SQText(\"%\"); %.initialize(0); %.create(\"ab\"); %.move(70.0, 40.0, 10, 0)",
         "a.link(\"l\")"},
        {"node", "::% <- SQNull3D(\"%\"); %.create(); %.move(70.0, 40.0, 0.0, 10, 0)", "a.link(\"l\")"},
        {"line end", "::% <- SQLine(\"%\"); %.create(2); %.move(0, 70.0, 40.0, 10, 0)", "a.link(0, \"l\")"},
    };
    // Makes the same text for two names, so that the linked object and its twin cannot differ in
    // anything but the link.
    const auto each = [](const char* text, const char* object) {
        std::string made = text;
        for (size_t at; (at = made.find('%')) != std::string::npos;) made.replace(at, 1, object);
        return made + "\n";
    };
    for (const Case& c : cases) {
        for (const bool made : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (made ? "" : ": the line not made yet"));
            // The line comes first in the script and has its name in both rounds. In the second it
            // was never created and has no frame to hang at.
            ASSERT_EQ("", Run(std::string("::l <- SQLine(\"l\")") + (made ? "; l.create(2)" : "") + "\n" +
                              each(c.make, "a") + each(c.make, "b") + c.link));
            CFrame* linked = frameOf("a");
            CFrame* twin = frameOf("b");
            auto* line = dynamic_cast<Squirrel::SQLine*>(task->findObject("l"));
            ASSERT_TRUE(linked && twin && line);
            // The cast gives both sides of the conditional the type CFrame*. The home is asked of
            // the frame itself, because it differs between the classes.
            EXPECT_EQ(made ? static_cast<CFrame*>(line->line()) : linked->homeFrame(), linked->getParent());
            for (int i = 0; i < 5; ++i) {
                task->updateTransform();
                Frames(1);
            }
            // Guards the two comparisons that follow: a pair of objects that both stood still at 0
            // would agree as well.
            EXPECT_NE(0.0f, twin->worldMatrix.GetPosition().x) << "the twin moves";
            EXPECT_EQ(twin->worldMatrix.GetPosition().x, linked->worldMatrix.GetPosition().x);
            EXPECT_EQ(twin->worldMatrix.GetPosition().y, linked->worldMatrix.GetPosition().y);
        }
    }
}

// A sprite takes the camera of the object it names and drops it for a name
// that gives none.
TEST_F(ScriptSprite, ASpriteTakesTheCameraOfTheObjectItNames)
{
    // The least that is needed to be found by name and to answer with a camera. It adds no
    // reference of its own, so the count in the fake is that of the sprite.
    struct CameraObject : CTaskObject {
        explicit CameraObject(Zelta::ICamera* c) : CTaskObject("eye"), camera(c) {}
        void* getCamera() override { return camera; }
        Zelta::ICamera* camera;
    };
    OstrelTest::FakeCamera camera;
    CameraObject holder(&camera);
    // The holder lives on the stack and the task gets its address, so it has to be taken out again
    // before the test returns.
    task->addObject(&holder);
    Run("::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0); s.setCamera(\"eye\", 1000.0, 45.0)");
    auto* sprite = dynamic_cast<Squirrel::SQSprite*>(task->findObject("a"));
    ASSERT_NE(nullptr, sprite);
    EXPECT_EQ(&camera, sprite->heldSprite()->getCamera());
    EXPECT_EQ(&camera, engineSprite.camera) << "the engine sprite projects through it";
    EXPECT_EQ(1, camera.refs);
    // The sprite names itself, an object that exists and has no camera. The one held before must
    // be let go and its reference given back, in the sprite and in the engine sprite alike.
    sprite->setCamera("a", 1000.0, 45.0);
    EXPECT_EQ(nullptr, sprite->heldSprite()->getCamera()) << "an object without a camera";
    EXPECT_EQ(nullptr, engineSprite.camera);
    EXPECT_EQ(0, camera.refs);
    // The script objects go while the camera still exists, and the holder is taken out of the task
    // last.
    host.reset();
    task->removeObject(&holder);
}

TEST_F(ScriptSprite, ScreenEffectsReachTheSpriteWithAnEngineSprite)
{
    // The script uses a slot s that the line in front of it provides, so the same calls run on a
    // picture and on a plain colour. The colour run sets both exchange variables to 0 first,
    // because its getter writes nothing and the result would otherwise be whatever they held.
    const char* const script =
        "s.setRadialBlur(3.0, 4.0, 0.0, 1.0, 0, 0); s.getRadialBlurCenter()\n"
        "out = SQMATH_RET_1 + \" \" + SQMATH_RET_2\n";
    EXPECT_EQ("3 4", Run(std::string("::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0)\n") + script));
    EXPECT_EQ("0 0", Run(std::string("::s <- SQSprite(\"a\"); s.createColor(8, 8, 1.0, 1.0, 1.0)\n"
                                       "SQMATH_RET_1 = 0.0; SQMATH_RET_2 = 0.0\n") +
                           script))
        << "a colour sprite has no engine sprite to keep them";
}

}  // namespace

namespace {

// Adds the two engine objects that the displacement map and the shade mask need. Both are entered
// after the base set-up, which prepares the graphics they are entered in.
class ScriptEffectSurface : public ScriptSprite {
protected:
    void SetUp() override
    {
        ScriptSprite::SetUp();
        core.graphics.displacementMap = &map;
        core.graphics.shadeMask = &shade;
    }
    // Each texture stands before the map or mask that is built with it, since members are
    // initialised in the order of their declaration. 640 x 360 is the size of the screen here.
    OstrelTest::FakeTexture mapTexture{640, 360};
    OstrelTest::FakeDisplacementMap map{mapTexture};
    OstrelTest::FakeTexture shadeTexture{640, 360};
    OstrelTest::FakeShadeMask shade{shadeTexture};
};

// A displacement-map object: a few methods of its own, the map sized to what
// it draws into, and the map itself handed to whoever names the object.
TEST_F(ScriptEffectSurface, ADisplacementMapFollowsItsSurfaceAndHandsOutItsMap)
{
    EXPECT_EQ("7 13", Run(std::string(kCountMethods) + "out = count(SQDisplacementMap) + \" \" + count(SQShadeMask)"))
        << "their own method sets";
    // The size case makes the map while no surface is named, points it at a 320 x 240 target and
    // then at nothing, and reads the size after each change: it becomes the target's and then the
    // screen's 640 x 360. Before a create the same calls are accepted and do nothing.
    const OstrelTest::ScriptCase cases[] = {
        {"no render-target methods",
         "out = \"\" + (\"setCapture\" in SQDisplacementMap) + (\"fade\" in SQShadeMask)", "falsefalse"},
        {"create takes two floats", "SQDisplacementMap(\"m\").create(1, 2.0)", "error: Incorrect function argument"},
        {"before a create", "::m <- SQDisplacementMap(\"m\"); m.setSurface(\"x\"); m.getSize(); out = \"\" + m.getPriority()",
         "0"},
        {"a surface's size, then the screen's",
         "::t <- SQSpriteRenderTarget(\"layer\"); t.create(320, 240, 0)\n"
         "::m <- SQDisplacementMap(\"m\"); out = m.create(0.5, 0.25) + \" \"\n"
         "m.setSurface(\"layer\"); m.getSize(); out += SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \"\n"
         "m.setSurface(\"\"); m.getSize(); out += SQMATH_RET_1 + \" \" + SQMATH_RET_2",
         "0 320 240 640 360"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(c.script)) << c.name;

    // Made again, the map draws into the surface the object names.
    Run("::t <- SQSpriteRenderTarget(\"layer\"); t.create(320, 240, 0)\n"
        "::m <- SQDisplacementMap(\"m\"); m.create(0.5, 0.25); m.setSurface(\"layer\"); m.create(0.5, 0.25)");
    // Both are looked up after the second create, so the surface read from remade is the new one
    // and not the one that was replaced.
    auto* layer = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("layer"));
    auto* remade = dynamic_cast<Squirrel::SQDisplacementMap*>(task->findObject("m"));
    ASSERT_TRUE(layer && remade && remade->getSurface());
    EXPECT_EQ(layer->getSurface(), remade->getSurface()->getRenderTarget()) << "a map made again";

    // Erased on purpose, although an object like this has nothing of its own to show: its draw
    // must succeed and leave the record empty.
    Run("::m <- SQDisplacementMap(\"m\"); m.create(0.5, 0.25); m.setErase(1)");
    auto* object = dynamic_cast<Squirrel::SQDisplacementMap*>(task->findObject("m"));
    ASSERT_NE(nullptr, object);
    auto* held = dynamic_cast<CSpriteDisplacementMap*>(object->getFrame());
    ASSERT_NE(nullptr, held) << "objects naming it (sprites, smoke) find the map";
    EXPECT_EQ(held, object->getSurface()) << "objects drawing into it draw into the map";
    core.graphics.calls.clear();
    EXPECT_EQ(0, object->draw());
    EXPECT_TRUE(core.graphics.calls.empty()) << "the object itself draws nothing";
    // One map in use, one reference. The run after it creates twice in the same object, and a map
    // that was not given back would make this 2.
    EXPECT_EQ(1, map.refs);
    Run("::m <- SQDisplacementMap(\"m\"); m.create(0.5, 0.25); m.create(0.5, 0.25)");
    EXPECT_EQ(1, map.refs) << "a second create gives the first map back";
}

// A shade-mask object: the power handed on clamped, the class's time scale
// kept apart from the sprite's, and the shading only while it shows.
TEST_F(ScriptEffectSurface, AShadeMaskShadesOnlyWhileItShows)
{
    // A power of 2.0 comes back as 1, while the level 3 and the density 0.5 come back as they were
    // given. In the last row the power runs from 0 to 1 in 1000 ms and is put at 250 ms, which
    // reads 0.25. Without a create the power and the level both answer 0.
    const OstrelTest::ScriptCase cases[] = {
        {"the power is clamped",
         "::s <- SQShadeMask(\"s\"); out = s.create() + \" \"; s.setShadingParameter(3, 0.5)\n"
         "s.setShadingPower(2.0, 0, 0); out += s.getShadingPower() + \" \" + s.getShadingLevel() + \" \""
         " + s.getShadingDensity()",
         "0 1 3 0.5"},
        {"nothing held before a create",
         "::s <- SQShadeMask(\"s\"); s.setShadingPower(0.5, 0, 0); s.setTimeScale(2.0)\n"
         "out = s.getShadingPower() + \" \" + s.getShadingLevel()",
         "0 0"},
        {"argument types", "SQShadeMask(\"s\").setShadingPower(1, 0, 0)", "error: Incorrect function argument"},
        {"the timer is that of the power it animates",
         "::s <- SQShadeMask(\"s\"); s.create(); s.setShadingPower(1.0, 1000, 0); s.setShadingPowerTimer(250.0)\n"
         "out = s.getShadingPowerTimer() + \" \" + s.getShadingPower()",
         "250 0.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(c.script)) << c.name;

    // A scale of 2 set before the create is not carried over and the new sprite runs at 1, unlike
    // the sprites and render targets above. The order in a script therefore matters for this
    // class.
    Run("::s <- SQShadeMask(\"s\"); s.setTimeScale(2.0); s.create()");
    auto* object = dynamic_cast<Squirrel::SQShadeMask*>(task->findObject("s"));
    ASSERT_NE(nullptr, object);
    auto* held = dynamic_cast<CSpriteShadeMask*>(object->getFrame());
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(1.0f, held->getTimeScale()) << "a scale set before create is not the new sprite's";
    Run("::s <- SQShadeMask(\"s\"); s.create(); s.setTimeScale(2.0)");
    object = dynamic_cast<Squirrel::SQShadeMask*>(task->findObject("s"));
    ASSERT_NE(nullptr, object);
    // Set after the create, the scale reaches the sprite. The field of the class is a second value
    // that stays at 1, so reading it does not tell how fast the shading runs.
    EXPECT_EQ(2.0f, object->heldSprite()->getTimeScale());
    EXPECT_EQ(1.0f, object->timeScale) << "the class's scale stays";

    // Shading begins with a copy of the screen into a texture, so counting that copy shows whether
    // the object shaded: once while visible, not at all while erased.
    const struct {
        int erase;
        size_t copies;
    } draws[] = {{0, 1}, {1, 0}};
    for (const auto& d : draws) {
        object->setErase(d.erase);
        core.graphics.calls.clear();
        EXPECT_EQ(0, object->draw());
        EXPECT_EQ(d.copies, static_cast<size_t>(std::count(core.graphics.calls.begin(), core.graphics.calls.end(),
                                                           "DrawTextureToTarget screen -> texture")))
            << "erase " << d.erase;
    }
}

// A sprite reads a map only from a displacement-map object it names; any
// other name leaves it with none.
TEST_F(ScriptEffectSurface, SpritesTakeAMapOnlyFromAMapObject)
{
    Run("::m <- SQDisplacementMap(\"m\"); m.create(0.5, 0.25)\n"
        "::t <- SQSpriteRenderTarget(\"layer\"); t.create(32, 32, 0)\n"
        "::s <- SQSprite(\"s\"); s.create(\"pic.png\", -1, 0, 0, 0)");
    auto* object = dynamic_cast<Squirrel::SQDisplacementMap*>(task->findObject("m"));
    auto* sprite = dynamic_cast<Squirrel::SQSprite*>(task->findObject("s"));
    ASSERT_TRUE(object && sprite);
    // The displacement map's own sprite, held on to so that its reference count can be followed
    // while another sprite takes it and drops it.
    CSprite* held = object->heldSprite();
    // The object itself accounts for one reference and the sprite naming it for the second. A
    // render target exists under its name but is no map, so naming it drops the map as an empty
    // name does.
    const struct {
        const char* name;
        Zelta::IInterface* engineMap;
        int mapRefs;
    } steps[] = {
        {"m", &map, 2},
        {"layer", nullptr, 1},
        {"m", &map, 2},
        {"m", &map, 2},  // taken again: still one reference
        {"", nullptr, 1},
    };
    for (const auto& step : steps) {
        sprite->setDisplacementMap(step.name);
        // The engine sprite is looked at as well as the count, since it is the one that reads the
        // map while drawing.
        EXPECT_EQ(step.engineMap, engineSprite.displacementMap) << step.name;
        EXPECT_EQ(step.mapRefs, held->getRefCount()) << step.name;
    }
}

}  // namespace

namespace {

// "a b c" from the exchange variables 1 to n.
const char* const kReturned =
    "function ret(n) { local t = \"\"; for (local i = 1; i <= n; i++) t += (i > 1 ? \" \" : \"\") +"
    " ::getroottable()[\"SQMATH_RET_\" + i]; return t }\n";

// What a script sets comes back through the getters: the tweens' values,
// the engine sprite's colour level, the phases, and the vector results.
TEST_F(ScriptSprite, EffectGettersReadBackWhatTheScriptSet)
{
    // This local name hides the fixture's texture of the same name, which the script still loads
    // as "pic.png".
    const char* const picture = "::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0)\n";
    // The make part gives the object, set changes it, read is an expression whose text is
    // compared. Where a vector getter is tested, it stands last in set and ret picks up what it
    // wrote. A colour sprite has no engine sprite to keep its tone, so hue reads 0 and the levels
    // their neutral 0 1 1; with no sprite at all even the upper level is 0. The fourth value of a
    // colour balance is 1 for a sprite and 0 for a render target.
    const struct {
        const char* name;
        const char* make;
        const char* set;
        const char* read;
        const char* expected;
    } cases[] = {
        {"tone", picture,
         "s.setColorHue(0.5, 0, 0); s.setColorSaturation(0.25, 0, 0); s.setColorBrightness(0.75, 0, 0);"
         " s.setColorGlow(2.0, 0, 0)",
         "s.getColorHue() + \" \" + s.getColorSaturation() + \" \" + s.getColorBrightness() + \" \" + s.getColorGlow()",
         "0.5 0.25 0.75 2"},
        {"negaposi and sepia", picture, "s.setNegaposiPower(0.5, 0, 0); s.setSepiaPower(0.25, 0, 0)",
         "s.getNegaposiPower() + \" \" + s.getSepiaPower()", "0.5 0.25"},
        {"monochrome", picture, "s.setMonochromePower(0.5, 0.25, -0.25, 0, 0)",
         "s.getMonochromePower() + \" \" + s.getMonochromeCb() + \" \" + s.getMonochromeCr()", "0.5 0.25 -0.25"},
        {"colour level", picture, "s.setColorLevel(0.125, 0.875, 2.0, 0, 0)",
         "s.getColorLevelMin() + \" \" + s.getColorLevelMax() + \" \" + s.getColorLevelPower()", "0.125 0.875 2"},
        {"a colour sprite has no engine sprite",
         "::s <- SQSprite(\"a\"); s.createColor(8, 8, 1.0, 1.0, 1.0)\n", "s.setColorHue(0.5, 0, 0)",
         "s.getColorHue() + \" \" + s.getColorLevelMin() + \" \" + s.getColorLevelMax() + \" \" + s.getColorLevelPower()",
         "0 0 1 1"},
        {"blurs", picture, "s.setRadialBlur(1.0, 2.0, 0.0, 0.5, 0, 0); s.setDirectionalBlur(1.0, 0.0, 0.0, 0.25, 0, 0)",
         "s.getRadialBlurPower() + \" \" + s.getDirectionalBlurPower()", "0.5 0.25"},
        {"ripple", picture, "s.setRipple(0.0, 0.0, 0.5, 2.0, 3.0, 0, 0); s.setRipplePhase(0.25)",
         "s.getRipplePower() + \" \" + s.getRippleFrequency() + \" \" + s.getRippleSpeed() + \" \" + s.getRipplePhase()",
         "0.5 2 3 0.25"},
        {"raster", picture, "s.setRaster(10.0, 0.5, 2.0, 3.0, 0, 0); s.setRasterPhase(0.75)",
         "s.getRasterRotate() + \" \" + s.getRasterPower() + \" \" + s.getRasterFrequency() + \" \" +"
         " s.getRasterSpeed() + \" \" + s.getRasterPhase()",
         "10 0.5 2 3 0.75"},
        {"lens", picture, "s.setLens(1.0, 2.0, 0.5, 30.0, 0, 0)", "s.getLensPower() + \" \" + s.getLensRadius()",
         "0.5 30"},
        {"page", picture,
         "s.setPageDirection(45.0, 0, 0); s.setPageRadius(8.0, 0, 0); s.setPageBackAlpha(0.5, 0, 0);"
         " s.beginPageAction(0.0, 0.25, 0, 0); s.setPageBackColor(0.5, 0.25, 1.0, 0, 0); s.getPageBackColor()",
         "s.getPageDirection() + \" \" + s.getPageRadius() + \" \" + s.getPageBackAlpha() + \" \" + s.getPageMove()"
         " + \" | \" + ret(4)",
         "45 8 0.5 0.25 | 0.5 0.25 1 1"},
        {"balance of a sprite", picture, "s.setColorBalance(0.5, 0.25, 1.0, 0, 0); s.getColorBalance()", "ret(4)",
         "0.5 0.25 1 1"},
        {"balance of a render target", "::s <- SQSpriteRenderTarget(\"a\"); s.create(32, 32, 0)\n",
         "s.setColorBalance(0.5, 0.25, 1.0, 0, 0); s.getColorBalance()", "ret(4)", "0.5 0.25 1 0"},
        {"volume and transition", picture, "s.setVolume(0.5, 0, 0); s.transition(0.0, 1.0, 0.1, \"\", 500, 0)",
         "s.getVolume() + \" \" + s.isTransitioning()", "0.5 1"},
        {"a mask", "::s <- SQSpriteMask(\"a\"); s.createColor(8, 8, 1.0, 1.0, 1.0)\n",
         "s.setNegaposiPower(0.5, 0, 0); s.setVolume(0.25, 0, 0)", "s.getNegaposiPower() + \" \" + s.getVolume()",
         "0.5 0.25"},
        {"no sprite", "::s <- SQSprite(\"a\")\nSQMATH_RET_1 = 7.0\n",
         "s.setColorHue(0.5, 0, 0); s.setRipplePhase(0.5); s.getColorBalance()",
         "s.getColorHue() + \" \" + s.getColorLevelMax() + \" \" + s.getRipplePhase() + \" \" + SQMATH_RET_1",
         "0 0 0 7"},
    };
    // kReturned goes in front of every script, because each run starts a new VM without the
    // functions of the last one.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Run(std::string(kReturned) + c.make + c.set + "\nout = " + c.read)) << c.name;
}

// Each timer getter reads the tween its setter moves, the value is there at
// once (a path moves the sprite), and the tween runs on with the frames.
TEST_F(ScriptSprite, EffectTimersReadTheTweenTheirSetterSeeks)
{
    // Each row names a timer, the call that starts its tween, and an expression for the value at
    // 250 of 1000 ms. A tween from 0 to 1 reads 0.25 there and one from 1 to 0 reads 0.75; the
    // second monochrome value goes to 0.5 and reads 0.125. On the straight paths a quarter of 100
    // is 25 and a quarter of 120 is 30. PageRadius is set to 0 first, so that its start is known.
    const struct {
        const char* timer;
        const char* start;
        const char* value;  // read at the seek
        const char* expected;
        // The timer after five more frames, 250 + 5 x 20. Rows that leave this out take the value
        // given here; the volume row gives its own.
        const char* later = "350";
    } cases[] = {
        {"Transition", "s.transition(0.0, 1.0, 0.0, \"\", 1000, 0)", "s.isTransitioning()", "1"},
        {"ColorBalance", "s.setColorBalance(0.0, 0.0, 0.0, 1000, 0)", "s.getColorBalance(), SQMATH_RET_1", "0.75"},
        {"ColorHue", "s.setColorHue(1.0, 1000, 0)", "s.getColorHue()", "0.25"},
        {"ColorSaturation", "s.setColorSaturation(1.0, 1000, 0)", "s.getColorSaturation()", "0.25"},
        {"ColorBrightness", "s.setColorBrightness(1.0, 1000, 0)", "s.getColorBrightness()", "0.25"},
        {"ColorGlow", "s.setColorGlow(1.0, 1000, 0)", "s.getColorGlow()", "0.25"},
        {"NegaposiPower", "s.setNegaposiPower(1.0, 1000, 0)", "s.getNegaposiPower()", "0.25"},
        {"MonochromePower", "s.setMonochromePower(1.0, 0.5, 0.0, 1000, 0)", "s.getMonochromeCb()", "0.125"},
        {"SepiaPower", "s.setSepiaPower(1.0, 1000, 0)", "s.getSepiaPower()", "0.25"},
        {"ShadingPower", "s.setShadingPower(1.0, 1000, 0)", "s.getShadingPower()", "0.25"},
        {"RadialBlur", "s.setRadialBlur(0.0, 0.0, 0.0, 1.0, 1000, 0)", "s.getRadialBlurPower()", "0.25"},
        {"DirectionalBlur", "s.setDirectionalBlur(1.0, 0.0, 0.0, 1.0, 1000, 0)", "s.getDirectionalBlurPower()",
         "0.25"},
        {"ColorLevel", "s.setColorLevel(1.0, 1.0, 1.0, 1000, 0)", "0", "0"},
        {"Ripple", "s.setRipple(0.0, 0.0, 1.0, 1.0, 1.0, 1000, 0)", "s.getRippleSpeed()", "0.25"},
        {"Raster", "s.setRaster(1.0, 1.0, 1.0, 1.0, 1000, 0)", "s.getRasterRotate()", "0.25"},
        {"Lens", "s.setLens(0.0, 0.0, 1.0, 1.0, 1000, 0)", "s.getLensRadius()", "0.25"},
        {"SplitAction", "s.beginSplitAction(0.0, 1.0, 1000, 0, 1)", "0", "0"},
        {"PageDirection", "s.setPageDirection(1.0, 1000, 0)", "s.getPageDirection()", "0.25"},
        {"PageRadius", "s.setPageRadius(0.0, 0, 0); s.setPageRadius(1.0, 1000, 0)", "s.getPageRadius()", "0.25"},
        {"PageBackColor", "s.setPageBackColor(0.0, 0.0, 0.0, 1000, 0)", "s.getPageBackColor(), SQMATH_RET_1",
         "0.75"},
        {"PageBackAlpha", "s.setPageBackAlpha(0.0, 1000, 0)", "s.getPageBackAlpha()", "0.75"},
        {"PageAction", "s.beginPageAction(0.0, 1.0, 1000, 0)", "s.getPageMove()", "0.25"},
        {"Spline", "s.setSpline(0.0, 0.0, 0.0, 0, 0.0); s.setSpline(100.0, 0.0, 0.0, 1000, 0.0); s.beginSpline(1000, 0)",
         "s.getMove(), SQMATH_RET_1", "25"},
        // Evenly spaced control points: a straight path at even speed.
        {"Bezier",
         "s.setBezier(0.0, 0.0, 0.0); s.setBezier(40.0, 0.0, 0.0); s.setBezier(80.0, 0.0, 0.0);"
         " s.setBezier(120.0, 0.0, 0.0); s.beginBezier(1000, 0)",
         "s.getMove(), SQMATH_RET_1", "30"},
        // A picture has no movie: its volume tween stands where it was put.
        {"Volume", "s.setVolume(0.0, 1000, 0)", "s.getVolume()", "0.75", "250"},
    };
    for (const auto& c : cases) {
        // The names of the getter and the setter are built from the row's name, so a row tests a
        // pair of methods that belong together.
        const std::string get = std::string("s.get") + c.timer + "Timer()";
        // The value stands in parentheses, so a row can call a vector getter and, after a comma,
        // give the exchange variable it filled. The script then suspends in the middle. Its last
        // statement runs when the test resumes it and adds the timer a second time.
        const std::string script = std::string("::s <- SQSprite(\"a\"); s.create(\"pic.png\", -1, 0, 0, 0)\n") +
                                   c.start + "\ns.set" + c.timer + "Timer(250.0)\n" + "out = " + get + " + \" \" + (" +
                                   c.value + ")\nsuspend(0)\nout += \" \" + " + get;
        // Run comes back at the suspend, so this sees the first half of out, before a frame has
        // passed.
        EXPECT_EQ(std::string("250 ") + c.expected, Run(script)) << c.timer;
        Frames(5);
        // Resumes the suspended script where it stopped. Calling Run here would start a new VM and
        // lose both the sprite and its tween.
        host->run();
        // Read straight from the root table, since resuming the host does not hand the text back
        // as Run does.
        EXPECT_EQ(std::string("250 ") + c.expected + " " + c.later,
                  SquirrelContext::GetRootTable().GetSlotValue("out").ToString())
            << c.timer << ": 100 ms later";
    }
}

}  // namespace

namespace {

// The effect objects under the program's root task, which renders a surface
// when its object is reached in the draw order.
class ScriptSurfaceOnTheRoot : public ScriptEffectSurface {
protected:
    void SetUp() override
    {
        ScriptEffectSurface::SetUp();
        // Pushed after the fixture's own task, so the objects that scripts make from here on
        // belong to this one and are looked up in root. The task member still points at the plain
        // task beneath it.
        root = pushNew(new Ostrel::CTaskMain());
    }
    Ostrel::CTaskMain* root = nullptr;
};

// What is set to draw into a map is drawn there when the map object is
// reached, once a frame however often it is reached.
TEST_F(ScriptSurfaceOnTheRoot, AMapIsRenderedOnceAFrameWhereItStands)
{
    // The sprite is set to draw into the map, so what it draws is recorded by the colour primitive
    // at the moment the map is rendered.
    Run("::m <- SQDisplacementMap(\"m\"); m.create(0.5, 0.25)\n"
        "::s <- SQSprite(\"s\"); s.createColor(8, 8, 1.0, 1.0, 1.0); s.setSurface(\"m\")");
    auto* object = dynamic_cast<Squirrel::SQDisplacementMap*>(root->findObject("m"));
    ASSERT_NE(nullptr, object);
    // The lists are built after the script has made its objects, since they decide what is drawn
    // into the map; the map's surface is then prepared before anything is reached.
    root->buildRenderLists();
    object->getSurface()->prepareDraw();
    // Emptied after the preparation, so that the count covers the two draws below and nothing
    // before them.
    colourPrimitive.calls.clear();
    object->draw();
    object->draw();
    // Two draws of the object and one of the sprite: the second time the map is found to be
    // rendered already in this frame. The render count of the surface says the same from its own
    // side.
    EXPECT_EQ(1, std::count(colourPrimitive.calls.begin(), colourPrimitive.calls.end(), "Draw"));
    EXPECT_EQ(1, object->getSurface()->getRenderCount());
}

}  // namespace
