// The smoke's layers frame by frame: the noise legs and the shared wind
// cycle, the closed-form ribbon points, and their quads.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "Zelta/Matrix4x4.h"
#include "app/AppServices.h"
#include "app/FrameClock.h"
#include "app/MathConstants.h"
#include "sprite/SpriteGeometry.h"
#include "sprite/SpriteRenderTarget.h"
#include "particle/SQSmoke.h"

namespace Ostrel::Squirrel {

namespace {

// The curve kinds: 0 linear; 1 odd kinds below 17 fall as 1 - u^p, 2 even
// ones as (1 - u)^p; 3 and 4 are the two-halved forms of 17 to 32.
constexpr int curveFamily(int kind)
{
    // Kinds outside 1 to 32 fall back to linear, the same rule makeAlphaCurve and
    // makeTailAlphaCurve apply to their table index.
    if (kind < 1 || kind > 32) return 0;
    if (kind <= 16) return kind % 2 ? 1 : 2;
    return kind % 2 ? 3 : 4;
}

// Powers 2 to 9, two kinds per power within each half of the table.
constexpr int curvePower(int kind) { return kind <= 16 ? (kind + 3) / 2 : (kind - 13) / 2; }

float powi(float u, int p)
{
    float r = 1.0f;
    for (int i = 0; i < p; ++i) r *= u;
    return r;
}

template <int Kind>
float alphaAt(float d, float x)
{
    // Family and power are fixed per instantiation, so the branch on the family costs nothing per
    // point. With d = 100, kind 17 (power 2) gives 1 - 0.5 * 0.5^2 = 0.875 at x = 25 and 0.5 *
    // 0.5^2 = 0.125 at x = 75; both halves meet at 0.5.
    constexpr int family = curveFamily(Kind);
    constexpr int p = curvePower(Kind);
    const float h = d * 0.5f;
    if constexpr (family == 1) return 1.0f - powi(x / d, p);
    else if constexpr (family == 2) return powi(1.0f - x / d, p);
    else if constexpr (family == 3)
        return x < h ? 1.0f - 0.5f * powi(x / h, p) : 0.5f * powi((d - x) / (d - h), p);
    else if constexpr (family == 4)
        return x < h ? 0.5f + 0.5f * powi((h - x) / h, p) : 0.5f - 0.5f * powi((x - h) / (d - h), p);
    else return 1.0f - x / d;
}

// The mirror of the alpha curve: rises to 1 at the tail length and stays.
template <int Kind>
float tailAlphaAt(float d, float x)
{
    constexpr int family = curveFamily(Kind);
    constexpr int p = curvePower(Kind);
    // Clamping x to d holds the curve at its end value of 1 past the tail. Kind 1 with d = 50
    // gives 0.2^2 = 0.04 at x = 10, and 1 at x = 50 or beyond.
    const float c = std::min(x, d);
    const float h = d * 0.5f;
    if constexpr (family == 1) return powi(c / d, p);
    else if constexpr (family == 2) return 1.0f - powi(1.0f - c / d, p);
    else if constexpr (family == 3)
        return c < h ? 0.5f * powi(c / h, p) : 1.0f - 0.5f * powi((d - c) / (d - h), p);
    else if constexpr (family == 4)
        return c < h ? 0.5f - 0.5f * powi((h - c) / h, p) : 0.5f + 0.5f * powi((c - h) / (d - h), p);
    else return c / d;
}

template <size_t... Kinds>
constexpr std::array<SQSmoke::AlphaCurve, sizeof...(Kinds)> alphaTable(std::index_sequence<Kinds...>)
{
    return {&alphaAt<int(Kinds)>...};
}

template <size_t... Kinds>
constexpr std::array<SQSmoke::AlphaCurve, sizeof...(Kinds)> tailAlphaTable(std::index_sequence<Kinds...>)
{
    return {&tailAlphaAt<int(Kinds)>...};
}

// The array index is the curve kind itself, so slot 0 is the linear curve and the sequence has to
// run to 33 to include kind 32.
constexpr auto kAlphaCurves = alphaTable(std::make_index_sequence<33>());
constexpr auto kTailAlphaCurves = tailAlphaTable(std::make_index_sequence<33>());

// The low 8 bits of a value truncated towards zero (components above 1
// wrap); values no integer holds give 0 rather than undefined bits.
uint32_t lowByte(float value)
{
    // fmod keeps the sign of its dividend, hence the 256 added to negative remainders: 300 gives
    // 44, -1 gives 255, and -0.5 truncates to 0.
    const double t = std::trunc(static_cast<double>(value));
    if (!std::isfinite(t)) return 0;
    double m = std::fmod(t, 256.0);
    if (m < 0.0) m += 256.0;
    return static_cast<uint32_t>(m);
}

// One noise leg: when the last one has ended and the bounds leave room, a
// new one of random length towards a new target. The wind's targets follow
// the process-wide cycle.
void advanceNoise(SQSmoke::NoiseParameter& noise, Zelta::CRandom& random, bool wind)
{
    if (noise.value.update()) return;
    // Written as a negated comparison so that a NaN bound also starts no leg. Equal bounds leave
    // the factor at the value it already has.
    if (!(noise.max - noise.min > 0.000001f)) return;
    // The spread of the times has to exceed 16: 1000 to 1016 starts no leg, 1000 to 1017 does. The
    // unsigned subtraction cannot overflow as a signed one could.
    if (static_cast<uint32_t>(noise.max_time) - static_cast<uint32_t>(noise.min_time) <= 16u) return;
    // The duration is drawn before the target. Swapping the draws would change the motion that a
    // given generator state produces.
    const int duration = random.GetInt(noise.min_time, noise.max_time);
    float target = 0.0f;
    if (!wind) {
        target = random.GetFloat(noise.min, noise.max);
    } else {
        // The step moves on only when a wind leg starts, whichever layer or smoke starts it. If
        // one layer takes step 0 and gets a random target, the next layer to start a leg gets the
        // hold of step 1.
        int& step = SQSmoke::windStep();
        switch (step) {
        case 0: target = random.GetFloat(noise.min, noise.max); break;
        case 2: target = 1.0f; break;
        default: target = noise.value.now + 0.000001f; break;
        }
        step = (step + 1) % 4;
    }
    noise.value.setAction(noise.value.nowNoPower, target, static_cast<unsigned>(duration), noise.tempo);
}

// The points of a layer that lie inside the store: a restored state may
// carry any first and count.
std::pair<size_t, size_t> storedSpan(const SQSmoke::Layer& layer, size_t storeSize)
{
    // A negative first turns into a huge unsigned value (-1 becomes 4294967295), so the one
    // comparison below rejects it as well.
    const size_t first = static_cast<uint32_t>(layer.first);
    if (first >= storeSize) return {0, 0};
    // Comparing count with the room left avoids computing first + count, which could wrap in 32
    // bits. With 100 stored points, first 90 and count 50 give a span of 10.
    return {first, std::min<size_t>(layer.count, storeSize - first)};
}

}  // namespace

SQSmoke::AlphaCurve SQSmoke::makeAlphaCurve(int kind)
{
    return kAlphaCurves[kind >= 1 && kind <= 32 ? kind : 0];
}

SQSmoke::AlphaCurve SQSmoke::makeTailAlphaCurve(int kind)
{
    return kTailAlphaCurves[kind >= 1 && kind <= 32 ? kind : 0];
}

int& SQSmoke::windStep()
{
    // One counter for the whole process; the smoke's saved block does not hold it, so a restore
    // leaves the cycle where it stands.
    static int step = 0;
    return step;
}

int SQSmoke::update()
{
    // Taken before m_frequency is updated below, so the ribbons advance by the frequency left by
    // the previous update.
    const float step = frameClock().step(m_timeScale * m_frequency.now);
    // buildRibbon appends at this count, so the layers lie back to back in the store in layer
    // order, and the earlier ones take their room first.
    m_pointCount = 0;
    m_move.update();
    m_fade.update();
    m_scale.update();
    m_rotation.update();
    // The flag stays set until prepareDraw has handed the values to a sprite, so a change made
    // while nothing is drawn is not lost.
    if (m_transition.update()) m_transitionChanged = 1;
    m_frequency.update();
    m_colour.update();
    for (Layer& layer : m_layers) {
        // All the factors draw from the smoke's one generator, so the order of these calls decides
        // which random numbers each one gets.
        advanceNoise(layer.width_noise, m_random, false);
        advanceNoise(layer.width_phase_noise, m_random, false);
        advanceNoise(layer.break_y_noise, m_random, false);
        advanceNoise(layer.amp_y_noise, m_random, false);
        advanceNoise(layer.phase_noise, m_random, false);
        advanceNoise(layer.wind_noise, m_random, true);
        // The pinch wanders without bounds from the layer's table: a new target in 0 to 0.5
        // whenever the last leg ends. At 0.5 the width factor in buildRibbon dips to 1 - 0.25 =
        // 0.75.
        if (!layer.pinch.update()) {
            const int duration = m_random.GetInt(3000, 5000);
            const float target = m_random.GetFloat(0.0f, 0.5f);
            layer.pinch.setAction(layer.pinch.nowNoPower, target, static_cast<unsigned>(duration), 17);
        }
        for (CAction<float>* value : {&layer.width, &layer.wave_x, &layer.wave_y, &layer.break_y, &layer.spread_x,
                                      &layer.amp_y, &layer.speed_y, &layer.tickness})
            value->update();
        layer.color.update();
        for (CAction<float>* value : {&layer.length, &layer.phase_shift, &layer.fade, &layer.tail_length, &layer.wind})
            value->update();
        // Comes after the layer's values have moved, so the points are built from this frame's
        // values.
        buildRibbon(layer, step);
    }
    return 0;
}

void SQSmoke::buildRibbon(Layer& layer, float step)
{
    // Cleared before the early returns, so a faded-out layer, or one that finds the store full,
    // has no points and prepareDraw skips it.
    layer.count = 0;
    if (layer.fade.now <= 0.0f) return;
    const size_t capacity = m_points.size();
    if (m_pointCount >= capacity) return;

    // The head sits at the origin. prepareDraw recomputes side, half-widths, colour and v from the
    // second point on, so the head is drawn with the values set here: an opaque white edge
    // reaching 5 units to either side.
    RibbonPoint& head = m_points[m_pointCount];
    head.position = Zelta::Vector3D(0.0f, 0.0f, 0.0f);
    head.side = Zelta::Vector3D(1.0f, 0.0f, 0.0f);
    head.halfWidths = Zelta::Vector2D(5.0f, 5.0f);
    head.uv = Zelta::Vector2D(0.0f, 0.0f);
    head.alpha = 1.0f;
    head.colour = 0xFFFFFFFFu;
    layer.first = static_cast<int32_t>(m_pointCount);
    layer.count = 1;
    ++m_pointCount;

    const float W = layer.width.now * layer.width_noise.value.now;
    const float wx = layer.wave_x.now;
    const float wy = layer.wave_y.now;
    // 0.000256 is 0.016 squared, the index scale of t below, so k * i equals sqrt(break) * t. A
    // break product of 1 gives k = 0.016.
    const float k = std::sqrt(layer.break_y.now * layer.break_y_noise.value.now * 0.000256f);
    const float sx = layer.spread_x.now * layer.width_noise.value.now;
    const float ay = layer.amp_y.now * layer.amp_y_noise.value.now;
    const float sy = layer.speed_y.now;
    const float L = layer.length.now;
    const float TL = layer.tail_length.now;
    const float wn = layer.wind.now * layer.wind_noise.value.now;

    // fmod keeps the sign of the dividend, so with a positive step the phase stays between -2 pi
    // and 0. Wind of either direction speeds it up; with no wind a step of 16 moves it by -0.032
    // radians.
    layer.phase = std::fmod(layer.phase - (std::fabs(wn) * 0.0015f + 0.002f) * step, kPi * 2.0f);
    // Unlike the phase, the scroll follows the sign of the wind. A step of 16 with a wind of 1
    // adds 0.0004; the single wrap below is enough for moves of up to 1.
    layer.scroll += step * 0.000025f * wn;
    if (layer.scroll > 1.0f) layer.scroll -= 1.0f;
    if (layer.scroll < -1.0f) layer.scroll += 1.0f;
    const float base = layer.phase_noise.value.now + layer.phase + layer.phase_shift.now;

    const Zelta::Vector4D c(layer.color.now.x * m_colour.now.x, layer.color.now.y * m_colour.now.y,
                            layer.color.now.z * m_colour.now.z, 1.0f);
    // Components above 1 wrap instead of saturating: 1.1 * 255 truncates to 280, stored as 24. The
    // alpha byte is a placeholder until prepareDraw writes the real one.
    const uint32_t colour = lowByte(c.x * 255.0f) | lowByte(c.y * 255.0f) << 8 | lowByte(c.z * 255.0f) << 16 |
                            0xFF000000u;
    float counter = 0.0f;
    // Runs up to and including the first index not below the length, or until the store is full. A
    // length of 100 gives indices 0 to 100, so 102 points with the head.
    for (int i = 0; m_pointCount < capacity; ++i) {
        const float fi = static_cast<float>(i);
        const float t = 0.016f * fi;
        RibbonPoint& p = m_points[m_pointCount];
        // The first term is a wave that grows from nothing at the base. The second is the integral
        // of 0.9 * exp(-(k i)^2) + 0.1 (1.7724539 is the square root of pi), so the column climbs
        // about sy per point near the base and 0.1 * sy far along. It is subtracted, so y runs
        // negative; prepareDraw flips it.
        const float y = (1.0f - std::cos(t * wy + base)) * (ay / wy) * (1.0f - std::exp(-0.01f * fi)) -
                        (1.7724539f * 0.9f * (1.0f / k) * 0.5f * std::erf(k * fi) + 0.1f * fi) * sy;
        const float s = std::sin(t + base + layer.width_phase_noise.value.now) * layer.pinch.now;
        const float w = (1.0f - s * s) * W;
        // Grows from 0 towards 1 along the ribbon, so the spiral leaves the axis at the base and
        // opens to radius w.
        const float e = 1.0f - std::exp(-t * sx);
        const float a = t * wx + base;
        p.position = Zelta::Vector3D(std::sin(a) * e * w, y, std::cos(a) * e * w);
        // Kept apart from position so that prepareDraw derives direction and facing from the
        // undrifted spiral and adds the drift only when it places the corners.
        p.windOffset = Zelta::Vector3D(0.5f * wn * t * t + wn * e * w, 0.0f, 0.0f);
        // Equals exp(-8 * t * sx): 1 at the base and quickly near 0. prepareDraw adds it to the
        // facing term, so the base does not fade when seen side on.
        p.spreadFade = powi(1.0f - e, 8);
        // The last index can pass a fractional length: for 10.5 the linear curve at 11 gives about
        // -0.05, which the clamp turns into 0.
        p.alpha = std::clamp(layer.alphaCurve(L, fi) * layer.tailAlphaCurve(TL, fi), 0.0f, 1.0f) * layer.fade.now;
        counter += 1.0f;
        const float vt = counter / m_textureHeight - std::sin(a);
        p.uv = Zelta::Vector2D(0.1f * vt, layer.base_uv + layer.scroll + 0.1f * vt);
        p.colour = colour;
        ++layer.count;
        ++m_pointCount;
        if (fi >= L) break;
    }
}

void SQSmoke::targetSize(float& width, float& height)
{
    // The size comes from the render target's texture if there is one, then from the screen, and
    // is 0 by 0 when neither can be asked.
    IRenderTarget* target = getRenderTarget();
    Zelta::ITexture* texture = target ? target->getTexture() : nullptr;
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    if (size) {
        width = static_cast<float>(size[0]);
        height = static_cast<float>(size[1]);
    } else if (appServices()) {
        width = static_cast<float>(appScreenWidth());
        height = static_cast<float>(appScreenHeight());
    } else {
        width = height = 0.0f;
    }
}

int SQSmoke::prepareDraw()
{
    // Returning here leaves a pending transition change set, to be applied once the smoke is
    // visible again.
    if (m_fade.now <= 0.0f) return 0;
    if (m_transitionChanged && m_sprite) {
        m_sprite->SetTransition(m_transition.src, m_transition.dst, m_transition.now, m_transitionParameter);
        m_transitionChanged = 0;
    }
    float W = 0.0f, H = 0.0f;
    targetSize(W, H);

    Zelta::Matrix4x4 view, projection;
    Zelta::Vector3D forward(0.0f, 0.0f, -1.0f);
    if (m_camera) {
        Zelta::Vector3D eye, at, up;
        m_camera->GetLookAt(&eye, &at, &up);
        view.LookAt(Zelta::Vector4D(eye.x, eye.y, eye.z, 1.0f), Zelta::Vector4D(at.x, at.y, at.z, 1.0f),
                    Zelta::Vector4D(up.x, up.y, up.z, 0.0f));
        const float nearZ = *m_camera->GetNear();
        const float farZ = *m_camera->GetFar();
        if (m_camera->IsOrthographic()) projection.Ortho(W, H, nearZ, farZ);
        else projection.Perspective(m_camera->GetFovDegrees() * kRadiansPerDegree, nearZ, farZ, W / H);
        m_camera->GetDirection(&forward);
    } else {
        const SViewProjection camera = defaultCamera(Zelta::Vector2D(W, H));
        view = camera.view;
        projection = camera.projection;
    }
    // Points are row vectors multiplied from the left, so the factors apply in reading order: the
    // y flip first, which turns the negative heights of buildRibbon upwards, and the projection
    // last.
    const Zelta::Matrix4x4 ribbon = Zelta::Matrix4x4::GetScaling(1.0f, -1.0f, 1.0f) *
                                    Zelta::Matrix4x4().Scaling(m_cameraScale) * worldMatrix * view * projection;

    const Zelta::Vector3D& r = m_rotation.now;
    // R takes ribbon directions into the space where they are compared with the camera's forward
    // vector. Its inverse brings the side vector back, because the corners are built in the
    // ribbon's own space.
    const Zelta::Matrix4x4 R = Zelta::Matrix4x4::GetRotationZXY(-r.x, -r.y, -r.z);
    const Zelta::Matrix4x4 Rinv = R.GetInverse();
    const Zelta::Vector3D flatForward = Zelta::Vector3D::GetNormalize(Zelta::Vector3D(forward.x, 0.0f, forward.z));

    for (Layer& layer : m_layers) {
        const auto [first, count] = storedSpan(layer, m_points.size());
        if (count < 2) continue;
        const float sx = layer.spread_x.now * layer.width_noise.value.now;
        // The same phase sum as in buildRibbon; keep the two alike so the edge waves move along
        // with the spiral.
        const float base = layer.phase + layer.phase_noise.value.now + layer.phase_shift.now;
        const float half = layer.tickness.now * 0.5f;
        float counter = 0.0f;
        for (size_t k = 1; k < count; ++k) {
            const RibbonPoint& P = m_points[first + k - 1];
            RibbonPoint& V = m_points[first + k];
            // k counts from the head, so point k was built with index k - 1 and t here is 0.016
            // ahead of the t that shaped it.
            const float t = 0.016f * static_cast<float>(k);
            const Zelta::Vector3D d = Zelta::Vector3D().TransformNormal(V.position - P.position, R);
            // Perpendicular to both the segment and the view, which turns the ribbon towards the
            // camera. It is left unnormalised on purpose of use below: its length shrinks as the
            // segment points along the view, narrowing the quad and lowering its alpha.
            V.side = Zelta::Vector3D().Cross(d, forward).TransformNormal(Rinv);
            const Zelta::Vector3D a = Zelta::Vector3D::GetNormalize(
                Zelta::Vector3D().TransformNormal(Zelta::Vector3D(V.position.x, 0.0f, V.position.z), R));
            // Cosine of the horizontal angle between the point's direction from the axis and the
            // view: 1 or -1 in line with the view, 0 at the sides of the spiral.
            const float c = a.Dot(flatForward);
            const float s = std::sqrt(1.0f - c * c);
            const float g = 1.0f - std::exp(-2.0f * t * sx);
            const float h = (std::fabs(c) + 1.0f) * 0.5f;
            // The two edges use different wave rates, so they ripple independently. With the sine
            // at 0 and g near 1 the value is 10 for |c| = 1 and 5 for c = 0; it never drops below
            // 1, which keeps the thin base visible.
            const float hx = std::max((1.5f * std::sin(0.5f * t + base) + 10.0f) * h * g, 1.0f);
            const float hy = std::max((1.5f * std::sin(1.5f * t + base) + 10.0f) * h * g, 1.0f);
            V.halfWidths = Zelta::Vector2D(hx * half, hy * half);
            const float q = V.alpha * std::clamp(V.spreadFade + std::fabs(c), 0.0f, 1.0f);
            const float sideLength = 0.3f * V.side.Length();
            // The lesser of 0.3 times the side length, q and 1, multiplied by q again below. With
            // q = 0.5 and the smoke's fade at 1, a side length of 10 gives 0.5 * 0.5 * 255, stored
            // as 63; a side length of 1 gives 0.3 * 0.5 * 255, stored as 38.
            const float l = sideLength < 0.0f ? 0.0f : std::min(sideLength, std::min(q, 1.0f));
            // Computed from the stored alpha, not from the old alpha byte, so preparing the same
            // points twice does not fade them twice.
            V.colour = (V.colour & 0x00FFFFFFu) | lowByte(l * q * m_fade.now * 255.0f) << 24;
            counter += 1.0f;
            const float vt = counter / m_textureHeight - s;
            V.uv = Zelta::Vector2D(0.1f * vt, layer.base_uv + layer.scroll + 0.1f * vt);
        }
    }

    if (!m_sprite) return 0;
    m_sprite->ClearVertices();
    for (const Layer& layer : m_layers) {
        const auto [first, count] = storedSpan(layer, m_points.size());
        if (count < 2) continue;
        // A span of n points gives n - 1 quads. Neighbouring quads share the edge at their common
        // point, so the ribbon has no gaps.
        for (size_t j = 0; j + 1 < count; ++j) {
            const RibbonPoint& A = m_points[first + j];
            const RibbonPoint& B = m_points[first + j + 1];
            const Zelta::Vector3D pA = A.position + A.windOffset;
            const Zelta::Vector3D pB = B.position + B.windOffset;
            // Corner order is B's two sides, then A's two; the colour and uv arrays below have to
            // keep the same order.
            const Zelta::Vector3D corners[4] = {pB - B.side * B.halfWidths.x, pB + B.side * B.halfWidths.y,
                                                pA - A.side * A.halfWidths.x, pA + A.side * A.halfWidths.y};
            Zelta::Vector4D positions[4];
            for (int i = 0; i < 4; ++i)
                positions[i] = Zelta::Vector4D(corners[i].x, corners[i].y, corners[i].z, 1.0f) * ribbon;
            const uint32_t colours[4] = {B.colour, B.colour, A.colour, A.colour};
            const float uvs[4][2] = {{0.0f, B.uv.y}, {1.0f, B.uv.y}, {0.0f, A.uv.y}, {1.0f, A.uv.y}};
            m_sprite->AddQuad(positions, colours, uvs);
        }
    }
    m_sprite->UploadVertices();
    return 0;
}

int SQSmoke::draw()
{
    // Checks the fade again because prepareDraw returns early on a faded smoke without clearing
    // the batch, which may still hold earlier quads.
    if (m_fade.now > 0.0f && !getErase() && m_sprite) {
        const Zelta::Vector2D offset(0.0f, 0.0f);
        const float factor = 1.0f;
        m_sprite->Draw(&offset, nullptr, &factor);
    }
    return 0;
}

}  // namespace Ostrel::Squirrel
