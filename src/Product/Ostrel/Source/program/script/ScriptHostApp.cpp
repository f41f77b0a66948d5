// The script host's place in the application: the services the globals
// reach, and the script classes of every subsystem in registration order.

#include <array>

#include "SQApp.h"
#include "SQDes.h"
#include "SQFile.h"
#include "SQProcess.h"
#include "ScriptState.h"
#include "Squirrel.h"
#include "animation/SQAction1D.h"
#include "particle/SQParticle.h"
#include "scene/Line.h"
#include "scene/PointLight.h"
#include "scene/SQCamera.h"
#include "model/SQBone.h"
#include "model/SQModel.h"
#include "model/SQModelCharacter.h"
#include "model/SQPhysics.h"
#include "scene/SQNull3D.h"
#include "scene/SQScene.h"
#include "sound/SQSound.h"
#include "sprite/SQSprite.h"
#include "sprite/SQSprite3D.h"
#include "sprite/SQSpriteMask.h"
#include "sprite/SQEffectSurfaces.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "program/App.h"
#include "app/Settings.h"
#include "app/SystemState.h"
#include "text/NGCode.h"
#include "text/SQText.h"
#include "text/TextTokenizer.h"
#include "Zelta/Core.h"

namespace Ostrel {

namespace {

// The fixed order of the master registration. A subsystem that is not built
// yet leaves its entry empty; its issue fills it with its registerClass.
const std::array<ScriptClassRegistration, 27> kScriptClasses = {{
    {"SQApp", &Squirrel::SQApp::registerClass},
    {"SQModel", &Squirrel::SQModel::registerClass},
    {"SQModelCharacter", &Squirrel::SQModelCharacter::registerClass},
    {"SQSprite3D", &Squirrel::SQSprite3D::registerClass},
    {"SQSprite", &Squirrel::SQSprite::registerClass},
    {"SQSpriteMask", &Squirrel::SQSpriteMask::registerClass},
    {"SQSpriteRenderTarget", &Squirrel::SQSpriteRenderTarget::registerClass},
    {"SQText", &Squirrel::SQText::registerClass},
    {"SQSound", &Squirrel::SQSound::registerClass},
    {"SQSound3D", &Squirrel::SQSound3D::registerClass},
    {"SQSoundDevice", &Squirrel::SQSoundDevice::registerClass},
    {"SQCamera", &Squirrel::SQCamera::registerClass},
    {"SQProcess", &Squirrel::SQProcess::registerClass},
    {"SQDisplacementMap", &Squirrel::SQDisplacementMap::registerClass},
    {"SQShadeMask", &Squirrel::SQShadeMask::registerClass},
    {"SQParticle", &Squirrel::SQParticle::registerClass},
    {"SQFile", &Squirrel::SQFile::registerClass},
    {"SQDes", &Squirrel::SQDes::registerClass},
    {"SQScene", &Squirrel::SQScene::registerClass},
    {"SQBone", &Squirrel::SQBone::registerClass},
    {"SQPhysics", &Squirrel::SQPhysics::registerClass},
    {"SQRigidBody", &Squirrel::SQRigidBody::registerClass},
    {"SQJoint", &Squirrel::SQJoint::registerClass},
    {"SQPointLight", &Squirrel::SQPointLight::registerClass},
    {"SQNull3D", &Squirrel::SQNull3D::registerClass},
    {"SQAction1D", &Squirrel::SQAction1D::registerClass},
    {"SQLine", &Squirrel::SQLine::registerClass},
}};

// SystemCall leaves full screen first, so whatever it opens is visible.
void leaveFullScreen()
{
    // Without an application, a core or a system state there is no screen mode to change, and the
    // call that asked for this simply goes on.
    CApp* app = CApp::instance;
    if (!app || !app->core || !app->systemState) return;
    // Both the engine's actual mode and the stored setting must say full screen. When either says
    // windowed, the setting is left alone and nothing is applied.
    if (app->core->IsFullScreen() && app->systemState->FullScreen) {
        // apply takes no argument and works from the stored state, so the flag has to be cleared
        // before it is called.
        app->systemState->FullScreen = 0;
        app->systemState->apply();
    }
}

// The text tokenizer in the host's token shape.
bool tokenizeForScript(const std::string& text, int stripEscapes, std::vector<std::vector<ScriptServices::Token>>& out)
{
    // The tokenizer lives for this call only, which is why its tokens can be moved out below
    // instead of copied.
    CTextTokenizer tokenizer;
    // On failure out is left just as the caller passed it, since nothing is added before this
    // point.
    if (!tokenizer.tokenize(text, stripEscapes)) return false;
    for (auto& line : tokenizer.lines) {
        // One entry is added per line, even for a line without tokens, so lines keep their places.
        // The reference holds only until the next emplace_back on out, so it must not be kept past
        // this pass of the loop.
        auto& tokens = out.emplace_back();
        for (auto& token : line) {
            // The reading is taken before the attributes it points into move.
            const STextTag meaning = readTextTag(token);
            // Stays empty for a tag that isn't ruby and for a ruby tag without a reading, which
            // lets the host tell no reading from an empty one. The text is copied into a string of
            // its own, because the attributes it came from are moved away just below.
            std::optional<std::string> reading;
            if (meaning.kind == ETextTag::Ruby && meaning.reading) reading = *meaning.reading;
            // The braces fill the token by position, so the order tag, attributes, text, reading
            // must match the order of its fields.
            tokens.push_back(
                {std::move(token.tag), std::move(token.attributes), std::move(token.text), std::move(reading)});
        }
    }
    return true;
}

}  // namespace

// Fills in the set of services through which the script host reaches the application, so that the
// host need not know CApp itself. The file manager is taken once, here, while the screen size and
// the task list are looked up when they are asked for. The application and its file manager should
// therefore exist before this is called: otherwise files stays null for the host built from it.
ScriptServices applicationScriptServices()
{
    ScriptServices services;
    CApp* app = CApp::instance;
    // A plain pointer taken from the application's holder; the set of services doesn't own the
    // file manager, which has to outlive its users.
    services.files = app ? app->fileManager.Get() : nullptr;
    services.codePage = defaultCodePage;
    // A function and not a number, so a script that asks after the size has changed gets the new
    // width. Without an application the answer is 0.
    services.screenWidth = [] { return CApp::instance ? CApp::instance->width : 0; };
    services.screenHeight = [] { return CApp::instance ? CApp::instance->height : 0; };
    services.leaveFullScreen = &leaveFullScreen;
    // The application is looked up when the call comes, not captured here, so a call made after it
    // has gone does nothing.
    services.terminateTaskObjects = [] {
        if (CApp::instance) CApp::instance->terminateTasks();
    };
    services.savePathRoot = &savePathRoot;
    services.fileExists = &pathExists;
    services.deleteFile = &deletePath;
    services.copyFile = &copyPath;
    services.moveFile = &movePath;
    // The two line-break checks and the table set-up further down come from the same NG code
    // module, so they belong together: replacing one alone would leave the checks reading other
    // tables than those set up.
    services.noLineStart = &ngCodeHeadOfLine;
    services.noLineEnd = &ngCodeEndOfLine;
    services.initNGCodeTables = &initNGCodeTables;
    services.tokenize = &tokenizeForScript;
    services.scriptClasses = kScriptClasses;
    // Called last, with the entries above already in place, so anything it sets in the same fields
    // would win over them.
    Squirrel::installScriptStateServices(services);
    return services;
}

std::unique_ptr<IScriptHost> createScriptHost()
{
    // Each host gets a freshly built set of services, and the caller owns the host through the
    // returned pointer.
    return std::make_unique<CSquirrel>(applicationScriptServices());
}

}  // namespace Ostrel
