/*
 * Lets scene code run without a GPU and leaves results that tests can inspect afterwards.
 * SceneGraphics creates most of the fakes, keeps a raw pointer to each and hands its log to the
 * constant-buffer sets and effects it makes; tests build device states themselves and may pass the
 * same log or null. Cameras and constant buffers do real arithmetic and storage, so matrices and
 * bytes can be read back, while lights and lines keep counters or geometry. The destructor of
 * SceneGraphics deletes the cameras, sets, effects, lights and line primitives it made, so a scene
 * that uses them has to be destroyed first.
 */
#pragma once

// Recording stand-ins for the renderer objects the scene drives: a camera
// that keeps real matrices, constant buffers that keep their bytes, device
// states and effects that log what is done to them, and a graphics device
// that hands them out and logs target bindings and clears. One shared log
// holds every call in order.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "Zelta/CustomEffect.h"
#include "Zelta/DeviceState.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Scene3D.h"

namespace OstrelTest {

using Log = std::vector<std::string>;

// Works in two stages: the setters store look vectors and rebuild the projection at once, but the
// view, the combined matrix and the inverses change only in Update. A test that moves the camera
// must call Update, or SetLookAt which does so, before reading those matrices.
class FakeCamera final : public Counted<Zelta::ICamera> {
public:
    // The count starts at one for whoever asked for the camera, so a balanced release brings it to
    // zero.
    FakeCamera() { refs = 1; }
    // Keeps the current aspect and leaves orthographic mode, because project() chooses the
    // projection by the ortho field.
    void SetPerspective(float f, float n, float fa) override { fov = f; nearZ = n; farZ = fa; ortho = 0; project(); }
    void SetPerspectiveAspect(float f, float a, float n, float fa) override
    {
        fov = f;
        aspect = a;
        nearZ = n;
        farZ = fa;
        project();
    }
    void SetOrthographic(float w, float h, float n, float fa) override
    {
        orthoWidth = w;
        orthoHeight = h;
        nearZ = n;
        farZ = fa;
        // Set before project(), which would otherwise still build a perspective matrix.
        ortho = 1;
        project();
    }
    // Stores eye, target and up in that order and nothing more; the view matrix stays as it was
    // until Update.
    void SetLookAtVectors(const Zelta::Vector3D* e, const Zelta::Vector3D* t, const Zelta::Vector3D* u) override
    {
        look[0] = *e;
        look[1] = *t;
        look[2] = *u;
    }
    void SetLookAt(const Zelta::Vector3D* e, const Zelta::Vector3D* t, const Zelta::Vector3D* u) override
    {
        SetLookAtVectors(e, t, u);
        Update();
    }
    void GetLookAt(Zelta::Vector3D* e, Zelta::Vector3D* t, Zelta::Vector3D* u) override
    {
        // Each output is optional, so a caller can pass null for the vectors it does not want.
        if (e) *e = look[0];
        if (t) *t = look[1];
        if (u) *u = look[2];
    }
    Zelta::Vector3D* GetDirection(Zelta::Vector3D* out) override
    {
        *out = look[0] - look[1];
        return out;
    }
    void Update() override
    {
        ++updates;
        // The view comes first because the three matrices below are derived from it. The product
        // is view times projection, in that order, and its inverse is taken last.
        view.LookAt(look[0], look[1], look[2]);
        inverseView = view.GetInverse();
        viewProjection = view * projection;
        inverseViewProjection = viewProjection.GetInverse();
    }
    void ResetMatrices() override {}
    const Zelta::Matrix4x4* GetViewMatrix() override { return &view; }
    const Zelta::Matrix4x4* GetViewProjectionMatrix() override { return &viewProjection; }
    const Zelta::Matrix4x4* GetInverseViewMatrix() override { return &inverseView; }
    const Zelta::Matrix4x4* GetInverseViewProjectionMatrix() override { return &inverseViewProjection; }
    const Zelta::Matrix4x4* GetProjectionMatrix() override { return &projection; }
    const Zelta::Vector3D* GetLookAtVectors() override { return look; }
    const float* GetNear() override { return &nearZ; }
    const float* GetFar() override { return &farZ; }
    // The field of view is held in radians and 57.29578 is 180 divided by pi, so a stored 1.0
    // reads back as about 57.3 degrees.
    float GetFovDegrees() override { return fov * 57.29578f; }
    const float* GetAspect() override { return &aspect; }
    const float* GetOrthoWidth() override { return &orthoWidth; }
    const float* GetOrthoHeight() override { return &orthoHeight; }
    int IsOrthographic() override { return ortho; }
    // Replaces the view alone: the inverse and combined matrices keep their old values, and the
    // next Update overwrites this matrix from the look vectors.
    void SetViewMatrix(const Zelta::Matrix4x4* m) override { view = *m; }
    void SetProjectionMatrix(const Zelta::Matrix4x4* m) override { projection = *m; }

