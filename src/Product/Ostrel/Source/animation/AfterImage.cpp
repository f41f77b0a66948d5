#include "animation/AfterImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Ostrel {

namespace {

// Frames at 60 per second spanning ms milliseconds, truncated; the product is
// taken in single precision. The span is a count times an interval of up to
// 2^31 - 1 ms: it is taken in 64 bits, where it cannot wrap to a few frames.
uint32_t framesSpanning(uint64_t ms)
{
    const float frames = static_cast<float>(ms) * 0.06f;
    return frames >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(frames);
}

bool sameFrame(const CAfterImage::Frame& a, const CAfterImage::Frame& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(SDrawQuad)) == 0);
}

} // namespace

uint32_t CAfterImage::frameDistance(uint32_t i) const
{
    return framesSpanning(static_cast<uint64_t>(count - i) * interval);
}

void CAfterImage::beginFrame(unsigned quadCount)
{
    if (count == 0) {
        frames.clear();
        frames.emplace_back().reserve(quadCount);
        return;
    }
    frames.emplace_back().reserve(quadCount);
    // Mode 0 keeps one frame more: its oldest afterimage may fall back on
    // the oldest frame held. A full history gives up its oldest frame for the
    // new one; after the trail shrinks (count, interval or mode) it gives up
    // one more per rendered frame until it fits, rather than all at once.
    // However far back the trail reaches, the history holds no more than
    // kMostHeldFrames frames and kMostHeldQuads quads: afterimages further
    // back fall on the oldest frame held. A trail whose nearest afterimage
    // lies beyond that much history can draw none from it: it keeps only
    // the current frame.
    const uint32_t limit =
        frameDistance(count - 1) >= kMostHeldFrames
            ? 1
            : std::min(framesSpanning(static_cast<uint64_t>(count + (mode == 0 ? 1 : 0)) * interval), kMostHeldFrames);
    size_t quads = quadCount;
    for (const Frame& frame : frames) quads += frame.size();
    for (int drop = 0; drop < 2 && frames.size() > 1 && (limit < frames.size() || quads > kMostHeldQuads); ++drop) {
        quads -= std::min(quads, frames.front().size());
        frames.pop_front();
    }
}

int CAfterImage::pushSnapshot(const SDrawQuad& quad)
{
    if (!frames.empty()) frames.back().push_back(quad);
    return 0;
}

int CAfterImage::pushMatrixColorUV(const Zelta::Format_Matrix4x4& transform, std::span<const uint32_t, 4> colors,
                                   std::span<const float, 8> uv)
{
    SDrawQuad quad{};
    quad.transform = transform;
    std::copy(colors.begin(), colors.end(), quad.colors);
    for (int i = 0; i < 4; ++i) {
        quad.uv[i].x = uv[2 * i];
        quad.uv[i].y = uv[2 * i + 1];
    }
    return pushSnapshot(quad);
}

int CAfterImage::pushMatrixColor(const Zelta::Format_Matrix4x4& transform, std::span<const uint32_t, 4> colors)
{
    const float noUV[8] = {};
    return pushMatrixColorUV(transform, colors, noUV);
}

void CAfterImage::buildDrawList()
{
    drawList.clear();
    if (count == 0) {
        drawList.push_back(0);
        return;
    }
    if (frames.empty()) return; // nothing begun yet, nothing to draw
    const uint32_t F = static_cast<uint32_t>(frames.size());
    const uint32_t newest = F - 1;
    std::vector<bool> drop;
    if (mode == 1) {
        // Afterimages beyond the history fall back on the oldest frame; any
        // equal to the current frame would only draw it again.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = frameDistance(i);
            drawList.push_back(k >= F ? 0 : F - k - 1);
        }
        for (uint32_t index : drawList) drop.push_back(sameFrame(frames[index], frames[newest]));
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = frameDistance(i);
            if (k < F) drawList.push_back(F - k - 1);
        }
        if (!drawList.empty() && drawList.size() < count && drawList.front() != 0)
            drawList.insert(drawList.begin(), 0);
        // Of a run of identical frames only the last is drawn.
        drop.assign(drawList.size(), false);
        for (size_t j = 0; j + 1 < drawList.size(); ++j)
            drop[j] = sameFrame(frames[drawList[j]], frames[drawList[j + 1]]);
    }
    size_t kept = 0;
    for (size_t j = 0; j < drawList.size(); ++j)
        if (!drop[j]) drawList[kept++] = drawList[j];
    drawList.resize(kept);
    if (newestLast) {
        drawList.push_back(newest);
    } else {
        std::reverse(drawList.begin(), drawList.end());
        drawList.insert(drawList.begin(), newest);
    }
}

