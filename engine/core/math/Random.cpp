#include "Zelta/Random.h"

#include <ctime>

namespace Zelta {

namespace {

// All word arithmetic wraps; right shifts copy the sign bit.
inline uint32_t Sar(uint32_t v, int k) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> k); }

uint32_t TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace

CRandom::CRandom() { Seed(static_cast<int>(TickCount())); }
CRandom::CRandom(int seed) { Seed(seed); }
CRandom::~CRandom() = default;

void CRandom::Seed(int seed)
{
    uint32_t prev = static_cast<uint32_t>(seed);
    m_state[0] = static_cast<int32_t>(prev);
    for (int i = 1; i < kStateWords; ++i) {
        prev = 1812433253u * (prev ^ Sar(prev, 30)) + static_cast<uint32_t>(i);
        m_state[i] = static_cast<int32_t>(prev);
    }
    m_index = kStateWords;
}

int32_t CRandom::Draw()
{
    if (m_index >= kStateWords) {
        for (int i = 0; i < kStateWords; ++i) {
            uint32_t cur = static_cast<uint32_t>(m_state[i]);
            uint32_t next = static_cast<uint32_t>(m_state[(i + 1) % kStateWords]);
            uint32_t far = static_cast<uint32_t>(m_state[(i + 397) % kStateWords]);
            uint32_t y = (cur & 0x80000000u) | (next & 0x7fffffffu);
            uint32_t v = far ^ Sar(y, 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
            m_state[i] = static_cast<int32_t>(v);
        }
        m_index = 0;
    }
    uint32_t y = static_cast<uint32_t>(m_state[m_index++]);
    y ^= Sar(y, 11);
    y ^= (y & 0xff3a58adu) << 7;
    y ^= (y & 0xffffdf8cu) << 15;
    y ^= Sar(y, 18);
    return static_cast<int32_t>(y);
}

int CRandom::GetInt32() { return Draw(); }

uint64_t CRandom::GetInt64()
{
    uint64_t high = static_cast<uint32_t>(Draw());
    uint64_t low = static_cast<uint32_t>(Draw());
    return (high << 32) | low;
}

float CRandom::GetFloat32()
{
    int32_t m = Draw() % 100000001;
    return static_cast<float>(m) * 0.00000001f;
}

int CRandom::GetInt(int a, int b)
{
    int32_t r = Draw() >> 1;
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u);
    // An empty range (b = a - 1, or one that wraps to zero) has no values;
    // answer a rather than dividing by zero.
    if (n == 0) return a;
    int32_t rem = r % n;
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(rem));
}

float CRandom::GetFloat(float a, float b)
{
    float t = GetFloat32();
    float range = b - a;
    float scaled = t * range;
    return scaled + a;
}

int CRandom::GetMersenneTwister(void* buffer, const unsigned int& size) const
{
    if (!buffer || size < kStateBytes) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < kStateWords; ++i) {
        uint32_t v = static_cast<uint32_t>(m_state[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    return 1;
}

int CRandom::SetMersenneTwister(const void* buffer, unsigned int size)
{
    if (!buffer || size != kStateBytes) return 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    for (int i = 0; i < kStateWords; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(in[i * 4 + b]) << (8 * b);
        m_state[i] = static_cast<int32_t>(v);
    }
    return 1;
}

// The value is honoured even right after seeding, so a saved generator
// restored into a fresh one (index first, then the words) resumes exactly
// where it was saved instead of re-twisting the saved words.
void CRandom::SetMersenneTwisterCount(const int& count)
{
    if (count < 0 || count > kStateWords) return;
    m_index = count;
}

} // namespace Zelta
