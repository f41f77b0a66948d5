// The model script class run from scripts through the host: loading and
// replacing the model, linking it by name, material tables down to the
// pixel-shader constants, timers, stubs and the save block.

#include <gtest/gtest.h>

#include "ModelScriptFixture.h"

namespace {

using namespace Ostrel;
using ModelScriptTest::kShow;
using ModelScriptTest::ModelScripts;

TEST_F(ModelScripts, LoadingReplacesTheModelAndHangsItInTheTask)
{
    EXPECT_EQ("0|1|body|null|2|cloth|null|body|null|0",
              Run("::m <- SQModel(\"hero\")\n" + kShow +
                  "out = m.loadModel(\"sample.mdl\") + \"|\" + m.getMeshNum(\"\") + \"|\" + m.getMeshName(\"\", 0)\n"
                  "out += \"|\" + show(m.getMeshName(\"\", 1)) + \"|\" + m.getMaterialNum(\"\", \"body\")\n"
                  "out += \"|\" + m.getMaterialName(\"\", \"body\", 1) + \"|\" + show(m.getMaterialName(\"\", \"body\", 2))\n"
                  "out += \"|\" + m.getModelName(\"body\") + \"|\" + show(m.getModelName(\"\")) + \"|\" + m.getMorphNum(\"x\")"));
    Squirrel::SQModel* hero = object("hero");
    ASSERT_NE(hero, nullptr);
    CModel* loaded = hero->model();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getName(), "hero");
    EXPECT_EQ(loaded->getParent(), task) << "the model hangs in the task's frame tree";
    EXPECT_EQ(hero->getParent(), nullptr) << "the script object does not";
    EXPECT_EQ(hero->getFrame(), loaded) << "links by this object's name reach the model";

    // A failed load leaves a new, empty model; the old one is gone.
    EXPECT_EQ("-1|0|-1", Run("::m <- SQModel(\"hero\"); m.loadModel(\"sample.mdl\")\n"
                             "out = m.loadModel(\"missing.mdl\") + \"|\" + m.getMeshNum(\"\") + \"|\" +"
                             " m.setMaterialTable(\"\", \"body\", \"cloth\", 5)"));
    ASSERT_NE(object("hero")->model(), nullptr);
    EXPECT_TRUE(object("hero")->model()->meshes.empty());
}

// An empty model file gives no model: its load answers -1 and says why,
// with the file's name, as a file not there is said missing.
TEST_F(ModelScripts, AModelFileThatGivesNoModelSaysWhy)
{
    modelFiles.put("empty.mdl", std::string());
    const std::string whole = ModelTest::binaryModel(ModelTest::sampleModel());
    modelFiles.put("cut.mdl", whole.substr(0, whole.size() / 2));
    struct Case {
        const char* file;
        const char* said;  // after the name
    };
    const Case cases[] = {
        {"empty.mdl", "cannot be loaded: the file is empty\n"},
        {"cut.mdl", "cannot be loaded: the file ends inside a chunk: it is cut short\n"},
        {"missing.mdl", "was not found\n"},
    };
    for (const Case& c : cases) {
        for (const char* method : {"loadModel", "loadEmotion"}) {
            SCOPED_TRACE(std::string(c.file) + " " + method);
            testing::internal::CaptureStderr();
            const std::string answer = Run(std::string("::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\")\n") +
                                           "out = \"\" + m." + method + "(\"" + c.file + "\")");
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ("-1", answer);
            EXPECT_NE(said.find(std::string("the model \"") + c.file + "\" " + c.said), std::string::npos) << said;
        }
    }
}

