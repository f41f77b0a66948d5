// Every script class's save read back whole, cut short and damaged. Each
// class is saved in a few states (new, with a trail, a shake, the setters'
// extremes, its own features set) and read into an object of its class in
// another state: the whole save answers 1 and the object then saves exactly
// that save again; every cut (each length from 0 to one byte short) and
// every damaged word a reader can see answers 0 and leaves the object as it
// was, judged by saving it again. Which words a reader can see is known from
// the formats: a block's end word (one byte less, or past the stream), a
// tag (its own offset, plus one), a count or size (more than any stream
// holds), and the values the writers never write (a trail's count above the
// most, its interval below a frame, a draw-list index past its frames, a
// generator index past its state). Values such as a colour are not judged.
// A save too large to try everywhere (a created smoke's, 4.7 MB) is cut and
// damaged near its ends and at a spread of places between.
//
// Apart from the words a reader checks, every word of each save is set to
// each edge value (the ends of an int, a float's largest, its infinities and
// NaNs) and read into a new object of its class, which a game then uses: it
// draws, and a text prints more. A refused save leaves the object as it was;
// whatever was taken draws without a sanitizer stop.
//
// A fixed set runs every time. ZELTA_OBJECT_SAVE_STATES=<count> (and
// ZELTA_OBJECT_SAVE_SEED=<seed>) adds that many states drawn at random.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "FakeSprite2D.h"
#include "FixedFont.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "ModelFakes.h"
#include "ModelWriter.h"
#include "ParticleFakes.h"
#include "Squirrel.h"
#include "animation/AfterImage.h"
#include "app/File.h"
#include "app/FrameClock.h"
#include "app/script/SQProcess.h"
#include "model/ModelSubsetSetup.h"
#include "model/SQModelCharacter.h"
#include "particle/ParticleCache.h"
#include "particle/SQParticle.h"
#include "particle/SQSmoke.h"
#include "scene/SQCamera.h"
#include "sprite/SQSprite.h"
#include "sprite/SQSpriteMask.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "support/TestEnvironment.h"
#include "text/Font.h"
#include "text/SQText.h"

namespace {

using namespace Ostrel;

// ---- where a reader can see damage ----

enum class Role { End, Tag, Count, Bounded };

struct Checked {
    size_t at;
    Role role;
    uint32_t damage;  // for Bounded: a value no writer writes there
};

// Walks a save as its format lays it out and notes each word a reader
// checks; a save that does not have the layout is reported.
class SaveMap {
public:
    explicit SaveMap(const std::string& bytes) : m_bytes(bytes) {}

    uint32_t word(size_t at)
    {
        uint32_t v = 0;
        if (at + 4 <= m_bytes.size())
            std::memcpy(&v, &m_bytes[at], 4);
        else
            fail("a word past the save's end");
        return v;
    }
    // payload(end) walks what the block holds.
    template <class F>
    void block(F&& payload)
    {
        const size_t at = p;
        const uint32_t end = word(at);
        note(Role::End);
        payload(end);
        if (error.empty() && p != end) fail("the block at " + std::to_string(at) + " ends at " + std::to_string(end));
    }
    void tag()
    {
        if (word(p) != p) fail("no tag");
        note(Role::Tag);
    }
    void skip(size_t n) { p += n; }
    void tagged(size_t n)
    {
        tag();
        skip(n);
    }
    uint32_t count()
    {
        const uint32_t n = word(p);
        note(Role::Count);
        return n;
    }
    uint32_t taggedCount()
    {
        tag();
        return count();
    }
    uint32_t taggedValue()
    {
        tag();
        const uint32_t v = word(p);
        p += 4;
        return v;
    }
    void bounded(uint32_t damage) { note(Role::Bounded, damage); }
    // Tagged values to the block's end, each running to the next tag.
    void taggedValuesTo(size_t end)
    {
        while (p < end && error.empty()) {
            tag();
            while (p < end && word(p) != p) p += 4;
        }
    }