int serializeWordVector(CFile& stream, const std::vector<uint32_t>& words)
{
    const uint32_t n = static_cast<uint32_t>(words.size());
    if (!stream.write32(&n)) return 0;
    for (const uint32_t& w : words)
        if (!stream.write32(&w)) return 0;
    return 1;
}

int deserializeWordVector(CFile& stream, std::vector<uint32_t>& words, uint32_t maxCount)
{
    uint32_t n = 0;
    if (!stream.read32(&n) || n > maxCount || n > stream.remaining() / 4) return 0;
    words.resize(n);
    for (uint32_t& w : words)
        if (!stream.read32(&w)) return 0;
    return 1;
}

namespace {

// Bytes a stored frame and a stored quad take at least: a tagged count, and
// a tagged 112-byte record.
constexpr uint32_t kFrameBytes = 8;
constexpr uint32_t kQuadBytes = 4 + sizeof(SDrawQuad);

} // namespace

int CAfterImage::serialize(CFile& stream)
{
    SaveBlockWriter block(stream);
    const uint32_t frameCount = static_cast<uint32_t>(frames.size());
    bool ok = block.writeTagged(&count, 4) && block.writeTagged(&interval, 4) && block.writeTagged(&alpha, 4) &&
              block.writeTagged(&newestLast, 4) && block.writeTagged(&fade, 4) && block.writeTagged(&frameCount, 4);
    for (const Frame& frame : frames) {
        const uint32_t quads = static_cast<uint32_t>(frame.size());
        ok = ok && block.writeTagged(&quads, 4);
        for (const SDrawQuad& quad : frame) ok = ok && block.writeTagged(&quad, sizeof quad);
    }
    ok = ok && block.writeTag() && serializeWordVector(stream, drawList);
    block.finish();
    return ok ? 1 : 0;
}

int CAfterImage::deserialize(CFile& stream)
{
    SaveBlockReader block(stream);
    CAfterImage read;
    uint32_t frameCount = 0;
    bool ok = block.ok() && block.readTagged(&read.count, 4) && block.readTagged(&read.interval, 4) &&
              block.readTagged(&read.alpha, 4) && block.readTagged(&read.newestLast, 4) &&
              block.readTagged(&read.fade, 4) && block.readTag() && block.readCount(frameCount, kFrameBytes) &&
              heldSettings(read.count, read.interval);
    for (uint32_t f = 0; ok && f < frameCount; ++f) {
        uint32_t quads = 0;
        ok = block.readTag() && block.readCount(quads, kQuadBytes);
        Frame& frame = read.frames.emplace_back();
        if (ok) frame.resize(quads);
        for (uint32_t q = 0; ok && q < quads; ++q) ok = block.readTagged(&frame[q], sizeof(SDrawQuad));
    }
    ok = ok && block.readTag() && block.require(deserializeWordVector(stream, read.drawList, block.left() / 4) == 1);
    ok = ok && std::all_of(read.drawList.begin(), read.drawList.end(), [&](uint32_t i) { return i < frameCount; });
    if (!block.finish() || !ok) return 0;
    restoreFrom(std::move(read));
    return 1;
}

void CAfterImage::restoreFrom(CAfterImage&& saved)
{
    count = saved.count;
    interval = saved.interval;
    alpha = saved.alpha;
    newestLast = saved.newestLast;
    fade = saved.fade;
    frames.swap(saved.frames);
    drawList.swap(saved.drawList);
}

} // namespace Ostrel