    // Rebuilds the projection from the stored fields. Perspective takes its aspect last, unlike
    // SetPerspectiveAspect, which takes it second.
    void project()
    {
        if (ortho)
            projection.Ortho(orthoWidth, orthoHeight, nearZ, farZ);
        else
            projection.Perspective(fov, nearZ, farZ, aspect);
    }

    Zelta::Vector3D look[3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    float fov = 0, aspect = 1, nearZ = 0, farZ = 0, orthoWidth = 0, orthoHeight = 0;
    int ortho = 0;
    int updates = 0;
    Zelta::Matrix4x4 view, projection, inverseView, viewProjection, inverseViewProjection;
};

// A byte array addressed like a shader constant buffer, in registers of four 4-byte values. It
// starts zeroed, so a value that was not written reads back as zero.
class FakeConstantBuffer final : public Counted<Zelta::IConstantBuffer> {
public:
    explicit FakeConstantBuffer(int size) : bytes(static_cast<size_t>(size), 0) { refs = 1; }
    void SetData(int reg, int offset, const void* source, int count) override
    {
        // Register and offset count in 16-byte and 4-byte steps. Register 4 with offset 0 starts
        // at byte 64, and register 5 with offset 2 at (5 * 4 + 2) * 4 = 88.
        const int at = (reg * 4 + offset) * 4;
        // A write that does not fit entirely is dropped without a trace, leaving the old bytes. In
        // a 272-byte buffer, 64 bytes at register 13 end at 272 and fit; at register 14 they would
        // end at 288 and are ignored.
        if (at < 0 || count < 0 || at + count > static_cast<int>(bytes.size())) return;
        std::memcpy(bytes.data() + at, source, static_cast<size_t>(count));
    }
    int Update() override { ++uploads; return 0; }
    template <class T>
    T read(int reg, int offset = 0) const
    {
        T value;
        // Copying the bytes avoids alignment and aliasing trouble for any trivially copyable T.
        // There is no range check here, so the caller must ask for a place inside the buffer.
        std::memcpy(&value, bytes.data() + (reg * 4 + offset) * 4, sizeof value);
        return value;
    }
    std::vector<unsigned char> bytes;
    int uploads = 0;
};

// Owns up to sixteen buffers for each of the two shader stages. Pointers it returns are borrowed
// and last until the slot is filled again or the set is deleted.
class FakeConstantBufferSet final : public Counted<Zelta::IConstantBufferSet> {
public:
    explicit FakeConstantBufferSet(Log* log = nullptr) : log(log) { refs = 1; }
    Zelta::IConstantBuffer* CreateVSBuffer(int index, int size) override { return make(vs, index, size); }
    Zelta::IConstantBuffer* CreatePSBuffer(int index, int size) override { return make(ps, index, size); }
    void SetVSBuffer(int, Zelta::IConstantBuffer*) override {}
    void SetPSBuffer(int, Zelta::IConstantBuffer*) override {}
    // An empty slot gives null; the index must lie between 0 and 15.
    Zelta::IConstantBuffer* GetVSBuffer(int index) override { return vs[index].get(); }
    Zelta::IConstantBuffer* GetPSBuffer(int index) override { return ps[index].get(); }
    int UpdateAll() override
    {
        // One log line covers the whole set. How often a single buffer was uploaded is told by its
        // own uploads counter.
        if (log) log->push_back("UpdateAll");
        for (auto& b : vs) if (b) b->Update();
        for (auto& b : ps) if (b) b->Update();
        return 0;
    }
    int Bind(Zelta::CShader*) override { return 0; }
    FakeConstantBuffer* vsBuffer(int i) { return vs[i].get(); }
    FakeConstantBuffer* psBuffer(int i) { return ps[i].get(); }

