// Save blocks of the script objects from arbitrary bytes: one kind of object
// per target (a colour sprite, a render target, a camera, a model without a
// file, a character), made as a script makes it, restored from the bytes
// through a file object of its task, then drawn and updated for a few
// frames and released. Whatever the block holds, the restore ends or fails
// within the stream and the object stays usable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FakeApp.h"
#include "FakeSprite2D.h"
#include "FakeSpriteEngine.h"
#include "app/FrameClock.h"
#include "app/script/SQFile.h"
#include "support/FuzzScratchFile.h"

#if defined(OBJECT_SAVE_FUZZ_SPRITE)
#include "sprite/SQSprite.h"
#elif defined(OBJECT_SAVE_FUZZ_RENDER_TARGET)
#include "sprite/SQSpriteRenderTarget.h"
#elif defined(OBJECT_SAVE_FUZZ_CAMERA)
#include "scene/SQCamera.h"
#elif defined(OBJECT_SAVE_FUZZ_MODEL) || defined(OBJECT_SAVE_FUZZ_CHARACTER)
#include "model/SQModelCharacter.h"
#else
#error "choose the object kind"
#endif

namespace {

// Sprite batches, a primitive and a camera for the objects that ask.
class SaveGraphics : public OstrelTest::FakeGraphics {
public:
    Zelta::ICamera* CreateCamera() override
    {
        camera.AddRef();
        return &camera;
    }
    OstrelTest::FakeCamera camera;
};

Ostrel::Squirrel::SQRenderingObject* makeObject()
{
#if defined(OBJECT_SAVE_FUZZ_SPRITE)
    auto* sprite = new Ostrel::Squirrel::SQSprite("object");
    sprite->createColor(64, 32, 1.0f, 0.5f, 0.25f);
    return sprite;
#elif defined(OBJECT_SAVE_FUZZ_RENDER_TARGET)
    auto* target = new Ostrel::Squirrel::SQSpriteRenderTarget("object");
    target->create(64, 32, 0);
    return target;
#elif defined(OBJECT_SAVE_FUZZ_CAMERA)
    auto* camera = new Ostrel::Squirrel::SQCamera("object");
    camera->create(45.0f, 16.0f / 9.0f, 1.0f, 1000.0f);
    return camera;
#elif defined(OBJECT_SAVE_FUZZ_MODEL)
    return new Ostrel::Squirrel::SQModel("object");
#else
    return new Ostrel::Squirrel::SQModelCharacter("object");
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    OstrelTest::FakeCore core;
    SaveGraphics graphics;
    OstrelTest::FakeSprite2D sprites;
    OstrelTest::FakePrimitive2D primitive;
    graphics.sprite2D = &sprites;
    graphics.primitive2D = &primitive;
    Ostrel::CApp* app = OstrelTest::startFakeApp(core);
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
    auto* task = new OstrelTest::PlainTask("scene");
    app->registerTask(task);
    app->pushTask(task->getName());
    Ostrel::frameClock() = Ostrel::CFrameClock{};
    uint32_t now = 1000;
    Ostrel::frameClock().advanceTo(now);

    auto* file = new Ostrel::Squirrel::SQFile("save");
    Ostrel::Squirrel::SQRenderingObject* object = makeObject();
    if (file->open(path, 0, 0) == 0) object->deserialize("save");
    for (int frame = 0; frame < 4; ++frame) {
        now += 17;
        Ostrel::frameClock().advanceTo(now);
        core.time += 17;
        object->updateTransform();
        object->prepareDraw();
        object->draw();
        object->update();
    }
    object->release();
    file->release();
    app->graphics.Reset();
    OstrelTest::endFakeApp(app, core);
    Ostrel::frameClock() = Ostrel::CFrameClock{};
    return 0;
}
