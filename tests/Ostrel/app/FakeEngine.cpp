/*
 * Gives the fake engine its behaviour: calls are written into public vectors and counters, and
 * answers come from public fields the test fills beforehand. An installed FakeEngineScope makes
 * the application's engine entry return the test's FakeCore. From that core the getters lead to
 * graphics, files, input, sound and fonts, each handed out with one added reference unless its
 * name is in a missing set. The fakes take no references for themselves on textures they log, bind
 * or queue, so those pointers are good only while the owner keeps the texture.
 */
#include "FakeEngine.h"

#include <cstdio>

namespace OstrelTest {

namespace {

// Shared by the getters of FakeCore and FakeInput. The missing set is checked before AddRef, so a
// null answer leaves the count unchanged and a test that counts references still balances after a
// failed start-up.
template <class T>
T* handOut(T& object, const std::set<std::string>& missing, const char* name)
{
    if (missing.count(name)) return nullptr;
    object.AddRef();
    return &object;
}

// Holds the one pointer both FakeEngineScope and its engine entry need. The entry's lambda
// captures nothing, so it has to find the core through static storage, and it reads the pointer at
// the time of the call.
FakeCore*& installedCore()
{
    static FakeCore* core = nullptr;
    return core;
}

}  // namespace

FakeTexture::~FakeTexture() = default;

FakeGraphics::FakeGraphics() = default;

FakeGraphics::~FakeGraphics()
{
    // Frees by ownership and not by count, so textures with references left are deleted too.
    // Entries of named point at these same objects and need no delete of their own; blank and
    // loadable belong to the test.
    for (FakeTexture* t : made) delete t;
}

int FakeGraphics::BeginScene()
{
    // Logged before the result is returned, so a refused scene start still shows up in calls.
    calls.push_back("BeginScene");
    return beginResult;
}

int FakeGraphics::EndScene()
{
    calls.push_back("EndScene");
    return 0;
}

int FakeGraphics::ReloadShaders()
{
    calls.push_back("ReloadShaders");
    return 0;
}

int FakeGraphics::Clear(int flags, const unsigned char rgba[4])
{
    char text[64];
    // Flags in decimal, then the four bytes as two hex digits each: flags 1 with bytes 255, 0,
    // 128, 255 gives "Clear 1 ff0080ff". Even the longest int leaves the text well inside 64
    // bytes.
    std::snprintf(text, sizeof text, "Clear %d %02x%02x%02x%02x", flags, rgba[0], rgba[1], rgba[2], rgba[3]);
    calls.push_back(text);
    return 0;
}

int FakeGraphics::SetRenderTarget(Zelta::ITexture* target)
{
    binds.push_back(target);
    // A refused bind is still listed in binds but leaves the previous target bound, so
    // GetRenderTarget goes on answering the old one.
    if (bindResult >= 0) boundTarget = target;
    return bindResult;
}

Zelta::ITexture* FakeGraphics::CreateTexture(int w, int h) { return takeBlank("CreateTexture", w, h); }

Zelta::ITexture* FakeGraphics::CreateClearTexture(int w, int h) { return takeBlank("CreateClearTexture", w, h); }

Zelta::ITexture* FakeGraphics::takeBlank(const char* call, int w, int h)
{
    // The request is logged even when no texture is left, for example "CreateTexture 64x32"
    // followed by a null result. The requested size does not alter the texture handed out, which
    // keeps the size the test gave it.
    calls.push_back(std::string(call) + " " + std::to_string(w) + "x" + std::to_string(h));
    if (blank.empty()) return nullptr;
    FakeTexture* t = blank.front();
    blank.erase(blank.begin());
    t->AddRef();
    return t;
}

Zelta::ITexture* FakeGraphics::GetTexture(const char* name, int, const int*)
{
    // Counts attempts, not successes: a name that is not in loadable raises it too.
    ++textureLoads;
    auto it = loadable.find(name);
    if (it == loadable.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

Zelta::ITexture* FakeGraphics::CreateRenderTarget(int w, int h, int format, int, int, int)
{
    calls.push_back("CreateRenderTarget " + std::to_string(w) + "x" + std::to_string(h) + " " +
                    std::to_string(format));
    if (failRenderTarget) return nullptr;
    made.push_back(new FakeTexture(w, h));
    // A new texture starts with a count of zero, so the caller's reference is set here by hand.
    // The pointer also stays in made, which is what deletes it.
    made.back()->refs = 1;
    return made.back();
}

Zelta::ITexture* FakeGraphics::GetNamedRenderTarget(const char* name, int w, int h, int, int, int, int)
{
    // Indexing inserts a null entry for a new name, and the reference lets the creation below fill
    // that slot. Later calls return the same texture with its first size: asking for "a" at 64x64
    // and then at 128x128 gives the 64x64 one twice, with a count of 2.
    FakeTexture*& texture = named[name];
    if (!texture) {
        made.push_back(new FakeTexture(w, h));
        texture = made.back();
    }
    texture->AddRef();
    return texture;
}

Zelta::IPrimitive2D* FakeGraphics::CreatePrimitive2D(int quads)
{
    // Recorded whether or not a batch is set, so the requested capacity can be checked even when
    // the caller gets null.
    primitiveQuads = quads;
    if (primitive2D) primitive2D->AddRef();
    return primitive2D;
}

Zelta::ISprite2D* FakeGraphics::CreateSprite2D(Zelta::ITexture*, int quads, int a, int b)
{
    spriteQuads = quads;
    spriteOptions[0] = a;
    spriteOptions[1] = b;
    if (sprite2D) sprite2D->AddRef();
    return sprite2D;
}

Zelta::ISpriteMask* FakeGraphics::CreateSpriteMask(Zelta::ITexture*, int quads)
{
    maskQuads = quads;
    if (spriteMask) spriteMask->AddRef();
    return spriteMask;
}

Zelta::IDisplacementMap* FakeGraphics::CreateDisplacementMap(const void*)
{
    if (displacementMap) displacementMap->AddRef();
    return displacementMap;
}

Zelta::IShadeMask* FakeGraphics::CreateShadeMask()
{
    if (shadeMask) shadeMask->AddRef();
    return shadeMask;
}

int FakeGraphics::CopyTexture(Zelta::ITexture* source, Zelta::ITexture* target, int filter)
{
    // The pair is kept even when copyResult reports a failure, so copies lists attempts.
    copies.push_back({source, target});
    copyFilter = filter;
    return copyResult;
}

int FakeGraphics::DrawTextureToTarget(Zelta::ITexture* source, Zelta::ITexture* target, int)
{
    // A null source is written as "screen" and a null target as "null"; the text tells only which
    // kind was passed, not which texture.
    calls.push_back(std::string("DrawTextureToTarget ") + (source ? "texture" : "screen") + " -> " +
                    (target ? "texture" : "null"));
    return 0;
}

int FakeGraphics::FillTexture(Zelta::ITexture* target, const unsigned char* rgba)
{
    calls.push_back("FillTexture");
    // The four bytes are copied, so the caller's colour buffer may change afterwards. It must hold
    // at least four bytes.
    fills.push_back({target, {rgba[0], rgba[1], rgba[2], rgba[3]}});
    return 0;
}

int FakeGraphics::SaveTexture(const char* name, Zelta::ITexture* texture, int format)
{
    saved.push_back({name, texture, format});
    return 0;
}

FakeFileManager::~FakeFileManager() = default;

int FakeFileManager::Mount(const char* path, const void* key, const int* keyLength)
{
    // The suffix is left off only when a key pointer is given together with a length of exactly
    // 32. The key bytes themselves are not read, so the log cannot tell one key from another.
    mounts.push_back(std::string(path) + (key && keyLength && *keyLength == 32 ? "" : " (no key)"));
    // Looked up by the bare path, without the suffix, and after logging, so refused mounts appear
    // in mounts as well.
    return refuse.count(path) ? -1 : 0;
}

FakeKeyboard::~FakeKeyboard() = default;

int FakeKeyboard::IsKeyDown(int key, int edgeOnly)
{
    // The two sets are independent: a key that should read as both held and newly pressed must be
    // put in both.
    return edgeOnly ? pressedThisFrame.count(key) > 0 : down.count(key) > 0;
}

int FakeKeyboard::IsKeyUp(int key) { return released.count(key) > 0; }

int FakeKeyboard::GetKeyState(int key) { return down.count(key) > 0 ? 2 : 0; }

FakeMouse::~FakeMouse() = default;

FakeGamepad::~FakeGamepad() = default;

int FakeGamepad::GetButtonState(unsigned pad, unsigned mask)
{
    // Matches the exact pair. With a state stored for pad 0 and mask 1, asking for mask 3 finds
    // nothing and answers 0.
    auto it = states.find({pad, mask});
    return it == states.end() ? 0 : it->second;
}

FakeTouch::~FakeTouch() = default;

FakeInput::FakeInput() = default;
FakeInput::~FakeInput() = default;
Zelta::IMouse* FakeInput::GetMouse() { return handOut(mouse, missing, "mouse"); }
Zelta::IKeyboard* FakeInput::GetKeyboard() { return handOut(keyboard, missing, "keyboard"); }
Zelta::IGamepad* FakeInput::GetGamepad() { return handOut(gamepad, missing, "gamepad"); }
Zelta::ITouch* FakeInput::GetTouch() { return handOut(touch, missing, "touch"); }

FakeSound::~FakeSound() = default;

FakeFonts::~FakeFonts() = default;

int FakeFonts::AddFontFile(const char* path)
{
    files.push_back(path);
    // The path is already recorded at this point, so a refused font is listed in files too.
    return std::string(path).find("missing") == std::string::npos ? 0 : -3;
}

FakeCore::FakeCore() = default;
FakeCore::~FakeCore() = default;

int FakeCore::Initialize()
{
    calls.push_back("Initialize");
    return initializeResult;
}

int FakeCore::Update()
{
    // Runs before the queue is examined, so the callback can still push the result of this very
    // frame. With two results queued and none added, the third call passes index 2 and then
    // returns the quit result, leaving updateCount at 3.
    if (onUpdate) onUpdate(updateCount);
    ++updateCount;
    if (updates.empty()) return -65535;
    const int r = updates.front();
    updates.pop_front();
    return r;
}

int FakeCore::SetFrameRate(unsigned fps)
{
    frameRate = fps;
    calls.push_back("SetFrameRate " + std::to_string(fps));
    return 0;
}

Zelta::IGraphics* FakeCore::GetGraphics() { return handOut(graphics, missing, "graphics"); }
Zelta::ISound* FakeCore::GetSound(int) { return handOut(sound, missing, "sound"); }
Zelta::IInput* FakeCore::GetInput() { return handOut(input, missing, "input"); }
Zelta::IFileManager* FakeCore::GetFileManager() { return handOut(files, missing, "files"); }
Zelta::IFontManager* FakeCore::GetFontManager() { return handOut(fonts, missing, "fonts"); }

Zelta::IMovie* FakeCore::CreateMovie()
{
    if (movie) movie->AddRef();
    return movie;
}

Zelta::IPhysicsWorld* FakeCore::CreatePhysicsWorld()
{
    if (physicsWorld) physicsWorld->AddRef();
    return physicsWorld;
}

int FakeCore::SetTitle(const char* title)
{
    calls.push_back(std::string("SetTitle ") + title);
    return 0;
}

int FakeCore::SetScreenSize(unsigned w, unsigned h)
{
    calls.push_back("SetScreenSize " + std::to_string(w) + "x" + std::to_string(h));
    return 0;
}

int FakeCore::SetScreenMode(unsigned w, unsigned h, int full, int keep)
{
    calls.push_back("SetScreenMode " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(full) + " " +
                    std::to_string(keep));
    return 0;
}

int FakeCore::ResetScreen()
{
    calls.push_back("ResetScreen");
    return 0;
}

int FakeCore::ChangeScreenMode(unsigned w, unsigned h, int full, int keep)
{
    calls.push_back("ChangeScreenMode " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(full) +
                    " " + std::to_string(keep));
    // Compares width and height only; a change of full or keep alone still counts as the same
    // mode. Starting from 0x0, 640x360 answers 0 the first time and 1 when repeated.
    const bool same = w == modeWidth && h == modeHeight;
    modeWidth = w;
    modeHeight = h;
    return same ? 1 : 0;
}

// The old entry is saved in the initialiser, before the body replaces it. The core is kept by
// pointer and must outlive the scope; the second function of the entry does nothing, because the
// test owns the core.
FakeEngineScope::FakeEngineScope(FakeCore& core) : m_saved(Ostrel::CApp::engineEntry)
{
    installedCore() = &core;
    Ostrel::CApp::engineEntry = {[]() -> Zelta::ICore* { return installedCore(); }, []() {}};
}

FakeEngineScope::~FakeEngineScope()
{
    Ostrel::CApp::engineEntry = m_saved;
    // Cleared and not restored to an earlier core, so scopes should follow one another and not be
    // nested.
    installedCore() = nullptr;
}

}  // namespace OstrelTest
