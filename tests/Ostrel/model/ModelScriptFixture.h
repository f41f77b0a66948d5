/*
 * Runs script text against live native objects, so that a test can compare one answer string and
 * then look at what the script made. SetUp() puts the fakes into the application and pushes the
 * task before it builds the host. Run() executes a source through that host, and Call() uses
 * functions an earlier Run() left in the root table, so it comes second. object() and
 * pixelBuffer() then reach the native side by the name the script gave.
 */
#pragma once

// The script classes of models, characters, bones and physics run from scripts through
// the host: an application over the model fakes (graphics device, files in
// memory with "sample.mdl"), one plain task on top, and a host registering
// those classes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "ModelFakes.h"
#include "ModelWriter.h"
#include "SQFile.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "model/Model.h"
#include "model/SQBone.h"
#include "model/SQModel.h"
#include "model/SQModelCharacter.h"
#include "model/SQPhysics.h"
#include "scene/SQNull3D.h"
#include "sound/SQSound.h"

namespace ModelScriptTest {

using namespace Ostrel;
using OstrelTest::PlainTask;

// The size is part of the type, so a new class needs the 9 raised with it; a larger number without
// a new row would leave an empty registration.
inline const std::array<ScriptClassRegistration, 9> kClasses = {{
    {"SQModel", &Squirrel::SQModel::registerClass},
    {"SQModelCharacter", &Squirrel::SQModelCharacter::registerClass},
    {"SQSound", &Squirrel::SQSound::registerClass},
    {"SQNull3D", &Squirrel::SQNull3D::registerClass},
    {"SQFile", &Squirrel::SQFile::registerClass},
    {"SQBone", &Squirrel::SQBone::registerClass},
    {"SQPhysics", &Squirrel::SQPhysics::registerClass},
    {"SQRigidBody", &Squirrel::SQRigidBody::registerClass},
    {"SQJoint", &Squirrel::SQJoint::registerClass},
}};

// Null shown as "null" (concatenation would print its address).
inline const std::string kShow = "function show(v) { return v == null ? \"null\" : v }\n";

class ModelScripts : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        initModelSubsetSetupTable();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        app->fileManager = Zelta::Ref<Zelta::IFileManager>::Share(&modelFiles);
        modelFiles.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
        // Two advances, so that the clock already has a step of 20 behind it when a test starts.
        frameClock().advanceTo(1000);
        frameClock().advanceTo(1020);
        task = pushNew(new PlainTask("models"));
        host = OstrelTest::MakeHost(files, kClasses);
    }
    void TearDown() override
    {
        // The host goes first, while the application and its task still exist for the script
        // objects to leave.
        host.reset();
        AppFixture::TearDown();
        for (const std::string& path : temporaryFiles) std::remove(path.c_str());
    }
    // A new file under /tmp holding the bytes, removed after the test.
    std::string temporaryFile(const std::vector<uint8_t>& bytes = {})
    {
        // mkstemp() writes the final name over the X's, so this must be a writable array.
        char path[] = "/tmp/ostrel-model-XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return path;
        temporaryFiles.push_back(path);
        close(fd);
        writeFile(path, bytes);
        return path;
    }
    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        // ASSERT_NE returns from the function without a value, so it only compiles in a void
        // function like this one.
        ASSERT_NE(out, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        }
        std::fclose(out);
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // Calls a global function the last script left, then answers "out".
    std::string Call(const char* function)
    {
        SquirrelObject root = SquirrelContext::GetRootTable();
        if (host->callFunction(SquirrelObject(), root.GetSlotValue(function)) < 0) return "error";
        const char* out = root.GetSlotValue("out").ToString();
        return out ? out : "";
    }
    // Null when the name is unknown or belongs to an object of another class.
    Squirrel::SQModel* object(const char* name) { return dynamic_cast<Squirrel::SQModel*>(task->findObject(name)); }
    ModelTest::FakeConstantBuffer* pixelBuffer(const char* name, const char* material)
    {
        // The object must exist and have a model; a material that is not there gives null.
        SModelSubset* subset = object(name)->model()->lookUpSubset("", "body", material);
        return subset && subset->constants
                   ? static_cast<ModelTest::FakeConstantBuffer*>(subset->constants->GetPSBuffer(0))
                   : nullptr;
    }

    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager modelFiles;
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    PlainTask* task = nullptr;
    std::vector<std::string> temporaryFiles;
};

}  // namespace ModelScriptTest
