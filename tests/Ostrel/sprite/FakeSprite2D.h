/*
 * Stands in for the engine's 2D batches and keeps what a sprite passes to them. Drawing steps go
 * into `calls` by name, some effect values into `effects` as text, and the corners, colours and
 * uvs of the AddQuad overloads into `quads` through record(). Other settings land in plain fields
 * that a test reads directly, while many effect setters drop their values. The layers are
 * templates over the engine interface: the primitive level holds the lists, the sprite level adds
 * uvs, shading and page effects, and the mask adds a target size.
 */
#pragma once

// Recording engine 2D batches: the sprite tests read the quads, the colours
// and the order of the calls a sprite hands to the engine.

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Vector.h"

namespace OstrelTest {

// One AddQuad call, copied by value so that it outlives the caller's arrays. The uvs stay at zero
// when the quad came without any.
struct RecordedQuad {
    std::array<Zelta::Vector4D, 4> positions;
    std::array<uint32_t, 4> colours{};
    std::array<std::array<float, 2>, 4> uvs{};
};

// Base is the engine interface to implement, so the same recording code serves the plain
// primitive, the sprite and the mask.
template <class Base>
class RecordingPrimitive : public Counted<Base> {
public:
    // ClearVertices does not empty this list: it holds the whole history, while `quads` holds the
    // current geometry.
    std::vector<std::string> calls;
    std::vector<RecordedQuad> quads;  // since the last ClearVertices
    // -1 means that no blend mode has been set yet, which a test can tell apart from mode 0.
    int blendMode = -1;
    // Effect values handed over, as "Name v1 v2 ..." (values to 3 decimals).
    std::vector<std::string> effects;
    // This pointer and the two below are kept as given, without taking a reference, so recording
    // them does not change the counts a test checks.
    Zelta::ITexture* transitionTexture = nullptr;
    Zelta::IInterface* mask = nullptr;
    Zelta::IInterface* camera = nullptr;
    unsigned quadCapacity = 0;
    std::vector<unsigned> capacities;  // every capacity asked for, in order

    // Builds one line per call: SetColor with 1, 0.5, 0 and 1 becomes "SetColor 1.000 0.500 0.000
    // 1.000". The fixed three decimals let a test compare strings without rounding noise.
    void note(const char* name, std::initializer_list<float> values)
    {
        std::string line = name;
        for (float v : values) {
            // Room for a space, a sign, the digits and three decimals of ordinary effect values;
            // snprintf cuts a longer number short instead of writing past the end.
            char text[32];
            std::snprintf(text, sizeof text, " %.3f", double(v));
            line += text;
        }
        effects.push_back(line);
    }

    // Derived from the recorded quads, so two AddQuad calls give 8. Transformed quads are not
    // recorded and do not count.
    int GetVertexCount() override { return int(quads.size() * 4); }
    int GetMaxVertexCount() override { return 4; }
    void ClearVertices() override
    {
        calls.push_back("ClearVertices");
        quads.clear();
    }
    void AddQuad(const Zelta::Vector4D positions[4], const uint32_t colours[4]) override
    {
        calls.push_back("AddQuad");
        record(positions, colours, nullptr);
    }
    // Leaves its name alone in `calls`: the matrix and the corners are dropped and `quads` does
    // not grow.
    void AddQuadTransformed(const Zelta::Matrix4x4*, const Zelta::Vector4D[4], const uint32_t[4]) override
    {
        calls.push_back("AddQuadTransformed");
    }
    void UploadVertices() override { calls.push_back("UploadVertices"); }
    int Draw(const Zelta::Vector2D*, const float*, const float*) override
    {
        calls.push_back("Draw");
        return 0;
    }
    int SetBlendMode(int mode) override
    {
        calls.push_back("SetBlendMode " + std::to_string(mode));
        blendMode = mode;
        return 0;
    }
    void SetMask(Zelta::IInterface* m) override { mask = m; }
    int SetTransitionTexture(Zelta::ITexture* texture) override
    {
        transitionTexture = texture;
        return 0;
    }
    int SetTransition(float a, float b, float c, float d) override
    {
        note("SetTransition", {a, b, c, d});
        return 0;
    }
    void SetCamera(Zelta::IInterface* c) override { camera = c; }
    void SetUserData(intptr_t) override {}
    // Reads through the pointer at once, so it must not be null. The field keeps the latest
    // request and the list keeps them all, which shows repeated or growing requests.
    int SetQuadCapacity(const unsigned* quads) override
    {
        quadCapacity = *quads;
        capacities.push_back(*quads);
        return 0;
    }
    void SetDither(Zelta::ITexture*, const Zelta::Vector2D*) override {}

protected:
    // Shared by both AddQuad overloads; the one without uvs passes null for them.
    void record(const Zelta::Vector4D positions[4], const uint32_t colours[4], const float uvs[4][2])
    {
        RecordedQuad q;
        for (int i = 0; i < 4; ++i) {
            q.positions[i] = positions[i];
            q.colours[i] = colours[i];
            if (uvs) q.uvs[i] = {uvs[i][0], uvs[i][1]};
        }
        quads.push_back(q);
    }
};

using FakePrimitive2D = RecordingPrimitive<Zelta::IPrimitive2D>;

// Members of a base that depends on a template parameter are not found by their bare names, hence
// the using declarations for `calls`, `note` and `record`.
template <class Base>
class RecordingSprite : public RecordingPrimitive<Base> {
public:
    using RecordingPrimitive<Base>::calls;
    using RecordingPrimitive<Base>::note;
    using RecordingPrimitive<Base>::record;
    int filtering = -1;
    float uvOffset[2] = {0.0f, 0.0f};