    Log* log;
    std::unique_ptr<FakeConstantBuffer> vs[16], ps[16];

private:
    Zelta::IConstantBuffer* make(std::unique_ptr<FakeConstantBuffer>* bank, int index, int size)
    {
        // Filling a used slot destroys the former buffer, so pointers to it taken earlier become
        // invalid.
        bank[index] = std::make_unique<FakeConstantBuffer>(size);
        return bank[index].get();
    }
};

class FakeDeviceState final : public Counted<Zelta::IDeviceState> {
public:
    // A null log makes the state silent, which suits tests that care only about which entries are
    // drawn. A nonzero applyResult is what Apply then returns, so a test can choose the outcome
    // the scene sees.
    FakeDeviceState(Log* log, std::string name, int applyResult = 0)
        : log(log), name(std::move(name)), applyResult(applyResult)
    {
        refs = 1;
    }
    // Prefixes the object's name, so a state named "s" leaves lines such as "s.Apply" and several
    // states can share one log.
    void note(const std::string& what) { if (log) log->push_back(name + "." + what); }
    void SetConstantBufferSet(Zelta::IConstantBufferSet*) override {}
    Zelta::IConstantBufferSet* GetConstantBufferSet() override { return nullptr; }
    int SetShader(int, unsigned) override { return 0; }
    int SetShaderFiles(int, const char*, const char*) override { return 0; }
    // The mask wraps the index into the sixteen slots, so 17 lands in slot 1. The pointer is
    // stored without taking a reference.
    void SetTexture(int index, Zelta::ITexture* t) override { textures[index & 15] = t; }
    int SetSampler(int index, int filter, unsigned address, const float*) override
    {
        note("SetSampler " + std::to_string(index) + " " + std::to_string(filter) + " " + std::to_string(address));
        return 0;
    }
    int SetSamplerMipLinear(int, int, unsigned, const float*) override { return 0; }
    void CopyResources(Zelta::IDeviceState*) override {}
    int SetDepth(int, int, int) override { return 0; }
    int SetDepthStencil(int, int, int, int, int, int, int, int, int) override { note("SetDepthStencil"); return 0; }
    int SetDepthDisabled() override { note("SetDepthDisabled"); return 0; }
    void SetStencilRef(int) override {}
    int SetCullMode(const int&) override { return 0; }
    int SetBlend(int enable, int, int, int, int, int, int, int) override
    {
        note("SetBlend " + std::to_string(enable));
        return 0;
    }
    int SetBlendSeparate(int, int, int, int, int, int, int, int, int, int, int) override
    {
        note("SetBlendSeparate");
        return 0;
    }
    int SetBlendDisabled(int a, int r, int g, int b) override
    {
        // The four values are joined without separators, in parameter order: 1, 1, 1, 0 becomes
        // "SetBlendDisabled 1110".
        note("SetBlendDisabled " + std::to_string(a) + std::to_string(r) + std::to_string(g) + std::to_string(b));
        return 0;
    }
    int ReservedA() override { return 0; }
    int Apply() override { note("Apply"); return applyResult; }
    void ApplyConstantBufferSet(Zelta::IConstantBufferSet*) override { note("ApplyConstantBufferSet"); }
    void Commit() override { note("Commit"); }
    void ReservedB() override { note("Close"); }

    Log* log;
    std::string name;
    int applyResult;
    Zelta::ITexture* textures[16] = {};
};

// An effect recognised in the log by its shader file name. The state and constants it returns are
// its own members, so they live exactly as long as the effect does.
class FakeEffect final : public Counted<Zelta::ICustomEffect> {
public:
    // The state copies the name before the last initialiser moves it away, because members are
    // initialised in the order they are declared. The constants get a null log, so their UpdateAll
    // leaves no line.
    FakeEffect(Log* log, std::string file) : state(log, file), constants(nullptr), log(log), file(std::move(file))
    {
        refs = 1;
    }
    void Reserved() override { log->push_back(file + " prepare"); }
    int Draw(const int*) override { return 0; }
    // The " draw" ending is what tests search for to tell which effects ran; changing it would
    // break those searches.
    int DrawFullTarget() override { log->push_back(file + " draw"); return 0; }
    Zelta::IDeviceState* GetDeviceState() override { return &state; }
    Zelta::IConstantBufferSet* GetConstantBufferSet() override { return &constants; }
    void SetTexture(int index, Zelta::ITexture* t) override { textures[index & 15] = t; }
    void SetSampler(int, int, int) override {}