    std::vector<Checked> checked;
    std::string error;
    size_t p = 0;

private:
    void note(Role role, uint32_t damage = 0)
    {
        checked.push_back({p, role, damage});
        p += 4;
    }
    void fail(const std::string& what)
    {
        if (error.empty()) error = what + " (at " + std::to_string(p) + ")";
        p = m_bytes.size();
    }
    const std::string& m_bytes;
};

// The formats, part by part.

void action(SaveMap& m, size_t valueBytes)
{
    m.block([&](size_t) {
        m.tagged(4);  // time
        m.tagged(4);  // timer
        for (int i = 0; i < 4; ++i) m.tagged(valueBytes);
        for (int i = 0; i < 4; ++i) m.tagged(4);  // curve, active, power, time scale
    });
}

void generator(SaveMap& m)
{
    m.bounded(Zelta::CRandom::kStateWords + 1);  // index
    m.skip(m.count());                           // state size, then the state
}

void shake(SaveMap& m, uint32_t kind)
{
    m.block([&](size_t) {
        m.tag();
        action(m, 4);
        m.tag();
        action(m, 12);
        m.tag();
        action(m, 12);
        for (int i = 0; i < 6; ++i) m.tagged(4);
    });
    if (kind == 2) m.block([&](size_t) {
        m.tag();
        generator(m);
    });
}

// The kind word, then for a shake its tag and blocks.
void shakePart(SaveMap& m)
{
    const uint32_t kind = m.taggedValue();
    if (kind == 1 || kind == 2) {
        m.tag();
        shake(m, kind);
    }
}

void trail(SaveMap& m)
{
    m.block([&](size_t) {
        m.tag();
        m.bounded(CAfterImage::kMostAfterImages + 1);
        m.tag();
        m.bounded(CAfterImage::kShortestInterval - 1);
        for (int i = 0; i < 3; ++i) m.tagged(4);  // alpha, order, fade
        const uint32_t frames = m.taggedCount();
        for (uint32_t f = 0; f < frames; ++f) {
            const uint32_t quads = m.taggedCount();
            for (uint32_t q = 0; q < quads; ++q) m.tagged(sizeof(SDrawQuad));
        }
        m.tag();
        const uint32_t entries = m.count();
        for (uint32_t i = 0; i < entries; ++i) m.bounded(frames);
    });
}

void baseBlock(SaveMap& m)
{
    m.block([](size_t) {});
}

// flag: the capture or live flag and the surface's pixels follow.
void spriteObject(SaveMap& m, bool flag)
{
    baseBlock(m);
    m.block([&](size_t) {
        m.tag();
        m.block([&](size_t) {
            shakePart(m);
            trail(m);
        });
        if (!flag) return;
        m.tagged(4);
        m.tag();
        m.skip(m.count());
    });
}

void textRecord(SaveMap& m)
{
    m.block([&](size_t) {
        m.tagged(16);  // cell
        m.tagged(8);   // place
        for (int i = 0; i < 4; ++i) m.tagged(4);
        for (size_t bytes : {4, 8, 8, 12}) {  // fade, move, scale, rotation
            m.tagged(4);
            m.tag();
            action(m, bytes);
        }
        m.tagged(4);  // own colour
        for (int corner = 0; corner < 4; ++corner) {
            m.tag();
            action(m, 12);
            m.tagged(4);
        }
        shakePart(m);
    });
}

void text(SaveMap& m)
{
    baseBlock(m);
    m.block([&](size_t) {
        shakePart(m);
        for (int list = 0; list < 2; ++list) {
            const uint32_t records = m.taggedCount();
            for (uint32_t r = 0; r < records; ++r) textRecord(m);
        }
        trail(m);
        trail(m);
        const uint32_t rules = m.taggedCount();
        for (uint32_t r = 0; r < rules; ++r) m.tagged(12);
    });
}

void camera(SaveMap& m)
{
    m.block([&](size_t) { shakePart(m); });
}

void particleSystem(SaveMap& m)
{
    m.block([&](size_t) {
        for (int i = 0; i < 7; ++i) m.tagged(4);
        m.tagged(12);  // colour
        m.tagged(4);   // longest life
        const uint32_t particles = m.taggedCount();
        for (uint32_t i = 0; i < particles; ++i) {
            m.tag();
            m.block([&](size_t end) { m.taggedValuesTo(end); });
        }
        const uint32_t children = m.taggedCount();
        for (uint32_t i = 0; i < children; ++i) {
            m.tag();
            particleSystem(m);
        }
    });
}

void particle(SaveMap& m)
{
    m.block([&](size_t) {
        m.tag();
        particleSystem(m);
    });
}

void smokeLayer(SaveMap& m)
{
    m.block([&](size_t) {
        m.tagged(4);  // first point
        m.tagged(4);  // points
        for (int i = 0; i < 6; ++i) m.block([&](size_t) {  // the noises
            for (int k = 0; k < 5; ++k) m.tagged(4);
            m.tag();
            action(m, 4);
        });
        for (size_t bytes : {4, 4, 4, 4, 4, 4, 4, 4, 4, 16, 4}) {  // pinch, eight shapes, colour, length
            m.tag();
            action(m, bytes);
        }
        m.tagged(4);  // alpha curve
        for (int i = 0; i < 3; ++i) {  // phase shift, fade, tail length
            m.tag();
            action(m, 4);
        }
        m.tagged(4);  // tail alpha curve
        m.tag();
        action(m, 4);  // wind
        for (int i = 0; i < 3; ++i) m.tagged(4);  // base v, phase, scroll
    });
}

void smoke(SaveMap& m)
{
    baseBlock(m);
    m.block([&](size_t) {
        m.tagged(4);  // running count
        m.tag();
        generator(m);
        const uint32_t points = m.taggedCount();
        for (uint32_t i = 0; i < points; ++i) m.tagged(sizeof(Squirrel::SQSmoke::RibbonPoint));
        const uint32_t layers = m.taggedCount();
        for (uint32_t i = 0; i < layers; ++i) smokeLayer(m);
    });
}

void model(SaveMap& m)
{
    m.block([&](size_t) { m.tag(); });
}

void savedString(SaveMap& m) { m.skip(m.count()); }

void character(SaveMap& m)
{
    m.block([&](size_t) {
        m.tag();
        m.block([&](size_t) {
            m.tag();
            m.block([&](size_t) {  // the face
                m.tagged(4);         // timeline index
                m.tagged(4);         // timeline length
                const uint32_t names = m.taggedCount();
                for (uint32_t i = 0; i < names; ++i) savedString(m);
                m.skip(4 * m.taggedCount());  // times
                for (int i = 0; i < 5; ++i) {  // channels and face
                    m.tag();
                    savedString(m);
                }
                for (int i = 0; i < 8 + 20 + 5; ++i) m.tagged(4);
            });
        });
    });
}

void nothing(SaveMap&) {}

// ---- the program ----

// A texture whose rows can be locked: every surface of the fake device.
class LockableTexture : public OstrelTest::FakeTexture {
public:
    LockableTexture(int w, int h, std::string textureName)
        : FakeTexture(w, h), name(std::move(textureName)), pixels(size_t(w) * h * 4)
    {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + name.size());
    }
    void GetName(char* buffer, unsigned length) override
    {
        std::strncpy(buffer, name.c_str(), length);
        if (length) buffer[length - 1] = '\0';
    }
    int Lock(int, int) override { return 0; }
    int Unlock() override { return 0; }
    int GetPitch() override { return size[0] * 4; }
    void* GetPixels() override { return pixels.data(); }
    std::string name;
    std::vector<unsigned char> pixels;
};

