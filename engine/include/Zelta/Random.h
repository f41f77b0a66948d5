#pragma once

// Pseudo-random generator with the state, seeding, twist and tempering of the
// Mersenne Twister, except that every right shift copies the sign bit. Its
// sequences are therefore its own (saved games replay them), and every output
// lies in 0 .. 2^31 - 1.

#include <cstdint>

#include "Zelta/Export.h"

namespace Zelta {

class ZELTA_API CRandom {
public:
    static constexpr int kStateWords = 624;
    static constexpr unsigned int kStateBytes = kStateWords * 4;

    // Seeds with the millisecond tick count.
    CRandom();
    explicit CRandom(int seed);
    CRandom(const CRandom&) = default;
    CRandom& operator=(const CRandom&) = default;
    virtual ~CRandom();

    void Seed(int seed);

    int GetInt32();
    // First draw in the high word, second in the low word.
    uint64_t GetInt64();
    // 0 .. 1, both ends included.
    float GetFloat32();
    // a .. b for b >= a.
    int GetInt(int a, int b);
    float GetFloat(float a, float b);

    // State bytes: the 624 words, little-endian, without the index.
    unsigned int GetMersenneTwisterSize() const { return kStateBytes; }
    // 1 and the state copied when buffer holds at least the state, else 0.
    int GetMersenneTwister(void* buffer, const unsigned int& size) const;
    // 1 when buffer is exactly the state size, else 0 and nothing changes.
    // The index is left as it is.
    int SetMersenneTwister(const void* buffer, unsigned int size);
    int& GetMersenneTwisterCount() { return m_index; }
    // Accepts 0 .. 624; anything else is ignored.
    void SetMersenneTwisterCount(const int& count);

private:
    int32_t Draw();

    int32_t m_state[kStateWords];
    int32_t m_index;
};

} // namespace Zelta