TEST_F(ModelScripts, BeforeAnyLoadEveryMethodAnswersQuietly)
{
    EXPECT_EQ("-1|-1|-1|0|0|null|0|0|0|,|1",
              Run("::m <- SQModel(\"m\")\n" + kShow +
                  "m.move(1.0, 2.0, 3.0, 0, 0); m.link(\"x\"); m.setMoveTimer(3.0); m.setTimeScale(2.0)\n"
                  "m.setMotion(\"walk\"); m.shake(10, 1, 10, 0, 0); m.setMaterialTable(\"\", \"a\", \"b\", {visible = 0})\n"
                  "out = m.setMorph(\"a\", \"b\", \"c\") + \"|\" + m.exportPhysicsSetting(\"b\", \"f\") + \"|\" +"
                  " m.importPhysicsSetting(\"f\", \"\", 0)\n"
                  "out += \"|\" + m.getMeshNum(\"\") + \"|\" + m.isMoving() + \"|\" + show(m.getMeshName(\"\", 0)) + \"|\" +"
                  " m.getMoveTimer() + \"|\" + m.serialize(\"none\") + \"|\" + m.deserialize(\"none\")\n"
                  "local t = m.getActiveMorphName(\"a\"); out += \"|\" + t.start + \",\" + t.end\n"
                  "m.setErase(1); out += \"|\" + m.getErase()"));
    EXPECT_EQ(object("m")->timeScale(), 2.0f);
}

TEST_F(ModelScripts, LinksFollowNamesButNeverCloseALoop)
{
    const std::string setUp =
        "::a <- SQModel(\"a\"); a.loadModel(\"sample.mdl\")\n"
        "::b <- SQModel(\"b\"); b.loadModel(\"sample.mdl\")\n"
        "::n <- SQNull3D(\"n\"); n.create()\n";
    const struct {
        const char* name;
        const char* script;
        const char* parentOfA;  // object name, or "" for the task
        const char* parentOfB;
    } cases[] = {
        {"to another model", "a.link(\"b\")", "b", ""},
        {"to a null node", "a.link(\"n\")", "n", ""},
        {"empty name: the task", "a.link(\"b\"); a.link(\"\")", "", ""},
        {"unknown name: the task", "a.link(\"b\"); a.link(\"nobody\")", "", ""},
        {"to itself keeps the parent", "a.link(\"n\"); a.link(\"a\")", "n", ""},
        {"to a descendant keeps the parent", "a.link(\"b\"); b.link(\"a\")", "b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", Run(setUp + c.script));
        auto frameOf = [&](const char* name) -> CFrame* {
            return *name ? task->findObject(name)->getFrame() : static_cast<CFrame*>(task);
        };
        EXPECT_EQ(object("a")->model()->getParent(), frameOf(c.parentOfA));
        EXPECT_EQ(object("b")->model()->getParent(), frameOf(c.parentOfB));
    }
}

// A model whose link parent is let go of hangs back at its task and is
// placed by its own move, as a twin never linked is; so is one linked to a
// model object that has loaded no model (no frame yet).
TEST_F(ModelScripts, AModelWhoseParentGoesIsPlacedByItsOwnMove)
{
    for (const char* then : {"letGo", "linkBare"}) {
        SCOPED_TRACE(then);
        ASSERT_EQ("", Run("::n <- SQNull3D(\"n\"); n.create(); n.move(10.0, 20.0, 0.0, 0, 0)\n"
                          "::a <- SQModel(\"a\"); a.loadModel(\"sample.mdl\"); a.move(50.0, 30.0, 0.0, 0, 0)\n"
                          "::b <- SQModel(\"b\"); b.loadModel(\"sample.mdl\"); b.move(50.0, 30.0, 0.0, 0, 0)\n"
                          "::bare <- SQModel(\"bare\")\n"
                          "a.link(\"n\")\n"
                          "function letGo() { ::n = null; out = \"\" }\n"
                          "function linkBare() { a.link(\"bare\"); out = \"\" }\n"));
        CModel* a = object("a")->model();
        CModel* b = object("b")->model();
        ASSERT_TRUE(a && b);
        const auto frames = [&] {
            for (int i = 0; i < 2; ++i) {
                task->updateTransform();
                task->updateObjects();
            }
        };
        frames();
        ASSERT_EQ(task->findObject("n"), a->getParent());
        ASSERT_NE(b->worldMatrix.GetPosition().x, a->worldMatrix.GetPosition().x) << "the node moves it";
        ASSERT_EQ("", Call(then));
        frames();
        EXPECT_EQ(task, a->getParent());
        EXPECT_EQ(b->worldMatrix.GetPosition().x, a->worldMatrix.GetPosition().x);
        EXPECT_EQ(b->worldMatrix.GetPosition().y, a->worldMatrix.GetPosition().y);
    }
}

