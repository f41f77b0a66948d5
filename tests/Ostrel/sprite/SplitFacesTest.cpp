#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "sprite/SplitFaces.h"

namespace {

using Ostrel::CSplitFaces;
using Zelta::Vector2D;
using Zelta::Vector3D;

const int kOrigin[2] = {0, 0};

std::vector<float> columnWidths(const CSplitFaces& s)
{
    std::vector<float> widths;
    for (int c = 0; c < s.columns; ++c) widths.push_back(s.cells[static_cast<size_t>(c)].width);
    return widths;
}

TEST(SplitFaces, GridSizeFollowsTheRequestAndTheMinimumCell)
{
    struct Case {
        int rows, columns, w, h, wantRows, wantColumns;
    };
    const Case cases[] = {
        {10, 10, 100, 100, 6, 6},  // 100 / 10 < 15: 100 / 15 cells
        {1, 6, 100, 40, 1, 6},
        {0, 4, 100, 40, 1, 4},     // no rows counts as one row
        {3, -2, 100, 60, 3, 1},
        {1, 1, 100, 100, 1, 1},    // nothing to cut
        {0, 0, 100, 100, 1, 1},
        {4, 4, 0, 100, 4, 4},      // an empty sprite is never cut
        {4, 4, 10, 10, 1, 1},      // too small for two cells: one cell, the whole picture
        // At most kMostCuts a side, whatever the request and the source.
        {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, CSplitFaces::kMostCuts, CSplitFaces::kMostCuts},
        {1000, 3, 65535, 1000, 66, 3},
        {3, 5000, 65535, 100, 3, CSplitFaces::kMostCuts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " of " << c.w << "x" << c.h);
        // Random cuts may join slivers: no more cells than regular ones.
        for (const int regular : {1, 0}) {
            CSplitFaces split;
            split.build(c.rows, c.columns, 0.0f, 1, regular, c.w, c.h, nullptr, kOrigin);
            const bool cut = (c.rows > 1 || c.columns > 1) && c.w > 0 && c.h > 0;
            if (!regular) {
                EXPECT_LE(split.cells.size(), static_cast<size_t>(c.wantRows * c.wantColumns));
                continue;
            }
            EXPECT_EQ(split.cells.size(), cut ? static_cast<size_t>(c.wantRows * c.wantColumns) : 0u);
            if (cut) {
                EXPECT_EQ(split.rows, c.wantRows);
                EXPECT_EQ(split.columns, c.wantColumns);
            }
        }
    }
}

TEST(SplitFaces, RegularCutsShareTheRemainderAndHaveNoJitter)
{
    CSplitFaces split;
    const float texel[2] = {1.0f / 200, 1.0f / 100};
    const int origin[2] = {50, 20};
    split.build(2, 6, 0.0f, 3, 1, 100, 40, texel, origin);
    EXPECT_EQ(columnWidths(split), (std::vector<float>{17, 17, 17, 17, 16, 16}));
    for (const auto& cell : split.cells) {
        for (const Vector2D& o : cell.cornerOffsets) EXPECT_EQ(o.x * o.x + o.y * o.y, 0.0f);
    }
    // Second row, third column: x 34, y 20, 17 x 20; texture coordinates
    // measured from the source rectangle's origin.
    const auto& cell = split.cells[8];
    EXPECT_EQ(cell.x, 34);
    EXPECT_EQ(cell.y, 20);
    EXPECT_FLOAT_EQ(cell.uv[0].x, 84.0f / 200);
    EXPECT_FLOAT_EQ(cell.uv[3].y, 60.0f / 100);
    EXPECT_FLOAT_EQ(cell.centre.x, 34 + 8.5f - 50);
    EXPECT_FLOAT_EQ(cell.centre.y, 20 + 10 - 20);
}

TEST(SplitFaces, RandomCutsCoverTheSpriteAndKeepItsOutlineStraight)
{
    for (int seed : {1, 2, 77, 12345}) {
        SCOPED_TRACE(seed);
        CSplitFaces split;
        split.build(5, 8, 0.0f, seed, 0, 240, 160, nullptr, kOrigin);
        ASSERT_GT(split.cells.size(), 1u);
        const std::vector<float> widths = columnWidths(split);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0.0f), 240.0f);
        for (float width : widths) EXPECT_GE(width, 5.0f);
        float height = 0;
        for (int r = 0; r < split.rows; ++r) height += split.cells[static_cast<size_t>(r * split.columns)].height;
        EXPECT_EQ(height, 160.0f);
        for (int r = 0; r < split.rows; ++r) {
            for (int c = 0; c < split.columns; ++c) {
                const auto& cell = split.cells[static_cast<size_t>(c + r * split.columns)];
                // Outline vertices only slide along their edge.
                if (c == 0) {
                    EXPECT_EQ(cell.cornerOffsets[0].x, 0) << r << "," << c;
                }
                if (c == split.columns - 1) {
                    EXPECT_EQ(cell.cornerOffsets[1].x, 0);
                }
                if (r == 0) {
                    EXPECT_EQ(cell.cornerOffsets[0].y, 0);
                }
                if (r == split.rows - 1) {
                    EXPECT_EQ(cell.cornerOffsets[2].y, 0);
                }
                // Inner jitter stays within 40% of the neighbouring cells.
                EXPECT_LE(std::fabs(cell.cornerOffsets[3].x), 0.4f * 240);
                EXPECT_EQ(cell.corners[3].x, cell.x + cell.width + cell.cornerOffsets[3].x);
            }
        }
        // The same request cuts the same way; another seed does not.
        CSplitFaces again, other;
        again.build(5, 8, 0.0f, seed, 0, 240, 160, nullptr, kOrigin);
        other.build(5, 8, 0.0f, seed + 1, 0, 240, 160, nullptr, kOrigin);
        EXPECT_EQ(columnWidths(again), widths);
        EXPECT_EQ(again.cells.back().cornerOffsets[0].x, split.cells.back().cornerOffsets[0].x);
        bool differs = columnWidths(other) != widths;
        for (size_t i = 0; !differs && i < other.cells.size() && i < split.cells.size(); ++i)
            differs = other.cells[i].cornerOffsets[3].x != split.cells[i].cornerOffsets[3].x;
        EXPECT_TRUE(differs);
    }
}

