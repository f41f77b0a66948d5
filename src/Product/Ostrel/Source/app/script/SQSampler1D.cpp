/*
 * Reads a curve from a file into memory and answers lookups by binary search, without
 * interpolating between samples.
 */
#include "SQSampler1D.h"

#include <algorithm>
#include <cstring>

#include "SqPlus.h"
#include "app/File.h"
#include "app/Task.h"

namespace Ostrel::Squirrel {

SQSampler1D::~SQSampler1D()
{
    if (CTask* owner = getOwnerTask()) owner->removeObject(this);
}

int SQSampler1D::load(const char* path)
{
    CFile file;
    if (file.open(path, 0, 0, 0) != 0) return -1;
    char magic[4] = {};
    if (file.read(magic, 4) != 4 || std::memcmp(magic, "VEC1", 4) != 0) {
        file.close();
        return -1;
    }
    // The sample count follows from the file's size alone.
    const unsigned size = file.getFileSize();
    // Each sample takes 8 bytes after the 4 magic bytes, and a remainder is dropped: 30 bytes give
    // (30 - 4) / 8 = 3 samples.
    const size_t count = size >= 4 ? (size - 4) / sizeof(Sample) : 0;
    m_samples.assign(count, Sample{0.0f, 0.0f});
    if (count) file.read(m_samples.data(), static_cast<unsigned>(count * sizeof(Sample)));
    file.close();
    return 0;
}

float SQSampler1D::get(float x)
{
    // The search relies on ascending keys, and load keeps the file's order. With keys 0, 10 and
    // 20, x = 10 finds the second sample, 10.5 the third, and 21 none, which gives 0.
    auto it = std::lower_bound(m_samples.begin(), m_samples.end(), x,
                               [](const Sample& sample, float wanted) { return wanted > sample.key; });
    return it == m_samples.end() ? 0.0f : it->value;
}

void SQSampler1D::registerClass()
{
    SqPlus::SQClassDef<SQSampler1D> definition("SQSampler1D");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &SQSampler1D::load, "load");
    SqPlus::RegisterMethod(v, c, &SQSampler1D::get, "get");
}

}  // namespace Ostrel::Squirrel
