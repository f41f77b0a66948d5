// Camera matrices against values worked out by hand, the point light and the
// scene-state record, and the constant blocks of the lighting passes.
#include "render/graphics/Camera.h"
#include "render/graphics/LightingBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Zelta;

namespace {

// Angles handed to the camera's projection setters are in radians, so the tests write them as
// fractions of this: kPi / 4 must read back from GetFovDegrees as 45.
constexpr float kPi = 3.14159265358979f;

// Compares element by element without stopping at the first mismatch, so one wrong matrix can
// report up to sixteen failures, each naming its row and column. A tolerance of 0 demands equal
// values and suits matrices that are copied or reset; computed ones need a small margin for float
// rounding. The parameter is a reference to a 4x4 array, so another matrix's m can be passed as
// the expected side.
void ExpectMatrix(const Matrix4x4& actual, const float (&expected)[4][4], float tolerance, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

void ExpectIdentity(const Matrix4x4& m, float tolerance, const char* what)
{
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ExpectMatrix(m, identity, tolerance, what);
}

// The offset counts bytes, not floats, and is not checked: byte + 4 must stay inside the block.
// Copying with memcpy lets any offset be read without alignment or aliasing trouble.
float FloatAt(const uint8_t* block, size_t byte)
{
    float value;
    std::memcpy(&value, block + byte, sizeof(value));
    return value;
}

// A matrix stored transposed in a block, read back in row-vector form.
Matrix4x4 MatrixAt(const uint8_t* block, size_t byte)
{
    Matrix4x4 m;
    // Row and column swap places in the offset. Element [3][0] comes from byte 4 * (0 * 4 + 3) =
    // 12 and element [0][3] from byte 4 * (3 * 4 + 0) = 48, so the result compares directly with
    // the camera's own matrices.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = FloatAt(block, byte + static_cast<size_t>(4 * (c * 4 + r)));
    return m;
}

// Taking the array by reference keeps its size, so sizeof(rows) is the full 64 bytes; with a plain
// pointer parameter it would be the size of a pointer.
Matrix4x4 FromRows(const float (&rows)[4][4])
{
    Matrix4x4 m;
    std::memcpy(m.m, rows, sizeof(rows));
    return m;
}

// Vectors are rows multiplied from the left, so translation sits in row 3 and a product applies
// its left factor first: view * projection goes to view space, then to clip space.
Vector4D Apply(const Matrix4x4& m, Vector4D v) { return v.Transform(m); }

TEST(Camera, NewCameraHoldsIdentitiesAndLooksDownZ)
{
    Ref<CCamera> camera = Ref<CCamera>::Adopt(new CCamera);
    Vector3D eye, target, up;
    camera->GetLookAt(&eye, &target, &up);
    EXPECT_EQ(eye.z, 0.0f);
    EXPECT_EQ(target.z, 1.0f);
    EXPECT_EQ(up.y, 1.0f);
    // Nothing has set a projection yet, so the stored angle is still zero and the projection below
    // is a plain identity.
    EXPECT_EQ(camera->GetFovDegrees(), 0.0f);
    EXPECT_EQ(camera->IsOrthographic(), 0);
    for (const Matrix4x4* m : {camera->GetViewMatrix(), camera->GetInverseViewMatrix(), camera->GetProjectionMatrix(),
                               camera->GetViewProjectionMatrix(), camera->GetInverseViewProjectionMatrix()})
        ExpectIdentity(*m, 0.0f, "new");
    // Entry 1 of the look-at vectors is the target: its z of 1 tells it apart from the eye, whose
    // z is 0.
    EXPECT_EQ(camera->GetLookAtVectors()[1].z, 1.0f);
}

TEST(Camera, LookAtPerspectiveAndOrthographicMatchHandWorkedMatrices)
{
    Ref<CCamera> camera = Ref<CCamera>::Adopt(new CCamera);
    // Eye on +x looking at the origin: the view's z axis is -x, its x axis +z.
    const Vector3D eye(10, 0, 0), target(0, 0, 0), up(0, 1, 0);
    // With z axis (-1, 0, 0) and up (0, 1, 0), up x z gives the x axis (0, 0, 1). The axes form
    // the columns of the expected view, and row 3 holds the eye's negated dot products with them:
    // -(10 * -1) = 10 in the z column.
    camera->SetLookAtVectors(&eye, &target, &up);
    // Near 1 and far 3 give the range 3 / (3 - 1) = 1.5, and the last row holds -near * range =
    // -1.5. The aspect of 2 halves the width scale from 1 to 0.5.
    camera->SetPerspectiveAspect(kPi / 2, 2.0f, 1.0f, 3.0f);
    // The view-projection and its inverse are rebuilt here, so this call has to come after the
    // setters and before those matrices are read.
    camera->Update();
    const float view[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 10, 1}};
    ExpectMatrix(*camera->GetViewMatrix(), view, 1e-6f, "view");
    // cot(45°) = 1, width scale 1 / aspect, range = far / (far - near).
    const float perspective[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, 1}, {0, 0, -1.5f, 0}};
    ExpectMatrix(*camera->GetProjectionMatrix(), perspective, 1e-6f, "perspective");
    ExpectMatrix(*camera->GetViewProjectionMatrix(), (*camera->GetViewMatrix() * FromRows(perspective)).m, 1e-5f, "vp");
    ExpectIdentity(*camera->GetViewMatrix() * *camera->GetInverseViewMatrix(), 1e-5f, "view inverse");
    ExpectIdentity(*camera->GetViewProjectionMatrix() * *camera->GetInverseViewProjectionMatrix(), 1e-5f,
                   "view-projection inverse");
    // The near and far planes in front of the eye land on depth 0 and 1.
    for (const auto& [distance, depth] : {std::pair{1.0f, 0.0f}, std::pair{3.0f, 1.0f}}) {
        // Distance 1 is the point x = 9, which has view z = 1: clip z = 1.5 - 1.5 = 0. Distance 3
        // is x = 7 with view z = 3: clip z = 4.5 - 1.5 = 3 and w = 3, which divides to 1.
        const Vector4D clip = Apply(*camera->GetViewProjectionMatrix(), Vector4D(10 - distance, 0, 0, 1));
        EXPECT_NEAR(clip.z / clip.w, depth, 1e-6f) << distance;
    }