TEST(SplitFaces, MergingMakesConnectedPiecesWithAveragedPivots)
{
    struct Case {
        float ratio;
        int pieces;
    };
    // Past 0..1 the ratio is its nearest end; one that is no number merges
    // nothing, as 0.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{0.0f, 24}, Case{0.5f, 12}, Case{0.9f, 2}, Case{1.0f, 1}, Case{3.0f, 1},
                          Case{kInfinity, 1}, Case{-kInfinity, 24}, Case{std::nanf(""), 24}}) {
        SCOPED_TRACE(c.ratio);
        CSplitFaces split;
        split.build(4, 6, c.ratio, 9, 1, 120, 80, nullptr, kOrigin);
        ASSERT_EQ(split.cells.size(), 24u);
        EXPECT_EQ(split.pieceCount, c.pieces);
        ASSERT_EQ(split.pieceRoots.size(), static_cast<size_t>(c.pieces));
        int cells = 0;
        for (int piece = 0; piece < split.pieceCount; ++piece) {
            const auto& root = split.cells[static_cast<size_t>(split.pieceRoots[static_cast<size_t>(piece)])];
            EXPECT_EQ(root.root, -1);
            EXPECT_EQ(root.pieceIndex, piece);
            Vector2D sum;
            int members = 0;
            for (const auto& cell : split.cells) {
                if (cell.pieceIndex != piece) continue;
                ++members;
                sum.x += cell.centre.x;
                sum.y += cell.centre.y;
                EXPECT_EQ(cell.cellsInPiece, root.cellsInPiece);
                EXPECT_FLOAT_EQ(cell.pivot.x, root.pivot.x);
                if (cell.root != -1) {
                    EXPECT_EQ(split.cells[static_cast<size_t>(cell.root)].root, -1);
                }
            }
            EXPECT_EQ(members, root.cellsInPiece);
            EXPECT_NEAR(root.pivot.x, sum.x / members, 1e-4);
            EXPECT_NEAR(root.pivot.y, sum.y / members, 1e-4);
            cells += members;
        }
        EXPECT_EQ(cells, 24);
    }
}

