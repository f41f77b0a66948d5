#pragma once

// The afterimage trail: a drawable keeps the quads it drew in each of its
// recent frames and draws some earlier frames again behind (or in front of)
// the current one. Every frame the owner calls beginFrame, pushes its quads,
// calls buildDrawList and draws every quad of every listed frame in order.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "animation/DrawQuad.h"
#include "app/File.h"

namespace Ostrel {

class CAfterImage {
public:
    using Frame = std::vector<SDrawQuad>;

    // Starts the current frame with room for quadCount quads, dropping the
    // oldest frame once more are held than the trail can reach.
    void beginFrame(unsigned quadCount);
    // Each appends one quad to the current frame and returns 0; without a
    // frame begun there is nowhere to put it and it is ignored.
    int pushMatrixColorUV(const Zelta::Format_Matrix4x4& transform, std::span<const uint32_t, 4> colors,
                          std::span<const float, 8> uv);
    int pushMatrixColor(const Zelta::Format_Matrix4x4& transform, std::span<const uint32_t, 4> colors);
    int pushSnapshot(const SDrawQuad& quad);
    // Fills drawList with the frames to draw, in drawing order.
    void buildDrawList();

    // The trail's save block: the settings, every frame with its quads and
    // the draw list (the mode is not stored). Every trail read back that
    // was written, a new one included. A restore that fails (a wrong tag, a
    // short read, counts the block cannot hold, settings no trail holds, a
    // list index past the frames, or a block not read whole) leaves the
    // trail as it was. 1 on success, else 0; reading always continues at the
    // block's end.
    int serialize(CFile& stream);
    int deserialize(CFile& stream);
    // Takes over what a save block holds from a trail that read one (the
    // mode stays), for owners that commit a restore only once the whole of
    // their own block has been read.
    void restoreFrom(CAfterImage&& saved);

    // Frames back of afterimage i (0 the oldest): (count - i) x interval ms
    // at 60 frames per second, truncated.
    uint32_t frameDistance(uint32_t i) const;

    // Every frame walks the whole trail, and the history it keeps grows with
    // count x interval: beyond this many afterimages a trail only costs
    // time. The owners' setters give no more, and a restore of more (or of
    // an interval below theirs) is damage.
    static constexpr uint32_t kMostAfterImages = 1024;
    // The history the trail keeps, whatever its count and interval ask: a
    // trail of afterimages minutes apart would keep every frame it draws
    // (the current frame is held beside them even past the quads). The
    // longest trail of the shortest interval fits: 1,024 afterimages 16 ms
    // apart reach 983 frames back.
    static constexpr uint32_t kMostHeldFrames = 1024;
    static constexpr size_t kMostHeldQuads = size_t{1} << 20;
    // The shortest interval the owners' setters give: about one frame.
    static constexpr uint32_t kShortestInterval = 16;
    // The count and interval a setter gives for what a script asked.
    static uint32_t usableCount(int32_t asked)
    {
        return asked <= 0 ? 0u : std::min(static_cast<uint32_t>(asked), kMostAfterImages);
    }
    static uint32_t usableInterval(int32_t asked)
    {
        return std::max(static_cast<uint32_t>(asked), kShortestInterval);
    }
    // Settings a trail can hold: those a setter gives, or the trail's own
    // before any setter ran (off, with interval 0).
    static bool heldSettings(uint32_t count, uint32_t interval)
    {
        return count <= kMostAfterImages && (interval >= kShortestInterval || (count == 0 && interval == 0));
    }

    uint32_t count = 0;       // afterimages; 0 switches the trail off
    uint32_t interval = 0;    // ms between two afterimages
    float alpha = 1.0f;       // opacity the owner gives afterimages
    uint32_t newestLast = 1;  // non-zero: oldest first, current last; zero: current first
    uint32_t fade = 0;        // non-zero: the owner fades afterimages along the list
    uint32_t mode = 0;        // 1: afterimages equal to the current frame are not drawn
    std::deque<Frame> frames; // oldest first
    std::vector<uint32_t> drawList;
};

// A u32 count followed by the 4-byte elements, each transferred separately;
// 0 as soon as one transfer is short, else 1. The reader refuses a count
// above maxCount (what the enclosing block can hold).
int serializeWordVector(CFile& stream, const std::vector<uint32_t>& words);
[[nodiscard]] int deserializeWordVector(CFile& stream, std::vector<uint32_t>& words, uint32_t maxCount = UINT32_MAX);

} // namespace Ostrel