TEST_F(ModelScripts, MaterialTablesReachStatesAndPixelConstants)
{
    ASSERT_EQ("0|-1|-1",
              Run("::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\")\n"
                  "m.setMaterialTable(\"\", \"body\", \"cloth\", {blend_mode = 2, lighting = 1.0, cull_mode = 2})\n"
                  "out = m.setMaterialTable(\"\", \"body\", \"cloth\", {\n"
                  "  visible = false, shadow_attribute = 1,\n"
                  "  param_pixel = [\n"
                  "    {b = 0, r = 1, offset = 0, float3 = [1, 2]},\n"
                  "    {b = 0, r = 2, offset = 1, float2 = [1.5, 2, 3, 4]},\n"
                  "    {b = 0, r = 3, offset = 0, int4 = [7, 8.9]},\n"
                  "    {b = 0, r = -1, offset = 8, float1 = [9]},\n"
                  "    {b = 0, r = 4, offset = -4, float1 = [9]},\n"
                  "    {b = 9, r = 4, offset = 0, float1 = [9]},\n"
                  "    {b = 0, r = 5, offset = 0, float9 = [9]},\n"
                  "    \"not a table\"]})\n"
                  "out += \"|\" + m.setMaterialTable(\"\", \"body\", \"cloth\", null) + \"|\" +"
                  " m.setMaterialTable(\"\", \"body\", \"cloth\", [1])"));
    CModel* model = object("m")->model();
    SModelSubset* cloth = model->lookUpSubset("", "body", "cloth");
    ASSERT_NE(cloth, nullptr);
    EXPECT_EQ(cloth->visible, 0);
    // The shadow attribute alone came with blend 0, lighting 0 (keeps the
    // kind) and cull -1 (keeps the culling).
    EXPECT_EQ(cloth->material.shadowAttribute, 1);
    EXPECT_EQ(cloth->material.blendMode, 0);
    EXPECT_EQ(cloth->material.materialKind, 1);
    EXPECT_EQ(cloth->material.cullMode, 2);
    EXPECT_TRUE(cloth->selfShadowState);
    ModelTest::FakeConstantBuffer* buffer = pixelBuffer("m", "cloth");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->at<float>(1, 0), 1.0f);
    EXPECT_EQ(buffer->at<float>(1, 1), 2.0f);
    EXPECT_EQ(buffer->at<float>(1, 2), 0.0f);
    EXPECT_EQ(buffer->at<float>(2, 0), 0.0f) << "offset 1 starts at the second value";
    EXPECT_EQ(buffer->at<float>(2, 1), 1.5f);
    EXPECT_EQ(buffer->at<float>(2, 2), 2.0f);
    EXPECT_EQ(buffer->at<float>(2, 3), 0.0f) << "only two of the four values are written";
    EXPECT_EQ(buffer->at<int>(3, 0), 7);
    EXPECT_EQ(buffer->at<int>(3, 1), 8);
    EXPECT_EQ(buffer->at<float>(0, 0), 0.0f) << "a negative register is refused, not written below it";
    EXPECT_EQ(buffer->at<float>(4, 0), 0.0f) << "a negative offset is refused";
    EXPECT_EQ(buffer->at<float>(5, 0), 0.0f);
}

// Reading a key of an element with a delegate runs script, which here
// reloads the very model whose material is being set, or fails to: the
// subsets of the model found before are gone. The call sets what the
// elements give on the model there is once everything is read.
TEST_F(ModelScripts, AMaterialTableWhoseReadReloadsTheModelSetsTheModelThere)
{
    const struct {
        const char* name;
        const char* reload;
        bool loaded;
    } cases[] = {
        {"reloaded", "sample.mdl", true},
        {"load failed", "missing.mdl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        ASSERT_EQ("0", Run("::m <- SQModel(\"" + name + "\"); ::m.loadModel(\"sample.mdl\")\n" +
                           "::busy <- false\n"
                           "local e = delegate { _get = function(k) {\n"
                           "  if (!::busy) { ::busy = true; ::m.loadModel(\"" + c.reload + "\"); ::busy = false }\n"
                           "  return 0 } } : {}\n"
                           "out = \"\" + ::m.setMaterialTable(\"\", \"body\", \"skin 01\",\n"
                           "  {lighting = 1, param_pixel = [e, {b = 0, r = 1, offset = 0, float1 = [5.0]}, e]})\n"));
        ModelTest::FakeConstantBuffer* buffer = pixelBuffer(c.name, "skin 01");
        if (!c.loaded) {
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->at<float>(1, 0), 5.0f);
    }
}