TEST(SplitFaces, PieceMotionIsTheClosedFormOfItsDrag)
{
    const Vector3D x0(1, 2, 3), v(10, -4, 0), a(0, 9.8f, 2);
    for (float k : {0.0f, -1.0f, 0.5f, 3.0f}) {
        SCOPED_TRACE(k);
        Vector3D x, vel;
        CSplitFaces::motionAt(x0, v, a, k, 0.0f, x, vel);
        EXPECT_FLOAT_EQ(x.x, x0.x);
        EXPECT_FLOAT_EQ(vel.x, v.x);
        // The velocity is the derivative of the position.
        for (float t : {0.1f, 1.0f, 2.5f}) {
            const float dt = 1e-3f;
            Vector3D before, after, unused;
            CSplitFaces::motionAt(x0, v, a, k, t - dt, before, unused);
            CSplitFaces::motionAt(x0, v, a, k, t + dt, after, unused);
            CSplitFaces::motionAt(x0, v, a, k, t, x, vel);
            EXPECT_NEAR((after.x - before.x) / (2 * dt), vel.x, 2e-2);
            EXPECT_NEAR((after.y - before.y) / (2 * dt), vel.y, 2e-2);
        }
    }
    // Without drag the acceleration is plain; with it the velocity settles at a × k.
    Vector3D x, vel;
    CSplitFaces::motionAt(x0, v, a, 0.0f, 2.0f, x, vel);
    EXPECT_FLOAT_EQ(x.y, 2 - 8 + 0.5f * 9.8f * 4);
    CSplitFaces::motionAt(x0, v, a, 2.0f, 50.0f, x, vel);
    EXPECT_NEAR(vel.y, 9.8f * 2, 1e-3);
}

TEST(SplitFaces, FieldsFallOffFromTheirCentre)
{
    CSplitFaces::MotionField field;
    field.enabled = 1;
    field.distMin = 0;
    field.distMax = 10;
    Zelta::CRandom rng(1);
    // At the centre the direction points straight out of the picture.
    const Vector3D atCentre = CSplitFaces::evaluateVector(field, Vector3D(), 100, 200, rng);
    EXPECT_NEAR(atCentre.x, 0, 1e-5);
    EXPECT_NEAR(atCentre.z, 10, 1e-5);
    // Half the smaller side along dir: rel = (1, 0, 0), front distance 1.
    struct Case {
        Vector3D p;
        int inv;
        float front, side;
        float want;
    };
    const float e1 = std::exp(-1.0f);
    const Case cases[] = {
        {{50, 0, 0}, 0, 1, 1, 10 * e1},
        {{50, 0, 0}, 1, 1, 1, 10 * (1 - e1)},
        {{50, 0, 0}, 0, 0, 1, 10},             // no front falloff
        {{0, 50, 0}, 0, 1, 2, 10 * std::exp(-2.0f)},  // beside dir: side falloff
    };
    for (const Case& c : cases) {
        field.inv = c.inv;
        field.front = c.front;
        field.side = c.side;
        EXPECT_NEAR(CSplitFaces::evaluateScalar(field, c.p, 100, 200, rng), c.want, 1e-4);
    }
    // Random ranges draw from the generator; equal bounds add the bound.
    field.inv = 0;
    field.front = field.side = 1;
    field.distMax = 0;
    field.randMin = Vector3D(1, 5, -2);
    field.randMax = Vector3D(2, 5, -3);
    field.mask = Vector3D(1, 2, 1);
    const Vector3D r = CSplitFaces::evaluateVector(field, Vector3D(10, 10, 0), 100, 100, rng);
    EXPECT_GE(r.x, 1);
    EXPECT_LE(r.x, 2);
    EXPECT_FLOAT_EQ(r.y, 10);
    EXPECT_FLOAT_EQ(r.z, 0);
}

CSplitFaces::SplitActionDesc pushAt(float duration, float vx, float delay)
{
    CSplitFaces::SplitActionDesc desc;
    desc.duration = duration;
    desc.seed = 4;
    desc.velocity.enabled = 1;
    desc.velocity.distMin = desc.velocity.distMax = 0;
    desc.velocity.randMin = desc.velocity.randMax = Vector3D(vx, 0, 0);
    desc.delay.enabled = 1;
    desc.delay.distMin = desc.delay.distMax = delay;
    return desc;
}

