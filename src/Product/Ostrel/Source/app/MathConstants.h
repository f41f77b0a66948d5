#pragma once

// The angle and frame constants the game program computes with. Each is the
// float the drawing and timing code has always used, so a move to these
// names changes no result by a bit.

namespace Ostrel {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kRadiansPerDegree = 0.017453292f;
inline constexpr float kDegreesPerRadian = 57.29578f;

// One 60-Hz frame: the float nearest 1000 / 60 milliseconds, and in seconds.
inline constexpr float kFrameMilliseconds = 16.666666f;
inline constexpr float kFrameSeconds = 1.0f / 60.0f;

// Other spellings of pi met in older code round to the same float.
static_assert(kPi == 3.14159265f && kPi == 3.14159265358979f);
static_assert(kPi / 4.0f == 0.7853982f && kPi / 2.0f == 1.5707964f && kPi * 2.0f == 6.2831855f);

}  // namespace Ostrel