    // Width 4 and height 2 scale by 2/4 and 2/2, and depth by 1 / (5 - 1) = 0.25 with the offset
    // -1 * 0.25. The last column stays (0, 0, 0, 1), so there is no perspective divide.
    camera->SetOrthographic(4.0f, 2.0f, 1.0f, 5.0f);
    const float ortho[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.25f, 0}, {0, 0, -0.25f, 1}};
    // No Update has run since the setter, so this also shows that the projection itself is written
    // at once.
    ExpectMatrix(*camera->GetProjectionMatrix(), ortho, 1e-6f, "orthographic");
    // Projection setters leave the derived matrices until the next update.
    ExpectMatrix(*camera->GetViewProjectionMatrix(), (*camera->GetViewMatrix() * FromRows(perspective)).m, 1e-5f, "stale");
    camera->Update();
    ExpectMatrix(*camera->GetViewProjectionMatrix(), (*camera->GetViewMatrix() * FromRows(ortho)).m, 1e-5f, "updated");
    ExpectIdentity(camera->GetProjectionMatrix()->GetInverse() * *camera->GetProjectionMatrix(), 1e-5f, "ortho inv");
}

TEST(Camera, ProjectionDescriptionAndFlags)
{
    Ref<CCamera> camera = Ref<CCamera>::Adopt(new CCamera);
    camera->SetPerspectiveAspect(1.0f, 16.0f / 9.0f, 1.0f, 2.0f);
    // This setter takes no aspect and must keep the 16:9 stored by the call before it, while
    // angle, near and far are replaced.
    camera->SetPerspective(kPi / 4, 10.0f, 1.0e7f);
    EXPECT_FLOAT_EQ(*camera->GetAspect(), 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(*camera->GetNear(), 10.0f);
    EXPECT_FLOAT_EQ(*camera->GetFar(), 1.0e7f);
    EXPECT_NEAR(camera->GetFovDegrees(), 45.0f, 1e-4f);

    camera->SetOrthographic(640, 360, 1, 100);
    EXPECT_EQ(camera->IsOrthographic(), 1);
    EXPECT_FLOAT_EQ(*camera->GetOrthoWidth(), 640.0f);
    EXPECT_FLOAT_EQ(*camera->GetOrthoHeight(), 360.0f);
    // The orthographic flag survives both this setter and SetProjectionMatrix below; of the calls
    // made here, only SetPerspective clears it. Code that switches a camera back from orthographic
    // cannot rely on SetPerspectiveAspect to change the flag.
    camera->SetPerspectiveAspect(1.0f, 1.0f, 1.0f, 2.0f);
    EXPECT_EQ(camera->IsOrthographic(), 1);
    Matrix4x4 custom = Matrix4x4::GetScaling(2, 3, 4);
    camera->SetProjectionMatrix(&custom);
    EXPECT_EQ(camera->IsOrthographic(), 1);
    // The 1.0 was stored by SetPerspectiveAspect. Setting a matrix directly does not work an
    // aspect out of its scales, which are 2 and 3 here.
    EXPECT_FLOAT_EQ(*camera->GetAspect(), 1.0f);
    camera->SetPerspective(1.0f, 1.0f, 2.0f);
    EXPECT_EQ(camera->IsOrthographic(), 0);

    const Vector3D eye(0, 0, -512), target(0, 0, 0), up(0, 1, 0);
    camera->SetLookAt(&eye, &target, &up);
    Vector3D direction;
    camera->GetDirection(&direction);
    // The direction runs from target to eye and keeps its length: -512 - 0 = -512. A unit vector
    // would give -1, and target minus eye would give +512.
    EXPECT_EQ(direction.z, -512.0f);
    EXPECT_EQ(direction.x, 0.0f);

    // Brings the derived matrices up to date with the look-at and projection, so that the reset
    // has something other than identities to clear.
    camera->Update();
    // Copied by value because the getter returns a pointer; comparing through that pointer after
    // the reset would compare the matrix with itself.
    const Matrix4x4 projection = *camera->GetProjectionMatrix();
    camera->ResetMatrices();
    ExpectIdentity(*camera->GetViewMatrix(), 0.0f, "reset view");
    ExpectIdentity(*camera->GetViewProjectionMatrix(), 0.0f, "reset vp");
    ExpectMatrix(*camera->GetProjectionMatrix(), projection.m, 0.0f, "kept projection");

    // A view set directly derives its inverse and the view-projection.
    const Matrix4x4 view = Matrix4x4::GetTranslation(1, 2, 3);
    // No Update follows, so the setter itself has to refresh the derived matrices. It combines the
    // new view with the projection that the reset kept.
    camera->SetViewMatrix(&view);
    ExpectMatrix(*camera->GetViewProjectionMatrix(), (view * projection).m, 1e-5f, "set view");
    // The inverse of a translation by (1, 2, 3) is a translation by (-1, -2, -3), whose z part
    // sits at [3][2].
    EXPECT_NEAR(camera->GetInverseViewMatrix()->m[3][2], -3.0f, 1e-6f);
}

TEST(PointLight, SettersWriteOnePositionWithUnitW)
{
    Ref<CPointLight> light = Ref<CPointLight>::Adopt(new CPointLight);
    EXPECT_EQ(*light->GetEnable(), 1);
    // All four components start at zero, w included; w becomes 1 only once a position has been
    // set.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(light->GetPosition()[i], 0.0f);
    const Vector3D position(1, 2, 3);
    light->SetPosition(&position);
    const float expected[4] = {1, 2, 3, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(light->GetPosition()[i], expected[i]);

    const Vector3D other(4, 5, 6);
    // Four different values, so that parameters stored in each other's place would show in the
    // checks on the first and the last.
    const uint32_t p1 = 11, p2 = 22, p3 = 33, p4 = 44;
    const ColorF colour(0.1f, 0.2f, 0.3f, 0.4f);
    // Sets position, colour and the four parameters in one call and returns 0. It must write w = 1
    // just as SetPosition does.
    EXPECT_EQ(light->Set(&other, &p1, &colour, &p2, &p3, &p4), 0);
    EXPECT_EQ(light->GetPosition()[3], 1.0f);
    EXPECT_EQ(light->GetPosition()[0], 4.0f);
    EXPECT_EQ(*light->GetParam1(), 11u);
    EXPECT_EQ(*light->GetParam4(), 44u);
    EXPECT_EQ(light->GetColor()->alpha, 0.4f);
    const int off = 0;
    light->SetEnable(&off);
    EXPECT_EQ(*light->GetEnable(), 0);
}

TEST(SceneStateDesc, DefaultsAndCopiesCarryAllWords)
{
    CSceneStateDesc desc;
    // Streaming the index into the message tells which of the four words failed.
    for (int i : {0, 34, 35, 36}) EXPECT_EQ(desc.words[i], 0u) << i;
    float one;
    // Word 37 starts as a float 1.0 kept in an integer array. Its bits have to be reinterpreted;
    // converting the integer value to float would give a huge number.
    std::memcpy(&one, &desc.words[37], sizeof(one));
    EXPECT_EQ(one, 1.0f);
    // Each word gets its own value, so a word that a copy skips, repeats or moves is found by its
    // index.
    for (uint32_t i = 0; i < 43; ++i) desc.words[i] = 1000 + i;
    CSceneStateDesc copy(desc);
    CSceneStateDesc assigned;
    // Assigning to an object that already exists runs the assignment operator; an initialiser on
    // the declaration would run the copy constructor, which the line above already covers.
    assigned = desc;
    for (int i = 0; i < 43; ++i) {
        EXPECT_EQ(copy.words[i], 1000u + static_cast<uint32_t>(i));
        EXPECT_EQ(assigned.words[i], 1000u + static_cast<uint32_t>(i));
    }
    // Checked at compile time: the 43 words are the whole record, 172 bytes, with no virtual table
    // pointer, padding or further field that the loop would miss.
    static_assert(sizeof(CSceneStateDesc) == 43 * 4);
}

// ---- lighting blocks ---------------------------------------------------------

Ref<CCamera> PerspectiveCamera(float fov, float nearZ, float farZ)
{
    Ref<CCamera> camera = Ref<CCamera>::Adopt(new CCamera);
    // A new camera starts with the orthographic flag at 0 and this setter leaves it alone, so the
    // result counts as a perspective camera.
    camera->SetPerspectiveAspect(fov, 16.0f / 9.0f, nearZ, farZ);
    camera->Update();
    return camera;
}

TEST(LightingBlocks, LinearDepthProjectionAndTextureToViewMatrix)
{
    Ref<CCamera> camera = PerspectiveCamera(kPi / 3, 1.0f, 101.0f);
    const Matrix4x4 linear = GetLinearDepthProjection(camera.Get());
    // Near 1 and far 101 give 1 / 100 for the depth scale and -1 / 100 for the offset. The x scale
    // must still be that of the camera's own projection.
    EXPECT_NEAR(linear.m[2][2], 0.01f, 1e-7f);
    EXPECT_NEAR(linear.m[3][2], -0.01f, 1e-7f);
    EXPECT_EQ(linear.m[0][0], camera->GetProjectionMatrix()->m[0][0]);
    // View z from near to far maps linearly onto 0..1 (before the divide).
    for (float z : {1.0f, 51.0f, 101.0f}) {
        // For z = 51 the sum is 51 * 0.01 - 0.01 = 0.5. The result is read before dividing by w,
        // since the divide would make the depth non-linear again.
        const Vector4D clip = Apply(linear, Vector4D(0, 0, z, 1));
        EXPECT_NEAR(clip.z, (z - 1.0f) / 100.0f, 1e-5f) << z;
    }

    Ref<CCamera> ortho = Ref<CCamera>::Adopt(new CCamera);
    // An orthographic depth is already linear, so the matrix must come back unchanged. Only the
    // projection is compared, and the setter writes that at once, so no Update is needed.
    ortho->SetOrthographic(640, 360, 1, 101);
    ExpectMatrix(GetLinearDepthProjection(ortho.Get()), ortho->GetProjectionMatrix()->m, 0.0f, "ortho");

    // Maps texture coordinates and linear depth to x = 2u - 1, y = 1 - 2v and z = near + depth *
    // (far - near). The input (1, 1, 0.5) becomes (1, -1, 1 + 0.5 * 100 = 51); v is flipped
    // because texture rows run downwards.
    const Matrix4x4 u = GetTextureToViewDepth(1.0f, 101.0f);
    const struct {
        Vector4D in, out;
    } cases[] = {{{0.5f, 0.5f, 0, 1}, {0, 0, 1, 1}}, {{0, 0, 1, 1}, {-1, 1, 101, 1}}, {{1, 1, 0.5f, 1}, {1, -1, 51, 1}}};
    for (const auto& c : cases) {
        const Vector4D r = Apply(u, c.in);
        EXPECT_NEAR(r.x, c.out.x, 1e-5f);
        EXPECT_NEAR(r.y, c.out.y, 1e-5f);
        // Depth reaches 101 here, where float rounding is coarser than near 1, hence the wider
        // tolerance.
        EXPECT_NEAR(r.z, c.out.z, 1e-4f);
        EXPECT_NEAR(r.w, c.out.w, 1e-6f);
    }
}

TEST(LightingBlocks, SubsurfaceKernelCentreFirstWithUnnormalisedWeights)
{
    float kernel[25][4];
    MakeSubsurfaceKernel(kernel);
    const struct {
        int slot;
        // The numbers fit offsets of 3 * (i / 12)^2 on both sides of the centre, weighted by half
        // the distance between their neighbours. Next to the end, 3 * (11 / 12)^2 = 2.520833; the
        // end itself has one neighbour and weighs (3 - 2.520833) / 2 = 0.239583.
        float weight, offset;
    } cases[] = {{0, 0.020833f, 0.0f}, {1, 0.239583f, -3.0f}, {2, 0.458333f, -2.520833f}, {24, 0.239583f, 3.0f}};
    for (const auto& c : cases) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(kernel[c.slot][k], c.weight, 1e-5f) << c.slot;
        EXPECT_NEAR(kernel[c.slot][3], c.offset, 1e-5f) << c.slot;
    }
    float sum = 0.0f;
    for (const auto& entry : kernel) sum += entry[0];
    // Each gap between neighbouring offsets counts half towards either end, so the weights add up
    // to the full span from -3 to 3, which is 6 and not 1.
    EXPECT_NEAR(sum, 6.0f, 1e-4f);
    // Offsets grow monotonically after the centre entry.
    for (int i = 2; i < 25; ++i) EXPECT_GT(kernel[i][3], kernel[i - 1][3]) << i;
}

TEST(LightingBlocks, BlocksCarryCameraValuesAtTheirOffsets)
{
    Ref<CCamera> camera = PerspectiveCamera(kPi / 2, 1.0f, 101.0f);
    const int rect[4] = {0, 0, 1280, 720};

    uint8_t ao[kCreateAOBlockSize] = {};
    WriteCreateAOBlock(ao, rect, camera.Get(), 4.0f, 0.25f, 0.75f);
    // In order from byte 128, after two 64-byte matrices: the rectangle's size, the argument 4 and
    // its square 16, the argument 0.25, half the height, and the argument 0.75.
    const float aoValues[7] = {1280, 720, 4, 16, 0.25f, 360, 0.75f};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(FloatAt(ao, 128 + 4 * static_cast<size_t>(i)), aoValues[i], 1e-3f) << i;
    ExpectMatrix(MatrixAt(ao, 0), GetTextureToViewDepth(1, 101).m, 1e-5f, "ao U");
    // The matrix at byte 64 undoes the linear-depth projection, not the camera's ordinary one, so
    // the product with the former must be the identity.
    ExpectIdentity(MatrixAt(ao, 64) * GetLinearDepthProjection(camera.Get()), 1e-5f, "ao Pinv");

    uint8_t blur[kBlurAOBlockSize];
    // A non-zero fill makes a written zero visible: the 0.0 expected at byte 0 below can only come
    // from the call.
    std::memset(blur, 0xAB, sizeof(blur));
    const int small[4] = {0, 0, 640, 360};
    // Direction 1 steps down the image by one texel, (0, 1/360), and direction 0 steps across it
    // with 1/640 in the first float.
    WriteBlurAOBlock(blur, small, 1);
    EXPECT_EQ(FloatAt(blur, 0), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(blur, 4), 1.0f / 360.0f);
    WriteBlurAOBlock(blur, small, 0);
    EXPECT_FLOAT_EQ(FloatAt(blur, 0), 1.0f / 640.0f);
    uint8_t untouched[kBlurAOBlockSize];
    std::memset(untouched, 0xAB, sizeof(untouched));
    // Neither direction is 2, so the call must leave the block as it was and the fill pattern
    // stays.
    WriteBlurAOBlock(untouched, small, 2);
    EXPECT_EQ(untouched[0], 0xAB);

    uint8_t sss[kBlurSSSBlockSize];
    std::memset(sss, 0, sizeof(sss));
    WriteBlurSSSBlock(sss, rect, camera.Get(), 0);
    // Going across, the step is scaled by height / width = 0.5625; going down it is (0, 1). The
    // same kernel thus covers equal distances on screen in both directions.
    EXPECT_FLOAT_EQ(FloatAt(sss, 0), 720.0f / 1280.0f);
    EXPECT_NEAR(FloatAt(sss, 12), 90.0f, 1e-3f);
    EXPECT_EQ(FloatAt(sss, 16), 1.0f);
    // The distance between the planes, 101 - 1. Byte 12 holds the field of view in degrees,
    // although the camera was given radians.
    EXPECT_EQ(FloatAt(sss, 24), 100.0f);
    // The kernel starts at byte 32 with 16 bytes an entry, weight first and offset in the fourth
    // float. Byte 48 + 12 is therefore the offset of entry 1, the far end at -3.
    EXPECT_NEAR(FloatAt(sss, 32), 0.020833f, 1e-5f);
    EXPECT_EQ(FloatAt(sss, 32 + 12), 0.0f);
    EXPECT_EQ(FloatAt(sss, 48 + 12), -3.0f);
    WriteBlurSSSBlock(sss, rect, camera.Get(), 1);
    EXPECT_EQ(FloatAt(sss, 0), 0.0f);
    EXPECT_EQ(FloatAt(sss, 4), 1.0f);

    // The light direction goes to view space and is normalised.
    const Vector3D eye(10, 0, 0), target(0, 0, 0), up(0, 1, 0);
    camera->SetLookAt(&eye, &target, &up);
    // The deferred block below takes its view data from the camera, so the new look-at has to be
    // worked into the matrices first.
    camera->Update();
    uint8_t deferred[kDeferredLightingBlockSize] = {};
    const float colour[4] = {1, 0.5f, 0.25f, 1};
    const float light[4] = {-3, 0, 0, 0};  // along the view direction
    WriteDeferredLightingBlock(deferred, camera.Get(), colour, light, true);
    // The camera looks along -x, so the world direction (-3, 0, 0) becomes (0, 0, 3) in view space
    // and (0, 0, 1) after normalising. With w = 0 the view's translation has no part in it.
    EXPECT_NEAR(FloatAt(deferred, 8), 1.0f, 1e-6f);
    EXPECT_NEAR(FloatAt(deferred, 0), 0.0f, 1e-6f);
    EXPECT_EQ(FloatAt(deferred, 20), 0.5f);
    ExpectMatrix(MatrixAt(deferred, 160), camera->GetInverseViewMatrix()->m, 0.0f, "inverse view");
    uint8_t variant[kDeferredLightingBlockSize] = {};
    WriteDeferredLightingBlock(variant, camera.Get(), colour, light, false);
    // Byte 220 is the last element of the matrix at 160, which is 1 in an inverse view. It stays 0
    // from the initialiser because the flag is false and the matrix is left out.
    EXPECT_EQ(FloatAt(variant, 160 + 60), 0.0f);
    // The flag affects only what follows byte 160; everything before it must match bit for bit.
    EXPECT_EQ(std::memcmp(variant, deferred, 160), 0);
}

}  // namespace
