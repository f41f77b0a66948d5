/*
 * Cuts a rectangle into cells, groups them into pieces and computes where each piece is at a given
 * time. build comes first: it fills cells and pieceRoots and drops old stages. pushSplitAction
 * adds a stage with one motion per piece, and step finds the stage for a time and writes offset
 * and rotation into the cells. cellCorners, cellMatrix and cornerColor turn a cell into a quad.
 * Random values come from seeded generators in a fixed order, so adding or moving a draw changes
 * the result for the same seed.
 */
#include "sprite/SplitFaces.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "sprite/SpriteGeometry.h"

namespace Ostrel {

using Zelta::CRandom;
using Zelta::Vector2D;
using Zelta::Vector3D;

namespace {

// No cell is narrower or lower than this many pixels on average.
constexpr int kMinCellPixels = 15;
// Random cuts keep this many pixels on each side of a cut.
constexpr int kMinCutPixels = 5;

// Hands the remainder out one pixel at a time from the front, so the sizes add up to total: 10
// pixels in 3 give 4, 3, 3.
std::vector<int> regularSizes(int total, int count)
{
    std::vector<int> sizes(static_cast<size_t>(count), total / count);
    for (int i = 0; i < total % count; ++i) ++sizes[static_cast<size_t>(i)];
    return sizes;
}

// Cuts the widest piece count - 1 times; firstCutMin is where a cut may
// start (columns and rows differ there). Slivers below the minimum at the
// end of the sorted list join their neighbour, then the order is shuffled.
std::vector<int> randomSizes(int total, int count, int firstCutMin, CRandom& rng)
{
    std::vector<int> sizes{total};
    for (int n = 1; n < count; ++n) {
        const int cut = rng.GetInt(firstCutMin, sizes[0] - kMinCutPixels);
        sizes.push_back(sizes[0] - cut);
        sizes[0] = cut;
        std::sort(sizes.begin(), sizes.end(), std::greater<int>());
    }
    const auto dropZeros = [&sizes] { sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end()); };
    dropZeros();
    // Runs from the smallest size upwards and stops at the first that is large enough: {40, 12, 3,
    // 2} becomes {40, 12, 5}. Entry 0 is never folded away, so at least one size remains and the
    // sum is unchanged, but the list can end up shorter than count.
    for (size_t i = sizes.size(); i-- > 1 && sizes[i] < kMinCutPixels;) {
        sizes[i - 1] += sizes[i];
        sizes[i] = 0;
    }
    dropZeros();
    shuffleWith(rng, sizes);
    return sizes;
}

Vector3D cross(const Vector3D& a, const Vector3D& b)
{
    return Vector3D(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float dot(const Vector3D& a, const Vector3D& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The falloff g of a field at p, and the scaled offset from its centre.
float falloff(const CSplitFaces::MotionField& field, const Vector3D& p, int w, int h, Vector3D& rel)
{
    // Offsets are scaled so that 1 is half the sprite's size, per axis with aspect set and by the
    // shorter side otherwise. On a 200 x 100 sprite centred on the field, the point (100, 0)
    // becomes (1, 0) with aspect and (2, 0) without.
    rel = p - field.center;
    if (field.aspect) {
        rel.x /= static_cast<float>(w);
        rel.y /= static_cast<float>(h);
    } else {
        rel *= 1.0f / static_cast<float>(std::min(w, h));
    }
    rel *= 2.0f;
    // For a dir in the picture plane this is the direction across it, so front weighs the distance
    // along dir and side the distance across.
    const Vector3D sideAxis = cross(field.dir, Vector3D(0, 0, 1));
    const float f = std::fabs(dot(field.dir, rel));
    const float s = std::fabs(dot(sideAxis, rel));
    // 1 at the centre, sinking with distance for positive weights: front 1, f 1 and s 0 give e^-1,
    // about 0.37. inv turns it over, so the centre gets 0.
    const float g = std::exp(-(s * s * field.side + f * f * field.front));
    return field.inv ? 1.0f - g : g;
}

float distance(const CSplitFaces::MotionField& field, float g, CRandom& rng)
{
    float value = g * (field.distMax - field.distMin) + field.distMin;
    if (field.distRandMin < field.distRandMax) value += rng.GetFloat(field.distRandMin, field.distRandMax);
    return value;
}

}  // namespace

int CSplitFaces::build(int rows_, int columns_, float mergeRatio, int seed, int regular, int w, int h,
                       const float* texel, const int sourceOrigin[2])
{
    // Emptied before the early return, so a grid of one cell leaves no pieces and the sprite draws
    // as a single quad. Stages go too, as their motions are indexed by the old pieces.
    pieceCount = 0;
    cells.clear();
    stages.clear();
    pieceRoots.clear();
    // A grid of no rows or no columns is no cut along that axis.
    rows = std::clamp(rows_, 1, kMostCuts);
    columns = std::clamp(columns_, 1, kMostCuts);
    sourceWidth = w;
    sourceHeight = h;
    if ((rows <= 1 && columns <= 1) || w <= 0 || h <= 0) return 0;
    // 100 pixels in 10 columns would be 10 each, so the source is cut into 100 / 15 = 6. One
    // narrower than 15 keeps a single column.
    if (w / columns < kMinCellPixels) columns = std::max(w / kMinCellPixels, 1);
    if (h / rows < kMinCellPixels) rows = std::max(h / kMinCellPixels, 1);

    CRandom rng(seed);
    std::vector<int> widths, heights;
    std::vector<Vector2D> offsets;
    if (regular) {
        widths = regularSizes(w, columns);
        heights = regularSizes(h, rows);
        offsets.assign(static_cast<size_t>(columns + 1) * static_cast<size_t>(rows + 1), Vector2D());
    } else {
        widths = randomSizes(w, columns, kMinCutPixels, rng);
        heights = randomSizes(h, rows, 1, rng);
        // randomSizes may return fewer sizes than asked; the vertex grid and the cells must be
        // sized by the real counts.
        columns = static_cast<int>(widths.size());
        rows = static_cast<int>(heights.size());
        offsets.assign(static_cast<size_t>(columns + 1) * static_cast<size_t>(rows + 1), Vector2D());
        for (int j = 0; j <= rows; ++j) {
            for (int i = 0; i <= columns; ++i) {
                Vector2D& o = offsets[static_cast<size_t>(i + j * (columns + 1))];
                // Vertices on the outline do not leave it, so the picture keeps its edges. An
                // inner vertex moves by up to 0.4 of the cell on either side: between widths 20
                // and 50, from -8 to 20 pixels. Two neighbours use at most 0.8 of the cell between
                // them and cannot swap places.
                if (i > 0 && i < columns)
                    o.x = static_cast<float>(rng.GetInt(static_cast<int>(widths[i - 1] * -0.4f),
                                                        static_cast<int>(widths[i] * 0.4f)));
                if (j > 0 && j < rows)
                    o.y = static_cast<float>(rng.GetInt(static_cast<int>(heights[j - 1] * -0.4f),
                                                        static_cast<int>(heights[j] * 0.4f)));
            }
        }
    }

    cells.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    float y = 0.0f;
    for (int r = 0; r < rows; ++r) {
        float x = 0.0f;
        const float height = static_cast<float>(heights[static_cast<size_t>(r)]);
        for (int c = 0; c < columns; ++c) {
            const float width = static_cast<float>(widths[static_cast<size_t>(c)]);
            SplitFace& cell = cells[static_cast<size_t>(c + r * columns)];
            cell.x = x;
            cell.y = y;
            cell.width = width;
            cell.height = height;
            cell.centre = Vector3D(x + width / 2 - w / 2.0f, y + height / 2 - h / 2.0f, 0.0f);
            // Corners go top-left, top-right, bottom-left, bottom-right. Adjacent cells look up
            // the same vertices, which is why their jittered edges meet without a gap.
            const int vertex[4] = {c + r * (columns + 1), c + 1 + r * (columns + 1), c + (r + 1) * (columns + 1),
                                   c + 1 + (r + 1) * (columns + 1)};
            const Vector2D rect[4] = {Vector2D(x, y), Vector2D(x + width, y), Vector2D(x, y + height),
                                      Vector2D(x + width, y + height)};
            for (int k = 0; k < 4; ++k) {
                cell.cornerOffsets[k] = offsets[static_cast<size_t>(vertex[k])];
                cell.corners[k] = Vector2D(rect[k].x + cell.cornerOffsets[k].x, rect[k].y + cell.cornerOffsets[k].y);
                if (texel)
                    cell.uv[k] = Vector2D((static_cast<float>(sourceOrigin[0]) + cell.corners[k].x) * texel[0],
                                          (static_cast<float>(sourceOrigin[1]) + cell.corners[k].y) * texel[1]);
            }
            x += width;
        }
        y += height;
    }

    // Merge: a share of the cells start pieces; the others join a marked
    // neighbour (left, right, up, down) until every cell belongs somewhere.
    // A ratio that is no number merges nothing, as 0.
    const size_t cellCount = cells.size();
    const float merged = std::isnan(mergeRatio) ? 0.0f : std::clamp(mergeRatio, 0.0f, 1.0f);
    // 12 cells at a ratio of 0.25 give 9 pieces. At 1 the result is 0 and cell 0 becomes the only
    // start; without a marked cell the loop below would not end.
    const size_t rootsWanted = static_cast<size_t>(static_cast<float>(cellCount) * (1.0f - merged));
    std::vector<int> order(cellCount);
    for (size_t i = 0; i < cellCount; ++i) order[i] = static_cast<int>(i);
    shuffleWith(rng, order);
    std::vector<char> marked(cellCount, 0);
    for (size_t i = 0; i < rootsWanted && i < cellCount; ++i) marked[static_cast<size_t>(order[i])] = 1;
    if (rootsWanted == 0) marked[0] = 1;
    size_t markedCount = std::count(marked.begin(), marked.end(), 1);
    // In each pass an unmarked cell joins a neighbour that is already marked, even one marked
    // earlier in the same pass. The grid is connected, so every pass gains at least one cell, and
    // since cells join only marked ones, root links cannot form a ring.
    while (markedCount < cellCount) {
        for (int i = 0; i < static_cast<int>(cellCount); ++i) {
            if (marked[static_cast<size_t>(i)]) continue;
            const int c = i % columns, r = i / columns;
            int neighbours[4];
            int count = 0;
            const auto consider = [&](bool inside, int n) {
                if (inside && marked[static_cast<size_t>(n)]) neighbours[count++] = n;
            };
            consider(c > 0, i - 1);
            consider(c < columns - 1, i + 1);
            consider(r > 0, i - columns);
            consider(r < rows - 1, i + columns);
            if (count == 0) continue;
            cells[static_cast<size_t>(i)].root = neighbours[count == 1 ? 0 : rng.GetInt(0, count - 1)];
            marked[static_cast<size_t>(i)] = 1;
            ++markedCount;
        }
    }

    for (size_t i = 0; i < cellCount; ++i) {
        if (cells[i].root != -1) continue;
        cells[i].pieceIndex = static_cast<int32_t>(pieceRoots.size());
        pieceRoots.push_back(static_cast<int32_t>(i));
    }
    pieceCount = static_cast<int>(pieceRoots.size());
    for (SplitFace& cell : cells) {
        if (cell.root == -1) continue;
        // The link may point at a cell that has itself joined another. Storing the start cell
        // directly shortens the walk for cells that link through this one.
        int32_t first = cell.root;
        while (cells[static_cast<size_t>(first)].root != -1) first = cells[static_cast<size_t>(first)].root;
        SplitFace& root = cells[static_cast<size_t>(first)];
        cell.root = first;
        cell.pieceIndex = root.pieceIndex;
        root.cellsInPiece += 1;
        root.pivot.x += cell.centre.x;
        root.pivot.y += cell.centre.y;
    }
    for (int32_t first : pieceRoots) {
        SplitFace& root = cells[static_cast<size_t>(first)];
        // The pivot is the mean of the cell centres; cellsInPiece started at 1 to count the start
        // cell, whose centre is added here. Centres at x -40 and -20 give -30.
        root.pivot = Vector2D((root.pivot.x + root.centre.x) / static_cast<float>(root.cellsInPiece),
                              (root.pivot.y + root.centre.y) / static_cast<float>(root.cellsInPiece));
    }
    for (SplitFace& cell : cells) {
        if (cell.root == -1) continue;
        const SplitFace& root = cells[static_cast<size_t>(cell.root)];
        cell.pivot = root.pivot;
        cell.cellsInPiece = root.cellsInPiece;
    }
    return 0;
}

float CSplitFaces::evaluateScalar(const MotionField& field, const Vector3D& p, int w, int h, CRandom& rng)
{
    Vector3D rel;
    float value = distance(field, falloff(field, p, w, h, rel), rng);
    if (field.randMin.x < field.randMax.x) value += rng.GetFloat(field.randMin.x, field.randMax.x);
    return value * field.mask.x;
}

Vector3D CSplitFaces::evaluateVector(const MotionField& field, const Vector3D& p, int w, int h, CRandom& rng)
{
    Vector3D rel;
    const float g = falloff(field, p, w, h, rel);
    const float length = std::sqrt(dot(rel, rel));
    // n points away from the field's centre, and the test avoids dividing by zero there. z is the
    // height of a unit dome over the point: rel (0.6, 0, 0) gives (1, 0, 0.8), the centre gives
    // (0, 0, 1), and from distance 1 on z is 0.
    Vector3D n = length > 0.0f ? rel / length : Vector3D();
    n.z = std::sqrt(std::max(1.0f - dot(rel, rel), 0.0f));
    float value[3];
    const float direction[3] = {n.x, n.y, n.z};
    for (int a = 0; a < 3; ++a) value[a] = distance(field, g, rng) * direction[a];
    const float randMin[3] = {field.randMin.x, field.randMin.y, field.randMin.z};
    const float randMax[3] = {field.randMax.x, field.randMax.y, field.randMax.z};
    for (int a = 0; a < 3; ++a) {
        // Equal limits act as a constant added without a draw; limits in reverse order add
        // nothing.
        if (randMin[a] < randMax[a]) value[a] += rng.GetFloat(randMin[a], randMax[a]);
        else if (randMin[a] == randMax[a]) value[a] += randMin[a];
    }
    return Vector3D(value[0] * field.mask.x, value[1] * field.mask.y, value[2] * field.mask.z);
}

void CSplitFaces::motionAt(const Vector3D& x0, const Vector3D& v, const Vector3D& a, float k, float t, Vector3D& x,
                           Vector3D& velocity)
{
    if (k > 0.0f) {
        const float decay = std::exp(-k * t);
        const Vector3D terminal = a * k;
        x = x0 + terminal * t + (v - terminal) * ((1.0f - decay) / k);
        velocity = terminal + (v - terminal) * decay;
    } else {
        // Without drag this is constant acceleration, in its own branch because the other divides
        // by k: x0 0, v 10, a 4, t 2 gives 20 + 8 = 28.
        x = x0 + v * t + a * (0.5f * t * t);
        velocity = v + a * t;
    }
}

void CSplitFaces::pushSplitAction(const SplitActionDesc& desc)
{
    if (pieceCount == 0) return;
    const bool hadStage = !stages.empty();
    SplitStage stage;
    stage.duration = desc.duration;
    stage.motions.resize(static_cast<size_t>(pieceCount));
    CRandom rng(desc.seed);
    for (int k = 0; k < pieceCount; ++k) {
        FaceMotion& m = stage.motions[static_cast<size_t>(k)];
        // Starting from the previous stage's motion lets a block that the action does not enable
        // carry on, such as its acceleration or its delay.
        if (hadStage) m = stages.back().motions[static_cast<size_t>(k)];
        m.drag = desc.drag;
        m.angularDrag = desc.angularDrag;
        const Vector2D& pivot = cells[static_cast<size_t>(pieceRoots[static_cast<size_t>(k)])].pivot;
        const Vector3D p(pivot.x, pivot.y, 0.0f);
        const auto field = [&](const MotionField& f, Vector3D& out) {
            if (f.enabled) out = evaluateVector(f, p, sourceWidth, sourceHeight, rng);
        };
        field(desc.velocity, m.velocity);
        field(desc.acceleration, m.acceleration);
        field(desc.angularVelocity, m.angularVelocity);
        field(desc.angularAcceleration, m.angularAcceleration);
        if (desc.delay.enabled) m.delay = evaluateScalar(desc.delay, p, sourceWidth, sourceHeight, rng);
        // The continuation below relies on this limit: as s.delay does not exceed a previous
        // duration of 0 or more, t does not go negative.
        m.delay = std::clamp(m.delay, 0.0f, std::max(stage.duration, 0.0f));
    }
    if (hadStage) {
        const SplitStage& previous = stages.back();
        for (int k = 0; k < pieceCount; ++k) {
            FaceMotion& r = stage.motions[static_cast<size_t>(k)];
            const FaceMotion& s = previous.motions[static_cast<size_t>(k)];
            if (r.delay >= stage.duration) {
                r.velocity = s.velocity;
                r.acceleration = s.acceleration;
                r.angularVelocity = s.angularVelocity;
                r.angularAcceleration = s.angularAcceleration;
            }
            // The stage continues from where the previous one leaves the piece.
            const float t = r.delay + previous.duration - s.delay;
            // t is the time on the previous motion's own clock when this one takes over: a
            // previous stage of 2 s with delay 0.5 and a new delay of 0.3 give 0.3 + 2 - 0.5 = 1.8
            // s.
            Vector3D velocity, angularVelocity;
            motionAt(s.position, s.velocity, s.acceleration, s.drag, t, r.position, velocity);
            motionAt(s.rotation, s.angularVelocity, s.angularAcceleration, s.angularDrag, t, r.rotation,
                     angularVelocity);
            // A velocity the action does not set goes on at the speed reached by then, so the
            // flight has no jerk.
            if (!desc.velocity.enabled) r.velocity = velocity;
            if (!desc.angularVelocity.enabled) r.angularVelocity = angularVelocity;
        }
    } else {
        for (FaceMotion& m : stage.motions) {
            // A first-stage piece whose delay fills the stage has no earlier motion to follow, so
            // it is made to stand still.
            if (m.delay < stage.duration) continue;
            m.velocity = m.acceleration = m.angularVelocity = m.angularAcceleration = Vector3D();
        }
    }
    stages.push_back(std::move(stage));
}

float CSplitFaces::totalMilliseconds() const
{
    float total = 0.0f;
    for (const SplitStage& stage : stages) total += stage.duration;
    return total * 1000.0f;
}

void CSplitFaces::step(float milliseconds)
{
    if (cells.empty() || stages.empty()) return;
    float t = milliseconds * 0.001f;
    size_t i = 0;
    while (i < stages.size() && stages[i].duration < t) t -= stages[i++].duration;
    // Past the last stage the time goes on counting in that stage, so pieces keep flying. With
    // stages of 1 s and 2 s, 3500 ms leaves 0.5 after both and becomes 2.5 s in the second.
    if (i == stages.size()) {
        i = stages.size() - 1;
        t += stages[i].duration;
    }
    for (SplitFace& cell : cells) {
        if (cell.pieceIndex < 0) continue;
        const size_t piece = static_cast<size_t>(cell.pieceIndex);
        const FaceMotion* m = &stages[i].motions[piece];
        float d = t - m->delay;
        // Until its delay is over a piece follows the previous stage's motion, timed past that
        // stage's end. In the first stage d is held at 0 instead and the piece waits at its start.
        if (d < 0.0f && i > 0) {
            m = &stages[i - 1].motions[piece];
            d = stages[i - 1].duration + t - m->delay;
        }
        d = std::max(d, 0.0f);
        Vector3D unused;
        motionAt(m->position, m->velocity, m->acceleration, m->drag, d, cell.translation, unused);
        motionAt(m->rotation, m->angularVelocity, m->angularAcceleration, m->angularDrag, d, cell.rotation, unused);
    }
}

void CSplitFaces::cellCorners(const SplitFace& cell, const Vector2D& size, const Vector3D& s, Zelta::Vector4D out[4])
{
    const float halfW = size.x / 2, halfH = size.y / 2;
    const float left = cell.x - halfW, right = cell.x + cell.width - halfW;
    const float top = halfH - cell.y, bottom = halfH - cell.y - cell.height;
    const Vector2D corners[4] = {Vector2D(left, top), Vector2D(right, top), Vector2D(left, bottom),
                                 Vector2D(right, bottom)};
    for (int i = 0; i < 4; ++i) {
        // Offsets are y down like the source; the local quad is y up.
        out[i] = Zelta::Vector4D((corners[i].x + cell.cornerOffsets[i].x) * s.x,
                                 (corners[i].y - cell.cornerOffsets[i].y) * s.y, 0.0f, 1.0f);
    }
}

Zelta::Matrix4x4 CSplitFaces::cellMatrix(const SplitFace& cell, const Vector3D& s, const Zelta::Matrix4x4& k)
{
    // The leftmost matrix acts first: the pivot moves to the origin, the rotation turns the piece
    // about it, and the additions to row 3 move it back. Signs of y flip since pivots count down.
    // The piece offset is added after k, so moved corners do not reshape it.
    Zelta::Matrix4x4 m = Zelta::Matrix4x4::GetTranslation(-cell.pivot.x * s.x, cell.pivot.y * s.y, 0.0f);
    m = m * Zelta::Matrix4x4::GetRotationZXY(-cell.rotation.x, -cell.rotation.y, -cell.rotation.z);
    m.m[3][0] += cell.pivot.x * s.x;
    m.m[3][1] += -cell.pivot.y * s.y;
    m = m * k;
    m.m[3][0] += cell.translation.x * s.x;
    m.m[3][1] += -cell.translation.y * s.y;
    m.m[3][2] += cell.translation.z;
    return m;
}

uint32_t CSplitFaces::cornerColor(const Vector3D colors[4], const Vector2D& pixel, const Vector2D& size)
{
    // A side of 0 would divide by zero, so its fraction is 0. The colour is blended down both
    // edges, then across: red 0 on the left and 1 on the right give 0.5 halfway.
    const float fy = size.y > 0.0f ? pixel.y / size.y : 0.0f;
    const float fx = size.x > 0.0f ? pixel.x / size.x : 0.0f;
    const Vector3D left = colors[0] + (colors[2] - colors[0]) * fy;
    const Vector3D right = colors[1] + (colors[3] - colors[1]) * fy;
    const Vector3D c = left + (right - left) * fx;
    return static_cast<uint32_t>(colorByte(c.x)) | static_cast<uint32_t>(colorByte(c.y)) << 8 |
           static_cast<uint32_t>(colorByte(c.z)) << 16 | 0xFF000000u;
}

}  // namespace Ostrel