    using RecordingPrimitive<Base>::AddQuad;
    void SetSecondTexture(Zelta::ITexture*) override {}
    void SetTextureFiltering(int value) override
    {
        calls.push_back("SetTextureFiltering " + std::to_string(value));
        filtering = value;
    }
    // Declaring this overload would hide the inherited one without uvs, which the using
    // declaration above brings back. The separate name "AddQuadUV" tells a test which of the two
    // the sprite chose.
    void AddQuad(const Zelta::Vector4D positions[4], const uint32_t colours[4], const float uvs[4][2]) override
    {
        calls.push_back("AddQuadUV");
        record(positions, colours, uvs);
    }
    void AddQuadTransformed(const Zelta::Matrix4x4*, const Zelta::Vector4D[4], const uint32_t[4],
                            const float[4][2]) override
    {
        calls.push_back("AddQuadTransformedUV");
    }
    using RecordingPrimitive<Base>::AddQuadTransformed;
    unsigned ReserveQuads(int) override { return 0; }
    void SetColorHue(float v) override { note("SetColorHue", {v}); }
    void SetColorSaturation(float) override {}
    void SetColorBrightness(float) override {}
    void SetColorGlow(float) override {}
    void SetColor(const float c[4]) override { note("SetColor", {c[0], c[1], c[2], c[3]}); }
    void Invalidate() override { calls.push_back("Invalidate"); }
    void SetNegaposiPower(float) override {}
    float GetNegaposiPower() override { return 0; }
    void SetMonochrome(const Zelta::Vector3D*) override {}
    const float* GetMonochrome() override { return nullptr; }
    void SetSepiaPower(float) override {}
    float GetSepiaPower() override { return 0; }
    // Level and density can be read back through the getters but leave no line in `effects`;
    // SetShadingPower does both.
    void SetShadingParameter(int level, float density) override
    {
        shadingLevel = level;
        shadingDensity = density;
    }
    void SetShadingPower(float v) override
    {
        note("SetShadingPower", {v});
        shadingPower = v;
    }
    int GetShadingLevel() override { return shadingLevel; }
    float GetShadingDensity() override { return shadingDensity; }
    float GetShadingPower() override { return shadingPower; }
    // Kept in the order minimum, maximum, power, which the three getters index. All three pointers
    // are read during the call.
    int SetColorLevel(const float* minimum, const float* maximum, const float* power) override
    {
        colourLevel = {*minimum, *maximum, *power};
        return 0;
    }
    float GetColorLevelMin() override { return colourLevel[0]; }
    float GetColorLevelMax() override { return colourLevel[1]; }
    float GetColorLevelPower() override { return colourLevel[2]; }
    void SetWrapOffset(float, float) override {}
    int SetTexture(Zelta::ITexture*) override { return 0; }
    void SetDisplacementMap(Zelta::IInterface* m) override { displacementMap = m; }
    void SetShadeMask(Zelta::IShadeMask* m) override { shadeMask = m; }
    int SetRadialBlurCenter(const float[2]) override { return 0; }
    int SetRadialBlurPower(float) override { return 0; }
    int SetDirectionalBlurDirection(const Zelta::Vector2D*) override { return 0; }
    int SetDirectionalBlurPower(float) override { return 0; }
    int SetRippleCenter(const float[2]) override { return 0; }
    int SetRipplePower(float) override { return 0; }
    int SetRipplePhase(float v) override
    {
        note("SetRipplePhase", {v});
        return 0;
    }
    int SetRippleFrequency(float) override { return 0; }
    int SetRasterRotate(const float*) override { return 0; }
    int SetRasterPower(float) override { return 0; }
    int SetRasterPhase(float) override { return 0; }
    int SetRasterFrequency(float) override { return 0; }
    int SetLensCenter(const float[2]) override { return 0; }
    int SetLensRadius(float) override { return 0; }
    int SetLensPower(float) override { return 0; }
    // Of the page settings, direction, radius, move and back colour are noted; texture and mode
    // are accepted and dropped.
    int SetPageDirection(const Zelta::Vector2D* d) override
    {
        note("SetPageDirection", {d->x, d->y});
        return 0;
    }
    int SetPageRadius(float v) override
    {
        note("SetPageRadius", {v});
        return 0;
    }
    int SetPageMove(float v) override
    {
        note("SetPageMove", {v});
        return 0;
    }
    int SetPageBackColor(float r, float g, float b, float a) override
    {
        note("SetPageBackColor", {r, g, b, a});
        return 0;
    }
    int SetPageTexture(Zelta::ITexture*) override { return 0; }
    int SetPageMode(int) override { return 0; }
    void SetUVOffset(const float offset[2]) override
    {
        uvOffset[0] = offset[0];
        uvOffset[1] = offset[1];
    }
    void SetFilterSourceRect(const float rect[4]) override { std::copy(rect, rect + 4, filterSourceRect.begin()); }

