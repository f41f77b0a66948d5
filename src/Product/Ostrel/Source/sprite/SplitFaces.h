#pragma once

// A sprite's split faces: the picture cut into a grid of cells (random or
// regular cuts with jittered inner corners), neighbouring cells merged into
// pieces, and stages of motion that fly the pieces apart. Piece positions are
// evaluated in closed form from the stage timer, so scrubbing is exact. The
// random sequences are part of what saved games and scripts replay.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Random.h"
#include "Zelta/Vector.h"

namespace Ostrel {

class CSplitFaces {
public:
    struct SplitFace {
        float x = 0, y = 0, width = 0, height = 0;  // source pixels from the source rectangle's top-left
        Zelta::Vector3D translation;                // piece offset, pixels, y down
        Zelta::Vector3D rotation;                   // piece rotation, degrees
        Zelta::Vector2D cornerOffsets[4];           // jitter: top-left, top-right, bottom-left, bottom-right
        Zelta::Vector2D pivot;                      // piece centre from the sprite centre, y down
        Zelta::Vector3D centre;                     // cell centre from the sprite centre, y down
        int32_t root = -1;                          // -1 for a piece's first cell
        int32_t cellsInPiece = 1;
        int32_t pieceIndex = -1;
        Zelta::Vector2D uv[4];
        Zelta::Vector2D corners[4];                 // source pixels, jitter included
    };

    struct FaceMotion {
        Zelta::Vector3D position, velocity, acceleration;
        Zelta::Vector3D rotation, angularVelocity, angularAcceleration;
        float delay = 0;  // seconds
        float drag = 0;
        float angularDrag = 0;
    };

    struct SplitStage {
        float duration = 0;  // seconds
        std::vector<FaceMotion> motions;  // one per piece
    };

    // A falloff field over the sprite; the delay uses the x components only.
    struct MotionField {
        int32_t enabled = 0;
        float front = 1, side = 1;
        float distMin = 0, distMax = 0;
        float distRandMin = 0, distRandMax = 0;
        Zelta::Vector3D randMin, randMax;
        Zelta::Vector3D mask{1, 1, 1};
        int32_t inv = 0;
        int32_t aspect = 0;
        Zelta::Vector3D center;
        Zelta::Vector3D dir{1, 0, 0};
    };

    struct SplitActionDesc {
        float duration = 0;  // seconds
        int32_t seed = 0;
        MotionField velocity, acceleration, angularVelocity, angularAcceleration;
        MotionField delay;
        float drag = 0;
        float angularDrag = 0;
    };

    // Cuts a source of w x h pixels (texel size for the texture coordinates,
    // null for a colour sprite, origin of the source rectangle in texels).
    // Rows or columns of 0 or less count as 1, more than kMostCuts as
    // kMostCuts. Returns 0.
    int build(int rows, int columns, float mergeRatio, int seed, int regular, int w, int h, const float* texel,
              const int sourceOrigin[2]);
    // Every cell is a quad drawn, moved and merged each frame, whatever the
    // source's size: a grid of more than this many columns or rows (one cell
    // per 15 pixels of a source 2^31 - 1 pixels a side) only costs time and
    // memory.
    static constexpr int kMostCuts = 256;
    // Appends a stage; nothing without pieces.
    void pushSplitAction(const SplitActionDesc& desc);
    void clearStages() { stages.clear(); }
    // Total duration of the stages, milliseconds.
    float totalMilliseconds() const;
    // Places every cell's piece at time t milliseconds into the stages.
    void step(float milliseconds);

    // Position and velocity at t seconds of a motion with drag k.
    static void motionAt(const Zelta::Vector3D& x0, const Zelta::Vector3D& v, const Zelta::Vector3D& a, float k,
                         float t, Zelta::Vector3D& x, Zelta::Vector3D& velocity);
    // A field's value at point p for a source of w x h.
    static float evaluateScalar(const MotionField& field, const Zelta::Vector3D& p, int w, int h, Zelta::CRandom& rng);
    static Zelta::Vector3D evaluateVector(const MotionField& field, const Zelta::Vector3D& p, int w, int h,
                                          Zelta::CRandom& rng);

    // Drawing one cell as its own quad, camera scale s, for a source of
    // `size` pixels (the sprite's size as it is, any int a side): its local
    // corners (jitter included, y up, centred on the sprite), its matrix
    // (piece rotation about the piece pivot, the corner homography k, then
    // the piece offset), and the colour at a source pixel interpolated from
    // the four corner colours (alpha byte 255).
    static void cellCorners(const SplitFace& cell, const Zelta::Vector2D& size, const Zelta::Vector3D& s,
                            Zelta::Vector4D out[4]);
    static Zelta::Matrix4x4 cellMatrix(const SplitFace& cell, const Zelta::Vector3D& s, const Zelta::Matrix4x4& k);
    static uint32_t cornerColor(const Zelta::Vector3D colors[4], const Zelta::Vector2D& pixel,
                                const Zelta::Vector2D& size);

    int rows = 1;
    int columns = 1;
    int pieceCount = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::vector<SplitFace> cells;
    std::vector<int32_t> pieceRoots;
    std::vector<SplitStage> stages;
};

// Shuffles with the generator as the cuts and merges need it: for k = 1 to
// n - 1, swap entries k and GetInt(0, k).
template <class T>
void shuffleWith(Zelta::CRandom& rng, std::vector<T>& list)
{
    for (size_t k = 1; k < list.size(); ++k) {
        const size_t j = static_cast<size_t>(rng.GetInt(0, static_cast<int>(k)));
        std::swap(list[k], list[j]);
    }
}

}  // namespace Ostrel