    FakeDeviceState state;
    FakeConstantBufferSet constants;
    Log* log;
    std::string file;
    Zelta::ITexture* textures[16] = {};
};

// Counts changes and drops the values: the getters keep returning the defaults below, whatever was
// set.
class FakePointLight final : public Counted<Zelta::IPointLight> {
public:
    FakePointLight() { refs = 1; }
    int Set(const Zelta::Vector3D*, const uint32_t*, const Zelta::ColorF*, const uint32_t*, const uint32_t*,
            const uint32_t*) override { ++changes; return 0; }
    void SetEnable(const int*) override { ++changes; }
    void SetPosition(const Zelta::Vector3D*) override { ++changes; }
    void SetParam1(const uint32_t*) override { ++changes; }
    void SetColor(const Zelta::ColorF*) override { ++changes; }
    void SetParam2(const uint32_t*) override { ++changes; }
    void SetParam3(const uint32_t*) override { ++changes; }
    void SetParam4(const uint32_t*) override { ++changes; }
    const int* GetEnable() override { return &zero; }
    const float* GetPosition() override { return position; }
    const uint32_t* GetParam1() override { return &word; }
    const Zelta::ColorF* GetColor() override { return &colour; }
    const uint32_t* GetParam2() override { return &word; }
    const uint32_t* GetParam3() override { return &word; }
    const uint32_t* GetParam4() override { return &word; }
    int changes = 0;
    int zero = 0;
    uint32_t word = 0;
    float position[4] = {0, 0, 0, 1};
    Zelta::ColorF colour{};
};

// Keeps the lines it is given, already transformed to clip space.
class FakeLinePrimitive final : public Counted<Zelta::ILinePrimitive2D> {
public:
    explicit FakeLinePrimitive(int capacity) : capacity(capacity) { refs = 1; }
    // One line with both ends after the matrix but before any division by w, plus a colour for
    // each end.
    struct Segment {
        Zelta::Vector4D a, b;
        uint32_t colourA, colourB;
    };
    int AddLine3D(const Zelta::Matrix4x4* m, const Zelta::Vector3D* p0, const uint32_t* c0, const Zelta::Vector3D* p1,
                  const uint32_t* c1) override
    {
        // The capacity counts vertices, two for each line. With a capacity of 4 the second line
        // still fits (2 + 2 = 4), while a third (4 + 2 = 6) returns -1 and leaves the list
        // unchanged.
        if (static_cast<int>(pending.size()) * 2 + 2 > capacity) return -1;
        // The w of 1 makes the points take the matrix's translation.
        Zelta::Vector4D a(p0->x, p0->y, p0->z, 1.0f), b(p1->x, p1->y, p1->z, 1.0f);
        a.Transform(*m);
        b.Transform(*m);
        pending.push_back({a, b, *c0, *c1});
        return 0;
    }
    int AddLine(const Zelta::Matrix4x4*, const Zelta::Vector2D*, const Zelta::Vector2D*, const uint32_t*) override
    {
        // Only 3D lines are supported; a 2D line is refused and not stored.
        return -1;
    }
    int GetVertexCount() override { return static_cast<int>(pending.size()) * 2; }
    int GetMaxVertexCount() override { return capacity; }
    void ClearVertices() override
    {
        ++clears;
        pending.clear();
    }
    // Takes a snapshot, so lines stay in uploaded after ClearVertices has emptied pending.
    void UploadVertices() override { uploaded = pending; }
    int Draw() override { ++draws; return 0; }
    int SetBlendMode(int mode) override { blendMode = mode; return 0; }

