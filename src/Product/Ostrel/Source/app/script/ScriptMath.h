#pragma once
// Vector and quaternion arithmetic for scripts without script objects:
// operands and results are 30 native floats bound as root-table variables,
// and the math functions take no arguments.

namespace Ostrel {

// The exchange block, in binding order. Vector results fill ret[0..2],
// quaternion results ret[0..3], scalar results ret[0]; other result slots
// keep their values.
struct ScriptMathBlock {
    float v1[3];
    float v2[3];   // v2[0] is also the scalar operand
    float q1[4];   // q1[0] is also the angle of SQMATH_V3_RotAxis
    float q2[4];
    float ret[16];
};
static_assert(sizeof(ScriptMathBlock) == 30 * sizeof(float), "the block is 30 consecutive floats");

// Zeroes the block and binds each float under its name ("SQMATH_V3_1_X" ...
// "SQMATH_RET_16") in the current VM's root table.
void bindScriptMathVariables(ScriptMathBlock& block);
// Writes count values (at most 16) to "SQMATH_RET_1" onwards of the block
// bound last: how native methods hand vectors back to scripts.
void putScriptMathResult(const float* values, int count);
// Registers the 22 math functions; they work on the block bound last.
void registerScriptMathFunctions();

// The four value classes "Vector2D", "Vector3D", "ColorF", "Rect2DF".
void registerMathValueClasses();

}  // namespace Ostrel