// Particle batches, model meshes, cameras, and small lockable surfaces of
// whatever size is asked (the pixels a frozen surface saves stay few).
class SaveGraphics : public OstrelTest::ParticleGraphics {
public:
    Zelta::ICamera* CreateCamera() override
    {
        camera.AddRef();
        return &camera;
    }
    Zelta::IMesh* CreateMesh() override { return new ModelTest::FakeMesh(INT_MAX); }
    Zelta::ITexture* CreateRenderTarget(int, int, int, int, int, int) override { return surface(""); }
    Zelta::ITexture* GetNamedRenderTarget(const char* name, int, int, int, int, int, int) override
    {
        return surface(name ? name : "");
    }
    // One texture per name, a new one for no name; each handed out with a
    // reference.
    Zelta::ITexture* surface(const std::string& name)
    {
        std::unique_ptr<LockableTexture>& held = name.empty() ? surfaces.emplace_back() : named[name];
        if (!held) held = std::make_unique<LockableTexture>(8, 4, name);
        held->AddRef();
        return held.get();
    }
    OstrelTest::FakeCamera camera;
    std::map<std::string, std::unique_ptr<LockableTexture>> named;
    std::vector<std::unique_ptr<LockableTexture>> surfaces;
};

// A task object holding a stream, as the script file class does.
class StreamObject : public Squirrel::SQObject, public IStreamHolder {
public:
    explicit StreamObject(const std::string& name) : SQObject(name) {}
    CFile* getStream() override { return stream; }
    CFile* stream = nullptr;
};

const std::array<ScriptClassRegistration, 10> kClasses = {{
    {"SQSprite", &Squirrel::SQSprite::registerClass},
    {"SQSpriteMask", &Squirrel::SQSpriteMask::registerClass},
    {"SQSpriteRenderTarget", &Squirrel::SQSpriteRenderTarget::registerClass},
    {"SQText", &Squirrel::SQText::registerClass},
    {"SQCamera", &Squirrel::SQCamera::registerClass},
    {"SQParticle", &Squirrel::SQParticle::registerClass},
    {"SQSmoke", &Squirrel::SQSmoke::registerClass},
    {"SQModel", &Squirrel::SQModel::registerClass},
    {"SQModelCharacter", &Squirrel::SQModelCharacter::registerClass},
    {"SQProcess", &Squirrel::SQProcess::registerClass},
}};

// A class's save in one state, read into an object of the class in
// another: the script lines make the object `o` named `n`.
struct Subject {
    std::string name;
    std::string source;
    std::string target;
    void (*layout)(SaveMap&);
    // The two states save differently (not for a class that saves no
    // state, nor for states drawn at random).
    bool distinct = true;
};

// Scripts making objects of each class, in the states the subjects use.
const std::string kColourSprite = "local o = SQSprite(n); o.createColor(64, 32, 1.0, 0.5, 0.25)\n";
const std::string kShake = "o.shake(v(8.0, 4.0, 0.0), v(0.0, 0.0, 0.0), 50, 1, 1000, 0, 0)\n";
const std::string kRandomShake = "o.randomShake(v(6.0, 2.0, 1.0), v(1.0, 0.0, 0.0), 40, 0, 900, 3, 5)\n";
const std::string kText = "local o = SQText(n); o.initialize(0); o.setFont(\"text\"); o.setRubyFont(\"ruby\")\n";
const std::string kParticle = "local o = SQParticle(n); o.create(\"fx\", 0)\n";
const std::string kCharacter =
    "local o = SQModelCharacter(n); o.loadEmotion(\"sample.mdl\"); o.initFace(\"brow\", \"mouth\")\n"
    "o.makeFace(\"smile\", \"a\", \"b\", \"c\", \"d\"); o.makeFace(\"frown\", \"e\", \"f\", \"g\", \"h\")\n";