    std::array<float, 4> filterSourceRect{};
    // Starts at minimum 0, maximum 1 and power 1, so the getters have defined values before
    // SetColorLevel is called.
    std::array<float, 3> colourLevel{0.0f, 1.0f, 1.0f};
    float shadingPower = 0.0f;
    int shadingLevel = 0;
    float shadingDensity = 0.0f;
    Zelta::IShadeMask* shadeMask = nullptr;
    Zelta::IInterface* displacementMap = nullptr;
};

using FakeSprite2D = RecordingSprite<Zelta::ISprite2D>;

// An engine mask: a sprite batch with a target of its own.
class FakeSpriteMask : public RecordingSprite<Zelta::ISpriteMask> {
public:
    void SetDiffuseOnly(int) override {}
    void SetInverseAlpha(int) override {}
    // Stores the requested size and creates no texture.
    int ResizeTarget(const int size[2]) override
    {
        targetSize = {size[0], size[1]};
        return 0;
    }
    std::array<int, 2> targetSize{0, 0};
};

// A texture with a name and the texel size the engine reports.
class NamedTexture : public OstrelTest::FakeTexture {
public:
    NamedTexture(int w, int h, std::string textureName) : FakeTexture(w, h), name(std::move(textureName)) {}
    // Gives the size of one texel, not the size in pixels: a 128 by 64 texture yields 0.0078125
    // and 0.015625. Neither dimension may be zero.
    float* GetSize(float out[2]) override
    {
        out[0] = 1.0f / float(size[0]);
        out[1] = 1.0f / float(size[1]);
        return out;
    }
    void GetName(char* buffer, unsigned length) override
    {
        // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
        // hand: "tree.png" with a length of 5 comes out as "tree". A length of 0 writes nothing.
        std::strncpy(buffer, name.c_str(), length);
        if (length) buffer[length - 1] = '\0';
    }
    std::string name;
};

}  // namespace OstrelTest