TEST(SplitFaces, StagesContinueWhereThePreviousLeftThePieces)
{
    CSplitFaces split;
    split.pushSplitAction(pushAt(1, 10, 0));
    EXPECT_TRUE(split.stages.empty()) << "no pieces, no stages";

    split.build(1, 2, 0.0f, 1, 1, 60, 30, nullptr, kOrigin);
    ASSERT_EQ(split.pieceCount, 2);
    split.pushSplitAction(pushAt(1, 10, 0));
    split.pushSplitAction(pushAt(2, -5, 0.5f));
    EXPECT_FLOAT_EQ(split.totalMilliseconds(), 3000);

    struct Case {
        float ms, x;
    };
    // 10 px/s for a second and on through the second stage's delay of half
    // a second, then -5 px/s from where that left the pieces; past the end
    // the last stage runs on.
    for (const Case& c : {Case{0, 0}, Case{500, 5}, Case{1000, 10}, Case{1250, 12.5f}, Case{1500, 15},
                          Case{2500, 10}, Case{3000, 7.5f}, Case{4000, 2.5f}}) {
        split.step(c.ms);
        EXPECT_NEAR(split.cells[0].translation.x, c.x, 1e-4) << c.ms;
        EXPECT_NEAR(split.cells[1].translation.x, c.x, 1e-4) << c.ms;
    }

    // A lone stage whose delay reaches its end leaves the pieces in place.
    CSplitFaces late;
    late.build(1, 2, 0.0f, 1, 1, 60, 30, nullptr, kOrigin);
    late.pushSplitAction(pushAt(1, 10, 5));
    late.step(900);
    EXPECT_EQ(late.stages[0].motions[0].delay, 1.0f);
    EXPECT_EQ(late.stages[0].motions[0].velocity.x, 0.0f);
    EXPECT_EQ(late.cells[0].translation.x, 0.0f);
}

}  // namespace

namespace {

Vector3D transformed(const Zelta::Vector4D& p, const Zelta::Matrix4x4& m)
{
    Zelta::Vector4D out;
    out.Transform(p, m);
    return Vector3D(out.x, out.y, out.z);
}

TEST(SplitFaces, CellsDrawWhereTheirPieceIs)
{
    CSplitFaces split;
    split.build(2, 2, 0.0f, 1, 1, 100, 50, nullptr, kOrigin);
    ASSERT_EQ(split.cells.size(), 4u);
    const Vector3D one(1, 1, 1);
    const Zelta::Matrix4x4 identity = Zelta::Matrix4x4::MatrixIdentity();

    // At rest the cells tile the sprite's local quad (y up, centred).
    Zelta::Vector4D c0[4], c3[4];
    CSplitFaces::cellCorners(split.cells[0], Vector2D(100, 50), one, c0);
    CSplitFaces::cellCorners(split.cells[3], Vector2D(100, 50), one, c3);
    EXPECT_EQ(c0[0].x, -50);
    EXPECT_EQ(c0[0].y, 25);
    EXPECT_EQ(c0[3].x, 0);
    EXPECT_EQ(c0[3].y, 0);
    EXPECT_EQ(c3[3].x, 50);
    EXPECT_EQ(c3[3].y, -25);

    // A camera scale scales the corners; jitter is y down like the source.
    auto jittered = split.cells[3];
    jittered.cornerOffsets[0] = Vector2D(3, 4);
    Zelta::Vector4D cj[4];
    CSplitFaces::cellCorners(jittered, Vector2D(100, 50), Vector3D(2, 2, 1), cj);
    EXPECT_EQ(cj[0].x, (0 + 3) * 2);
    EXPECT_EQ(cj[0].y, (0 - 4) * 2);

    // Half a turn about the piece pivot (its own centre, one cell a piece)
    // swaps opposite corners; an offset moves it in pixels, y down.
    auto turned = split.cells[0];
    turned.rotation = Vector3D(0, 0, 180);
    turned.translation = Vector3D(10, 5, 0);
    const Zelta::Matrix4x4 m = CSplitFaces::cellMatrix(turned, one, identity);
    const Vector3D a = transformed(c0[0], m);
    EXPECT_NEAR(a.x, c0[3].x + 10, 1e-3);
    EXPECT_NEAR(a.y, c0[3].y - 5, 1e-3);
}

TEST(SplitFaces, CellCornersTakeInterpolatedColours)
{
    const Vector3D colors[4] = {Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1), Vector3D(1, 1, 1)};
    struct Case {
        Vector2D pixel;
        uint32_t packed;
    };
    const Case cases[] = {
        {{0, 0}, 0xFF0000FF},
        {{100, 0}, 0xFF00FF00},
        {{0, 50}, 0xFFFF0000},
        {{100, 50}, 0xFFFFFFFF},
        {{50, 0}, 0xFF007F7F},
        {{50, 25}, 0xFF7F7F7F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSplitFaces::cornerColor(colors, c.pixel, Vector2D(100, 50)), c.packed)
            << c.pixel.x << "," << c.pixel.y;
}

}  // namespace