const std::string kLayers = "o.addLayer({length = 300.0, wind = 2.0, alpha_tempo = 5, tail_alpha_tempo = 20})\n"
                            "o.addLayer({width = 80.0, alpha_tempo = -3, color = {r = 0.5, g = 0.2, b = 0.1}})\n";

std::vector<Subject> fixedSubjects()
{
    const std::string blur = "o.setBlur(1, 3, 0.5, 32, 1, 0)\n";
    const std::string extremes = "o.setBlur(1, 1024, 1.0, 16, 0, 1)\n";
    const std::string off = "o.setBlur(0, 5, 0.5, 100, 1, 1)\n";
    const std::string mask = "local o = SQSpriteMask(n); o.createColor(32, 16, 0.25, 0.5, 1.0)\n";
    const std::string screen = "local o = SQSprite(n); o.createScreen(-1, 0, 0, 0)\n";
    const std::string target = "local o = SQSpriteRenderTarget(n); o.create(64, 32, 0)\n";
    const std::string ruby = "o.create(\"a<ruby text='か'>漢</ruby>\")\n";
    const std::string still = "local o = SQCamera(n); o.create(45.0, 1.5, 1.0, 1000.0)\n";
    const std::string smokeMade = "local o = SQSmoke(n); o.create(\"smoke.png\")\n";
    return {
        {"a sprite never blurred, into a blurred and shaking one", kColourSprite, kColourSprite + blur + kShake,
         [](SaveMap& m) { spriteObject(m, true); }},
        {"a blurred and shaking sprite, into a new one", kColourSprite + blur + kShake, kColourSprite,
         [](SaveMap& m) { spriteObject(m, true); }},
        {"a sprite at the setters' extremes, shaking at random", kColourSprite + extremes + kRandomShake,
         kColourSprite + blur, [](SaveMap& m) { spriteObject(m, true); }},
        {"a sprite whose trail was switched off", kColourSprite + off, kColourSprite + extremes + kShake,
         [](SaveMap& m) { spriteObject(m, true); }},
        {"a frozen screen with its picture", screen + "o.setCapture(0)\n" + blur, screen + "o.setCapture(1)\n",
         [](SaveMap& m) { spriteObject(m, true); }},
        {"a new mask, into a blurred and shaking one", mask, mask + blur + kShake,
         [](SaveMap& m) { spriteObject(m, false); }},
        {"a blurred and shaking mask, into a new one", mask + blur + kRandomShake, mask,
         [](SaveMap& m) { spriteObject(m, false); }},
        {"a live surface, into a paused one", target, target + "o.pause()\n" + blur,
         [](SaveMap& m) { spriteObject(m, true); }},
        {"a paused, blurred surface with its picture, into a live one", target + "o.pause()\n" + extremes + kShake,
         target, [](SaveMap& m) { spriteObject(m, true); }},
        {"a text without characters, shaking", kText + kShake + blur, kText + kRandomShake,
         text},
        {"a text with characters and ruby, everything moving", kText + ruby + blur + kRandomShake +
             "o.moveCharacter(1, 10, 20, 500, 2); o.fadeCharacter(0, 0.5, 300, 1)\n"
             "o.setCharacterColor(1, 1, 1.0, 0.0, 0.5, 400, 0); o.rotateRuby(0, 0.0, 0.0, 30.0, 600, 4)\n"
             "o.shakeCharacter(0, v(3.0, 3.0, 0.0), v(0.0, 0.0, 0.0), 30, 1, 800, 0)\n"
             "o.randomShakeRuby(0, v(2.0, 1.0, 0.0), v(0.0, 0.0, 0.0), 30, 0, 800, 0)\n"
             "o.addPositionFixRule(\"a\", \"b\", 2.5)\n",
         kText + ruby + extremes, text},
        {"a still camera, into a shaking one", still, still + "o.randomShake(40, 1, 300, 2, 3)\n", camera},
        {"a shaking camera, into a still one", still + "o.shake(40, 1, 300, 0, 0)\n", still, camera},
        {"a camera shaking at random, into one shaking plainly", still + "o.randomShake(30, 0, 500, 1, 1)\n",
         still + "o.shake(20, 1, 200, 0, 0)\n", camera},
        {"a new particle system, into a running one", kParticle, kParticle + "o.begin()\n", particle},
        {"a running particle system with children, into a new one", kParticle + "o.begin()\n",
         kParticle, particle},
        {"a smoke with layers never created, into one with other layers", "local o = SQSmoke(n)\n" + kLayers,
         "local o = SQSmoke(n); o.addLayer({width = 10.0})\n", smoke},
        {"a created smoke with layers, into a new one", smokeMade + kLayers, smokeMade, smoke},
        {"a model (it saves no state)", "local o = SQModel(n); o.loadModel(\"sample.mdl\")\n",
         "local o = SQModel(n); o.loadModel(\"sample.mdl\")\n", model, false},
        {"a character, into one with a face timeline", kCharacter,
         kCharacter + ("o.setFace(\"smile\"); o.addFace(\"frown\", 100); o.addFace(\"smile\", 50)\n"),
         character},
        {"a character with a face timeline, into a new one",
         kCharacter + ("o.setFace(\"frown\"); o.addFace(\"smile\", 30)\n"), kCharacter, character},
        {"a process (it saves no state)", "local o = SQProcess(n); o.create(\"p\")\n", "local o = SQProcess(n)\n",
         nothing, false},
    };
}