    int capacity;
    std::vector<Segment> pending, uploaded;
    int clears = 0, draws = 0, blendMode = -1;
};

// Hands out cameras, constant-buffer sets, depth textures, effects and
// temporary targets, and logs bindings and clears.
class SceneGraphics : public FakeGraphics {
public:
    SceneGraphics() { refs = 1; }
    ~SceneGraphics()
    {
        // Deletes regardless of the reference counts. Until then a fully released object can still
        // be read, which lets a test check that its count reached zero.
        for (FakeCamera* c : cameras) delete c;
        for (FakeConstantBufferSet* s : sets) delete s;
        for (FakeEffect* e : effects) delete e;
        for (FakePointLight* l : lights) delete l;
        for (FakeLinePrimitive* p : linePrimitives) delete p;
    }
    Zelta::ILinePrimitive2D* CreateLinePrimitive2D(int vertexCount) override
    {
        linePrimitives.push_back(new FakeLinePrimitive(vertexCount));
        return linePrimitives.back();
    }
    Zelta::IPointLight* CreatePointLight() override
    {
        lights.push_back(new FakePointLight());
        return lights.back();
    }
    Zelta::ICamera* CreateCamera() override
    {
        cameras.push_back(new FakeCamera());
        return cameras.back();
    }
    Zelta::IConstantBufferSet* CreateConstantBufferSet() override
    {
        // The set logs through this object's log, whose address stays valid because the sets are
        // deleted before the members are destroyed.
        sets.push_back(new FakeConstantBufferSet(&log));
        return sets.back();
    }
    Zelta::ITexture* CreateDepthTexture(int w, int h, int) override
    {
        made.push_back(new FakeTexture(w, h));
        // A fresh texture carries one reference for the caller, set here by hand.
        made.back()->refs = 1;
        // Names describe size and, for colour targets, format: a 320 by 240 depth texture is
        // "depth320x240". The log and the tests identify targets by them.
        names[made.back()] = "depth" + std::to_string(w) + "x" + std::to_string(h);
        return made.back();
    }
    Zelta::ITexture* CreateRenderTarget(int w, int h, int format, int a, int b, int c) override
    {
        Zelta::ITexture* t = FakeGraphics::CreateRenderTarget(w, h, format, a, b, c);
        // The base class may return null, and a name stored under null would be meaningless.
        if (t) names[t] = "rt" + std::to_string(w) + "x" + std::to_string(h) + "f" + std::to_string(format);
        return t;
    }
    Zelta::ITexture* GetTemporaryRenderTarget(unsigned index, unsigned w, unsigned h, int format, int, int,
                                              int) override
    {
        // The key holds index and format but not the size, so a repeated request gets the first
        // texture even when it asks for other dimensions.
        const std::string key = "temp" + std::to_string(index) + "f" + std::to_string(format);
        for (auto& [t, n] : names)
            if (n == key) {
                // Each request adds a reference of its own, so callers release once per call, just
                // as for a newly made texture.
                t->AddRef();
                return t;
            }
        made.push_back(new FakeTexture(static_cast<int>(w), static_cast<int>(h)));
        made.back()->refs = 1;
        names[made.back()] = key;
        return made.back();
    }
    Zelta::ICustomEffect* CreateCustomEffect(const char* file) override
    {
        // A file listed in refusedEffects plays a shader that cannot be loaded: the caller gets
        // null and no effect is recorded. Tests fill the set before the scene creates its effects.
        if (refusedEffects.count(file)) return nullptr;
        effects.push_back(new FakeEffect(&log, file));
        return effects.back();
    }
    FakeEffect* effect(const std::string& file)
    {
        // Returns the first effect made from the file, or null if there is none.
        for (FakeEffect* e : effects)
            if (e->file == file) return e;
        return nullptr;
    }
    std::string nameOf(Zelta::ITexture* t)
    {
        // The fixed words cover targets that have no entry in the map; "?" marks a texture this
        // device did not name.
        if (!t) return "null";
        if (t == &screen) return "screen";
        auto it = names.find(t);
        return it == names.end() ? "?" : it->second;
    }
    int SetRenderTargets(Zelta::ITexture* const* targets, unsigned count) override
    {
        std::string line = "SetRenderTargets";
        // Gives one line per call, such as "SetRenderTargets rt320x240f6 null"; a count of zero
        // leaves the bare word.
        for (unsigned i = 0; i < count; ++i) line += " " + nameOf(targets[i]);
        log.push_back(line);
        return 0;
    }
    int SetDepthStencilTarget(Zelta::ITexture* depth) override
    {
        log.push_back("SetDepthStencilTarget " + nameOf(depth));
        return 0;
    }
    int ResetRenderTargets() override
    {
        log.push_back("ResetRenderTargets");
        return 0;
    }
    int ClearRenderTarget(Zelta::ITexture* t, const float*) override
    {
        // The colour is not recorded, so a test can check which target was cleared and when, but
        // not to what value.
        log.push_back("ClearRenderTarget " + nameOf(t));
        return 0;
    }
    int ClearDepthStencil(Zelta::ITexture* t) override
    {
        log.push_back("ClearDepthStencil " + nameOf(t));
        return 0;
    }
    Zelta::ITexture* GetScreenTarget() override { return &screen; }
    int DrawTextureToTarget(Zelta::ITexture* source, Zelta::ITexture* target, int) override
    {
        log.push_back("DrawTextureToTarget " + nameOf(source) + " " + nameOf(target));
        return 0;
    }

    Log log;
    FakeTexture screen{640, 480};
    std::vector<FakeCamera*> cameras;
    std::vector<FakeConstantBufferSet*> sets;
    std::vector<FakeEffect*> effects;
    std::vector<FakePointLight*> lights;
    std::vector<FakeLinePrimitive*> linePrimitives;
    // Keyed by raw address, and entries stay after a texture's release, so its name can still be
    // printed in a failure message.
    std::map<Zelta::ITexture*, std::string> names;
    std::set<std::string> refusedEffects;
};

}  // namespace OstrelTest