TEST_F(ModelScripts, TimersClampAndSpeedsReadUnsigned)
{
    EXPECT_EQ("0|60|30|1|0|1",
              Run("::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\"); m.move(10.0, 0.0, 0.0, 60, 0)\n"
                  "m.setMoveTimer(-5.0); out = m.getMoveTimer() + \"|\"\n"
                  "m.setMoveTimer(5000.0); out += m.getMoveTimer() + \"|\"\n"
                  "m.setMoveTimer(30.0); out += m.getMoveTimer() + \"|\" + m.isMoving()\n"
                  "m.waitMotion(); out += \"|\" + m.checkHitCollisionPoint(\"x\", 1.0, 2.0, 3.0)\n"
                  "m.getMove(); out += \"|\" + (SQMATH_RET_1 == 5.0 ? 1 : 0)"));
    EXPECT_EQ(object("m")->waitFlag(), 1);
    EXPECT_EQ("error: Incorrect function argument", Run("::m <- SQModel(\"m\"); m.setMoveTimer(\"soon\")"));
}

TEST_F(ModelScripts, TheSaveBlockReadsBackAndIsSkippedWhenForeign)
{
    const std::string file = temporaryFile();
    // Written: two blocks, then a marker word; the second block is read as
    // a model block by an object without a model and still skipped whole.
    EXPECT_EQ("1,0,1,0,0",
              Run("::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\"); ::e <- SQModel(\"empty\")\n"
                  "::f <- SQFile(\"save\"); f.open(\"" + file + "\", 1, 0)\n"
                  "out = m.serialize(\"save\") + \",\" + e.serialize(\"save\")\n"
                  "f.open(\"" + file + "\", 0, 0)\n"
                  "out += \",\" + m.deserialize(\"save\") + \",\" + e.deserialize(\"save\") + \",\" +"
                  " m.deserialize(\"save\")"));

    // A block whose second word is not its own position answers 0 and the
    // stream still continues at its end, where a sound block reads.
    const uint32_t words[] = {12, 99, 0, 20, 16};
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    writeFile(file, std::vector<uint8_t>(bytes, bytes + sizeof words));
    EXPECT_EQ("0,1", Run("::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\")\n"
                         "::f <- SQFile(\"save\"); f.open(\"" + file + "\", 0, 0)\n"
                         "out = m.deserialize(\"save\") + \",\" + m.deserialize(\"save\")"));
}

// A clone copies the instance's slots but owns no native object: its methods
// are refused, even those of a native base class, before and after the
// source is gone, and the source's object is released once.
TEST_F(ModelScripts, AClonedInstanceOwnsNothingOfItsSource)
{
    const struct {
        const char* name;
        const char* call;  // a method call on "x"
    } cases[] = {
        {"SQModel", "x.getMeshNum(\"\")"},
        {"SQModelCharacter", "x.getMeshNum(\"\")"},
        {"SQPhysics", "x.isActive()"},
        {"SQRigidBody", "x.isMoving()"},
        {"SQJoint", "x.getERP()"},
        {"SQBone", "x.getChildNum()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string call = c.call;
        EXPECT_EQ("Invalid Instance Type|used|Invalid Instance Type",
                  Run("::o <- " + std::string(c.name) + "(\"o\"); ::k <- clone(o)\n"
                      "function use(x) { try { " + call + "; return \"used\" } catch (e) { return e } }\n"
                      "out = use(k) + \"|\" + use(o)\n"
                      "::o = null; collectgarbage()\n"
                      "out += \"|\" + use(k); ::k = null"));
        EXPECT_EQ(task->findObject("o"), nullptr) << "the source's object is gone with its instance";
    }
}

}  // namespace