// Subjects of random settings: sprites and masks with trails and shakes,
// cameras, texts and characters.
std::vector<Subject> randomSubjects(uint32_t seed, int count)
{
    std::mt19937 dice(seed);
    const auto below = [&](uint32_t n) { return static_cast<int>(dice() % n); };
    const auto blur = [&] {
        const int counts[] = {0, 1, 2, 5, 1023, 1024, 5000, -3};
        const int intervals[] = {0, 1, 15, 16, 17, 33, 250, -1};
        return "o.setBlur(" + std::to_string(below(4) ? 1 : 0) + ", " + std::to_string(counts[below(8)]) + ", " +
               std::to_string(0.25 * below(5)) + ", " + std::to_string(intervals[below(8)]) + ", " +
               std::to_string(below(2)) + ", " + std::to_string(below(2)) + ")\n" +
               (below(3) ? "" : "o.setBlurMode(1)\n");
    };
    const auto spriteShake = [&]() -> std::string {
        switch (below(3)) {
        case 0: return "";
        case 1: return kShake;
        default: return kRandomShake;
        }
    };
    const auto spriteState = [&](const std::string& make) { return make + (below(4) ? blur() : "") + spriteShake(); };
    std::vector<Subject> subjects;
    for (int i = 0; i < count; ++i) {
        const std::string name = "random " + std::to_string(i);
        switch (below(5)) {
        case 0:
            subjects.push_back({name + ": sprite", spriteState(kColourSprite), spriteState(kColourSprite),
                                [](SaveMap& m) { spriteObject(m, true); }});
            break;
        case 1: {
            const std::string mask = "local o = SQSpriteMask(n); o.createColor(8, 8, 1.0, 1.0, 1.0)\n";
            subjects.push_back(
                {name + ": mask", spriteState(mask), spriteState(mask), [](SaveMap& m) { spriteObject(m, false); }});
            break;
        }
        case 2: {
            const auto state = [&] {
                const std::string make = "local o = SQCamera(n); o.create(45.0, 1.5, 1.0, 1000.0)\n";
                const std::string shake = std::to_string(10 + below(90)) + ", " + std::to_string(below(2)) + ", " +
                                          std::to_string(below(2000)) + ", " + std::to_string(below(161)) + ", " +
                                          std::to_string(below(161)) + ")\n";
                switch (below(3)) {
                case 0: return make;
                case 1: return make + "o.shake(" + shake;
                default: return make + "o.randomShake(" + shake;
                }
            };
            subjects.push_back({name + ": camera", state(), state(), camera});
            break;
        }
        case 3: {
            const std::string words[] = {"", "a", "abc", "a<ruby text='かん'>漢</ruby>b", "xyzzy"};
            const std::string make = kText + ("o.create(\"" + words[below(5)] + "\")\n");
            const auto state = [&] {
                return make + (below(2) ? blur() : "") + spriteShake() +
                       (below(2) ? "o.moveCharacter(0, 4, 5, 300, 1)\n" : "") +
                       (below(2) ? "o.addPositionFixRule(\"a\", \"b\", 1.5)\n" : "");
            };
            subjects.push_back({name + ": text", state(), state(), text});
            break;
        }
        default: {
            const auto state = [&] {
                std::string s = kCharacter;
                for (int k = below(4); k > 0; --k)
                    s += std::string("o.addFace(\"") + (below(2) ? "smile" : "frown") + "\", " +
                         std::to_string(below(500)) + ")\n";
                if (below(2)) s += "o.setFace(\"smile\")\n";
                return s;
            };
            subjects.push_back({name + ": character", state(), state(), character});
            break;
        }
        }
    }
    // Drawn states may come out alike: a weaker case, not a wrong one.
    for (Subject& s : subjects) s.distinct = false;
    return subjects;
}

// Each run checks every subject whose index leaves the parameter as its
// remainder by the count of groups: the groups run as parts of their own.
// Each edge value is tried on a new object, so those trials take more
// groups.
constexpr int kSubjectGroups = 3;
constexpr int kEdgeGroups = 6;

