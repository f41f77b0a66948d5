// The smoke's state block: the running count, the generator, the whole
// point store and every layer with its animated values. The smoke's own
// properties, sprite, mask, camera and surface are not part of it. A
// restore takes the whole block or nothing.

#include <algorithm>

#include "app/File.h"
#include "particle/SQSmoke.h"

namespace Ostrel::Squirrel {

namespace {

constexpr unsigned kPointRecordBytes = sizeof(SQSmoke::RibbonPoint);
static_assert(kPointRecordBytes == 68, "a point record is saved byte for byte");

// The saved order of a noise block and of a layer block; the writer and
// the reader walk the same lists.
template <class Visitor>
void visitNoise(SQSmoke::NoiseParameter& noise, Visitor& v)
{
    v.field(&noise.min, 4);
    v.field(&noise.max, 4);
    v.field(&noise.min_time, 4);
    v.field(&noise.max_time, 4);
    v.field(&noise.tempo, 4);
    v.action(noise.value);
}

template <class Visitor>
void visitLayer(SQSmoke::Layer& layer, Visitor& v)
{
    v.field(&layer.first, 4);
    v.field(&layer.count, 4);
    for (SQSmoke::NoiseParameter* noise : {&layer.width_noise, &layer.break_y_noise, &layer.amp_y_noise,
                                           &layer.width_phase_noise, &layer.phase_noise, &layer.wind_noise})
        v.noise(*noise);
    v.action(layer.pinch);
    for (CAction<float>* value : {&layer.width, &layer.wave_x, &layer.wave_y, &layer.break_y, &layer.spread_x,
                                  &layer.amp_y, &layer.speed_y, &layer.tickness})
        v.action(*value);
    v.action(layer.color);
    v.action(layer.length);
    v.field(&layer.alpha_tempo, 4);
    v.action(layer.phase_shift);
    v.action(layer.fade);
    v.action(layer.tail_length);
    v.field(&layer.tail_alpha_tempo, 4);
    v.action(layer.wind);
    v.field(&layer.base_uv, 4);
    v.field(&layer.phase, 4);
    v.field(&layer.scroll, 4);
}

// Writes everything it is given; the results inside a layer do not count.
struct BlockWriter {
    CFile& stream;
    SaveBlockWriter& block;

    // A short write is not lost: the stream remembers it, and the save file
    // it goes to is then never put in place of the old one.
    void field(void* data, unsigned n) { (void)block.writeTagged(data, n); }
    template <class T>
    void action(CAction<T>& value)
    {
        if (block.writeTag()) value.serialize(stream);
    }
    void noise(SQSmoke::NoiseParameter& noise)
    {
        SaveBlockWriter inner(stream);
        BlockWriter writer{stream, inner};
        visitNoise(noise, writer);
    }
};

// Stops at the first field whose tag is not where it should be or that is
// cut short, and at a noise or value block that fails.
struct BlockReader {
    CFile& stream;
    SaveBlockReader& block;
    bool ok;

    void field(void* data, unsigned n) { ok = ok && block.readTagged(data, n); }
    template <class T>
    void action(CAction<T>& value)
    {
        ok = ok && block.readTag() && block.require(value.deserialize(stream) == 1);
    }
    void noise(SQSmoke::NoiseParameter& noise)
    {
        if (!ok) return;
        SaveBlockReader inner(stream);
        BlockReader reader{stream, inner, inner.ok()};
        visitNoise(noise, reader);
        ok = block.require(inner.finish() && reader.ok);
    }
};

}  // namespace

void SQSmoke::writeLayer(CFile& stream, Layer& layer)
{
    SaveBlockWriter block(stream);
    BlockWriter writer{stream, block};
    visitLayer(layer, writer);
}

bool SQSmoke::readLayer(CFile& stream, Layer& layer, uint32_t storeSize)
{
    SaveBlockReader block(stream);
    BlockReader reader{stream, block, block.ok()};
    visitLayer(layer, reader);
    if (!block.finish() || !reader.ok) return false;
    // A layer may stand anywhere in its block: keep it inside the store so
    // drawing before the next update reads only stored points.
    const uint32_t first = static_cast<uint32_t>(layer.first);
    if (first >= storeSize) {
        layer.first = 0;
        layer.count = 0;
    } else {
        layer.count = std::min(layer.count, storeSize - first);
    }
    layer.rebuildCurves();
    return true;
}

int SQSmoke::serialize(const char* fileObjectName)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    if (!SQRenderingObject::serialize(fileObjectName)) return 0;

    SaveBlockWriter block(*stream);
    uint32_t pointCount = static_cast<uint32_t>(m_points.size());
    bool ok = block.writeTagged(&m_pointCount, 4) && block.writeTag() &&
              writeRandomState(*stream, m_random) == 1 && block.writeTagged(&pointCount, 4);
    if (ok) {
        for (RibbonPoint& point : m_points) {
            if (!block.writeTagged(&point, kPointRecordBytes)) {
                ok = false;
                break;
            }
        }
        uint32_t layerCount = static_cast<uint32_t>(m_layers.size());
        if (!block.writeTagged(&layerCount, 4)) ok = false;
        else
            for (Layer& layer : m_layers) writeLayer(*stream, layer);
    }
    block.finish();
    return ok ? 1 : 0;
}

int SQSmoke::deserialize(const char* fileObjectName)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    if (!SQRenderingObject::deserialize(fileObjectName)) return 0;

    // Read apart from the smoke, which takes it all only once the whole
    // block has been read.
    SaveBlockReader block(*stream);
    uint32_t runningCount = 0;
    uint32_t pointCount = 0;
    uint32_t layerCount = 0;
    Zelta::CRandom random = m_random;
    PointStore points;
    std::vector<Layer> layers;
    // A store larger than any smoke makes, or one the block cannot hold, is
    // refused before anything is allocated; so is a layer count.
    bool ok = block.ok() && block.readTagged(&runningCount, 4) && block.readTag() &&
              block.require(readRandomState(*stream, random) == 1) && block.readTag() &&
              block.readCount(pointCount, 4 + kPointRecordBytes) && block.require(pointCount <= kPointCapacity);
    if (ok) points.resize(pointCount);
    for (RibbonPoint& point : points) {
        if (!(ok = block.readTagged(&point, kPointRecordBytes))) break;
    }
    // Every layer block is at least its end word.
    ok = ok && block.readTag() && block.readCount(layerCount, 4) && block.require(layerCount <= kMaxLayers);
    if (ok) {
        layers = m_layers;
        layers.resize(layerCount);
    }
    for (Layer& layer : layers) {
        if (!(ok = block.require(readLayer(*stream, layer, pointCount)))) break;
    }
    if (!block.finish() || !ok) return 0;
    m_random = random;
    m_points.swap(points);
    m_pointCount = std::min(runningCount, pointCount);
    m_layers.swap(layers);
    return 1;
}

}  // namespace Ostrel::Squirrel
