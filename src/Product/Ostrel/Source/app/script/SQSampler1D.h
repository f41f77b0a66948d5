#pragma once
// "SQSampler1D": a curve stored as (key, value) samples in a "VEC1" file,
// looked up as a step function: the value of the first sample whose key is
// not below x.

#include <vector>

#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQSampler1D : public CTaskObject {
public:
    struct Sample {
        float key;
        float value;
    };

    // Owned by the task on top, but not entered in its object list.
    SQSampler1D() = default;
    ~SQSampler1D() override;

    static void registerClass();

    // 0 when the file was read (samples replaced), -1 otherwise (unchanged).
    int load(const char* path);
    float get(float x);

    const std::vector<Sample>& samples() const { return m_samples; }

private:
    std::vector<Sample> m_samples;
};

}  // namespace Ostrel::Squirrel