class ObjectSaves : public OstrelTest::AppFixture, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        initModelSubsetSetupTable();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        app->fileManager = Zelta::Ref<Zelta::IFileManager>::Share(&modelFiles);
        modelFiles.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
        graphics.sprite2D = &sprites;
        graphics.primitive2D = &primitive;
        graphics.spriteMask = &masks;
        graphics.loadable["spark.png"] = &spark;
        graphics.loadable["smoke.png"] = &smokeTexture;
        app->fontPool = new CFontPool(SFontServices{});
        OstrelTest::AddFixedFonts(*app->fontPool, 16, 8);
        frameClock() = CFrameClock{};
        frameClock().advanceTo(1000);
        task = pushNew(new OstrelTest::PlainTask("scene"));
        folder = ZeltaTest::MakeTempDir("object_saves");
        m_old = std::filesystem::current_path();
        std::filesystem::create_directories(folder + "/media/particle");
        std::filesystem::current_path(folder);
        clearParticleCaches();
        putParticles();
        path = folder + "/load.bin";
        // Saves go to one file kept open for reading and writing, each from
        // its start: a save closed every time would be synced to the disk
        // every time.
        ASSERT_EQ(saves.open((folder + "/saves.bin").c_str(), 0, 2, 0), 0);
        holder = new StreamObject("save");
        host = OstrelTest::MakeHost(files, kClasses);
    }
    void TearDown() override
    {
        host.reset();
        holder->release();
        saves.close();
        clearParticleCaches();
        std::filesystem::current_path(m_old);
        app->graphics.Reset();
        AppFixture::TearDown();
    }

    // A system of one particle with a child system of its own and one child
    // per particle when a particle ends.
    static void putParticles()
    {
        SParticleDefinition kid = OstrelTest::simpleDefinition("kid", 1);
        SParticleDefinition fx = OstrelTest::simpleDefinition("fx", 1);
        auto& occur = fx.parameter.occur;
        occur.use_particle_age = 1;
        occur.particle_age = {60, 1, 40};
        occur.same_time_make_particle.enable = 1;
        std::strcpy(occur.same_time_make_particle.particle_name, "kid");
        occur.lost_time_make_particle.enable = 1;
        occur.lost_time_make_particle.execute_particle_level = 1;
        std::strcpy(occur.lost_time_make_particle.particle_name, "kid");
        fx.parameter.move.use_gravity = 1;
        fx.parameter.move.gravity = {0.2f, 1.0f};
        for (const SParticleDefinition* d : {&kid, &fx})
            std::ofstream("media/particle/" + particleText(d->parameter.particle_name) + ".particle", std::ios::binary)
                << std::string(reinterpret_cast<const char*>(&d->parameter), sizeof d->parameter);
    }

    // Makes the subjects' objects, then runs a few frames so that trails,
    // shakes, particles and smoke have moved.
    void Make(const std::vector<Subject>& subjects)
    {
        std::string script = "::held <- []\nfunction make(n, f) { ::held.push(f(n)) }\n"
                             "function v(x, y, z) { local r = Vector3D(); r.x = x; r.y = y; r.z = z; return r }\n";
        // makers[i] makes a new object in subject i's target state.
        script += "::makers <- []\n";
        for (size_t i = 0; i < subjects.size(); ++i) {
            script += "make(\"" + sourceName(i) + "\", function(n) {\n" + subjects[i].source + "return o })\n";
            script += "makers.push(function(n) {\n" + subjects[i].target + "return o })\n";
            script += "make(\"" + targetName(i) + "\", makers[" + std::to_string(i) + "])\n";
        }
        ASSERT_EQ("", OstrelTest::RunMainScript(*host, files, script));
        for (int frame = 0; frame < 4; ++frame) {
            frameClock().advanceTo(frameClock().stamp + 20);
            task->updateTransform();
            task->buildRenderLists();
            for (auto& entry : task->getRenderObjects()) entry.object->draw();
            task->updateObjects();
        }
    }
    static std::string sourceName(size_t i) { return "subject " + std::to_string(i); }
    static std::string targetName(size_t i) { return "subject " + std::to_string(i) + ", read into"; }

    // The object's save and load through the stream named "save".
    struct Saved {
        std::function<int()> save, load;
    };
    Saved Find(const std::string& name)
    {
        Squirrel::SQRenderingObject* drawn = nullptr;
        Squirrel::SQProcess* process = nullptr;
        if (CTaskObject* found = task->findObject(name)) {
            drawn = dynamic_cast<Squirrel::SQRenderingObject*>(found);
            process = dynamic_cast<Squirrel::SQProcess*>(found);
        }
        if (drawn)
            return {[drawn] { return drawn->serialize("save"); }, [drawn] { return drawn->deserialize("save"); }};
        EXPECT_TRUE(process) << name;
        if (!process) return {[] { return 0; }, [] { return 0; }};
        // It saves nothing and reads nothing.
        return {[process] {
                    process->serialize("save");
                    return 1;
                },
                [process] {
                    process->deserialize("save");
                    return 1;
                }};
    }
    std::string Save(const Saved& object)
    {
        holder->stream = &saves;
        saves.seekStart(0);
        EXPECT_EQ(object.save(), 1);
        std::string bytes(saves.getFilePosition(), '\0');
        saves.seekStart(0);
        EXPECT_EQ(saves.read(bytes.data(), static_cast<unsigned>(bytes.size())), bytes.size());
        return bytes;
    }
    // The answer; where the reader stopped in *position.
    int Load(const Saved& object, const std::string& bytes, uint32_t* position = nullptr)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        CFile stream;
        EXPECT_EQ(stream.open(path.c_str(), 0, 0, 0), 0);
        holder->stream = &stream;
        const int result = object.load();
        holder->stream = nullptr;
        if (position) *position = stream.getFilePosition();
        return result;
    }

    // Reads every cut and damaged copy of the source's save into the
    // target; a message for each that came out wrong.
    struct Tally {
        int saves = 0, cuts = 0, damaged = 0, wrong = 0;
        std::vector<std::string> messages;
        void add(const std::string& message)
        {
            ++wrong;
            if (messages.size() < 12) messages.push_back(message);
        }
    };
    void Check(const Subject& subject, size_t index, Tally& tally)
    {
        const Saved source = Find(sourceName(index)), target = Find(targetName(index));
        const std::string saved = Save(source);
        const std::string before = Save(target);
        const std::string what = subject.name + ": ";
        ++tally.saves;
        SaveMap map(saved);
        subject.layout(map);
        if (!map.error.empty() || map.p != saved.size())
            tally.add(what + "the save has not its layout: " + (map.error.empty() ? "bytes after it" : map.error));
        if (saved == before && subject.distinct) tally.add(what + "the target's state is the source's");

        // Whole: into the object it came from, then into the other.
        uint32_t position = 0;
        if (Load(source, saved, &position) != 1 || Save(source) != saved || position != saved.size())
            tally.add(what + "the whole save does not restore its own object");
        if (Load(target, saved) != 1 || Save(target) != saved)
            tally.add(what + "the whole save does not restore an object in another state");
        if (Load(target, before) != 1 || Save(target) != before) {
            tally.add(what + "the target's own save does not restore it");
            return;
        }

        const auto refused = [&](const std::string& bytes, const std::string& damage) {
            const int result = Load(target, bytes);
            const std::string after = Save(target);
            if (result == 0 && after == before) return;
            tally.add(what + damage + ": answered " + std::to_string(result) +
                      (after == before ? "" : ", the object changed"));
            if (after != before && Load(target, before) != 1) tally.add(what + "the target could not be put back");
        };
        // Every length short of the whole; in a save too large for that, every
        // one near its ends and a spread of the others.
        const size_t n = saved.size();
        const bool all = n <= kEveryCutUpTo;
        const auto tried = [&](size_t at) { return all || at < kEnds || at + kEnds >= n || at % kSpread == 0; };
        for (size_t cut = 0; cut < n; ++cut) {
            if (!tried(cut)) continue;
            ++tally.cuts;
            refused(saved.substr(0, cut), "cut to " + std::to_string(cut) + " of " + std::to_string(n));
        }
        for (const Checked& c : map.checked) {
            if (!tried(c.at)) continue;
            uint32_t value = 0;
            std::memcpy(&value, &saved[c.at], 4);
            std::vector<uint32_t> damages;
            switch (c.role) {
            case Role::End: damages = {value - 1, value + 0x01000000u}; break;
            case Role::Tag: damages = {value + 1}; break;
            case Role::Count: damages = {0x3FFFFFFFu}; break;
            case Role::Bounded: damages = {c.damage}; break;
            }
            static const char* const kRoles[] = {"end word", "tag", "count", "checked value"};
            for (uint32_t damage : damages) {
                ++tally.damaged;
                std::string bytes = saved;
                std::memcpy(&bytes[c.at], &damage, 4);
                refused(bytes, std::string(kRoles[static_cast<int>(c.role)]) + " at " + std::to_string(c.at) +
                                   " set to " + std::to_string(damage));
            }
        }
    }

    // A new object in subject i's target state under the name; it lives
    // while the handle does.
    SquirrelObject MakeTarget(size_t i, const std::string& name)
    {
        const SquirrelObject maker =
            SquirrelContext::GetRootTable().GetSlotValue("makers").GetIndexValue(static_cast<std::intptr_t>(i));
        EXPECT_TRUE(SquirrelContext::BeginCall(maker));
        SquirrelObject argument;
        argument.AssignString(name.c_str());
        SquirrelContext::PushParam(argument);
        return SquirrelContext::EndCall();
    }

    // What a game does next with an object it read: a text prints more (its
    // atlas is packed again, every record's cell in it), then each draws
    // and updates for two frames.
    void UseAfterLoad(const std::string& name)
    {
        auto* drawn = dynamic_cast<Squirrel::SQRenderingObject*>(task->findObject(name));
        if (!drawn) return;
        for (int frame = 0; frame < 2; ++frame) {
            if (auto* text = dynamic_cast<Squirrel::SQText*>(drawn); text && frame == 1) text->print("a漢");
            frameClock().advanceTo(frameClock().stamp + 20);
            drawn->updateTransform();
            drawn->prepareDraw();
            drawn->draw();
            drawn->update();
        }
    }

    // Every word of the source's save set to every edge value and read into
    // a new object in the target's state: refused, the object saves what it
    // saved before; taken, it is used as a game would. The sanitizers judge
    // the use.
    void CheckEdges(const Subject& subject, size_t index, Tally& tally)
    {
        const std::string saved = Save(Find(sourceName(index)));
        const std::string what = subject.name + ": ";
        const size_t n = saved.size();
        const bool all = n <= kEveryCutUpTo;
        ++tally.saves;
        for (size_t at = 0; at + 4 <= n; at += 4) {
            if (!all && at >= kEdgeEnds * 4 && at + kEdgeEnds * 4 < n && (at / 4) % kEdgeSpreadWords != 0) continue;
            uint32_t old = 0;
            std::memcpy(&old, &saved[at], 4);
            for (uint32_t value : kEdgeValues) {
                if (value == old) continue;
                ++tally.damaged;
                std::string bytes = saved;
                std::memcpy(&bytes[at], &value, 4);
                const std::string name = "edge " + std::to_string(tally.damaged);
                SquirrelObject held = MakeTarget(index, name);
                const Saved object = Find(name);
                const std::string before = Save(object);
                const int result = Load(object, bytes);
                const std::string damage = "word at " + std::to_string(at) + " of " + std::to_string(n) +
                                           " set to " + std::to_string(value);
                if (result == 0 && Save(object) != before) tally.add(what + damage + ": refused, the object changed");
                if (result != 0 && result != 1) tally.add(what + damage + ": answered " + std::to_string(result));
                UseAfterLoad(name);
            }
        }
    }

    // The subjects of the parameter's group among `groups`.
    void Run(const std::vector<Subject>& subjects, int groups,
             const std::function<void(const Subject&, size_t, Tally&)>& check)
    {
        Make(subjects);
        Tally tally;
        for (size_t i = 0; i < subjects.size(); ++i)
            if (static_cast<int>(i % groups) == GetParam()) check(subjects[i], i, tally);
        for (const std::string& message : tally.messages) ADD_FAILURE() << message;
        EXPECT_EQ(tally.wrong, 0);
        std::printf("%d saves, %d cuts, %d damaged words: %d wrong\n", tally.saves, tally.cuts, tally.damaged,
                    tally.wrong);
    }

    // A created smoke saves its whole point store, 4.7 MB: each of its
    // trials saves that again.
    static constexpr size_t kEveryCutUpTo = 64 * 1024;
    static constexpr size_t kEnds = 16;
    static constexpr size_t kSpread = 262147;
    // Each edge trial makes a new object and saves it twice: for a created
    // smoke that is 14 MB of room and two 4.7 MB saves. Its header and tail
    // words are tried, and a few of the point store between.
    static constexpr size_t kEdgeEnds = 8;
    static constexpr size_t kEdgeSpreadWords = 262147;
    // Integers at their ends, and floats at theirs (the largest, infinities;
    // 0x7FFFFFFF and 0xFFFFFFFF are NaNs).
    static constexpr std::array<uint32_t, 8> kEdgeValues = {
        0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u};

    SaveGraphics graphics;
    OstrelTest::FakeSprite2D sprites;
    OstrelTest::FakePrimitive2D primitive;
    OstrelTest::FakeSpriteMask masks;
    OstrelTest::FakeTexture spark{32, 16}, smokeTexture{64, 128};
    ModelTest::MemoryFileManager modelFiles;
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    OstrelTest::PlainTask* task = nullptr;
    StreamObject* holder = nullptr;
    CFile saves;
    std::string folder, path;

private:
    std::filesystem::path m_old;
};

// The fixed subjects, and those drawn at random that the environment asks.
std::vector<Subject> chosenSubjects()
{
    std::vector<Subject> subjects = fixedSubjects();
    if (const char* count = std::getenv("ZELTA_OBJECT_SAVE_STATES")) {
        const char* seed = std::getenv("ZELTA_OBJECT_SAVE_SEED");
        for (Subject& s : randomSubjects(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20260301,
                                         std::atoi(count)))
            subjects.push_back(std::move(s));
    }
    return subjects;
}

TEST_P(ObjectSaves, WholeSavesRestoreAndCutOrDamagedOnesChangeNothing)
{
    Run(chosenSubjects(), kSubjectGroups, [this](const Subject& s, size_t i, Tally& t) { Check(s, i, t); });
}

INSTANTIATE_TEST_SUITE_P(Groups, ObjectSaves, testing::Range(0, kSubjectGroups));

class ObjectSaveEdges : public ObjectSaves {};

TEST_P(ObjectSaveEdges, EveryWordAtAnEdgeValueIsRefusedOrDrawn)
{
    Run(chosenSubjects(), kEdgeGroups, [this](const Subject& s, size_t i, Tally& t) { CheckEdges(s, i, t); });
}

INSTANTIATE_TEST_SUITE_P(Groups, ObjectSaveEdges, testing::Range(0, kEdgeGroups));

}  // namespace
