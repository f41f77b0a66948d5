/*
 * Lets scripts do vector and quaternion arithmetic through shared memory instead of call
 * arguments. A script stores operands in the bound variables, calls a native, and reads the answer
 * from the result variables. In between, the native runs its row of a function table, which copies
 * operands out of the current block and writes the result back. Binding a block sets the pointer
 * that all of this depends on; until then the natives do nothing. The value classes registered at
 * the end do not use the block.
 */
#include "ScriptMath.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "BoundVariables.h"
#include "SqPlus.h"
#include "Zelta/Color.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Quaternion.h"
#include "Zelta/Rect2D.h"
#include "Zelta/Vector.h"

namespace Ostrel {

namespace {

// Not owned: the block must outlive every script call that can reach it. Binding another block
// redirects all the natives at once.
ScriptMathBlock* g_block = nullptr;

// The operand readers do not test g_block, so callers must have done so. Each returns a copy,
// which leaves the script's operands untouched by the calculation.
Zelta::Vector3D v1() { return Zelta::Vector3D(g_block->v1[0], g_block->v1[1], g_block->v1[2]); }
Zelta::Vector3D v2() { return Zelta::Vector3D(g_block->v2[0], g_block->v2[1], g_block->v2[2]); }
Zelta::Quaternion q1() { return Zelta::Quaternion(g_block->q1[0], g_block->q1[1], g_block->q1[2], g_block->q1[3]); }
Zelta::Quaternion q2() { return Zelta::Quaternion(g_block->q2[0], g_block->q2[1], g_block->q2[2], g_block->q2[3]); }
// Shares its slot with the second vector, so storing a scalar overwrites SQMATH_V3_2_X.
float scalar() { return g_block->v2[0]; }

void put(float r) { g_block->ret[0] = r; }
void put(const Zelta::Vector3D& r)
{
    g_block->ret[0] = r.x;
    g_block->ret[1] = r.y;
    g_block->ret[2] = r.z;
}
void put(const Zelta::Quaternion& r)
{
    g_block->ret[0] = r.x;
    g_block->ret[1] = r.y;
    g_block->ret[2] = r.z;
    g_block->ret[3] = r.w;
}

}  // namespace

// Without a bound block the values are dropped silently. A count of 3 fills ret[0] to ret[2], 20
// stops after 16, and zero or less writes nothing.
void putScriptMathResult(const float* values, int count)
{
    if (!g_block) return;
    for (int i = 0; i < count && i < 16; ++i) g_block->ret[i] = values[i];
}

namespace {

Zelta::Vector3D transformed(Zelta::Vector3D point, const Zelta::Matrix4x4& m) { return point.TransformCoord(m); }

// The lambdas capture nothing, which is what lets them convert to this plain function pointer;
// their data has to come through g_block.
struct MathFunction {
    const char* name;
    void (*compute)();
};

// In registration order.
const MathFunction kFunctions[] = {
    {"SQMATH_V3_Add", [] { put(v1() + v2()); }},
    {"SQMATH_V3_Sub", [] { put(v1() - v2()); }},
    {"SQMATH_V3_Dot", [] { put(v1().Dot(v2())); }},
    {"SQMATH_V3_Cross", [] { put(v1().Cross(v2())); }},
    {"SQMATH_V3_MulS", [] { put(v1() * scalar()); }},
    {"SQMATH_V3_DivS", [] { put(v1() / scalar()); }},
    {"SQMATH_V3_Norm", [] { put(v1().Normalize()); }},
    {"SQMATH_V3_LenSq", [] { put(v1().LengthSq()); }},
    {"SQMATH_V3_Len", [] { put(v1().Length()); }},
    {"SQMATH_V3_RotZXY",
     [] { put(transformed(v1(), Zelta::Matrix4x4::GetRotationZXY(g_block->v2[0], g_block->v2[1], g_block->v2[2]))); }},
    {"SQMATH_V3_RotAxis", [] { put(v1().RotationAxis(g_block->q1[0], v2())); }},
    {"SQMATH_V3_RotQ", [] { put(transformed(v1(), Zelta::Matrix4x4(q1()))); }},
    {"SQMATH_Q_Add", [] { put(q1().Add(q2())); }},
    {"SQMATH_Q_Sub", [] { put(q1().Sub(q2())); }},
    {"SQMATH_Q_Mul", [] { put(q1().Mul(q2())); }},
    {"SQMATH_Q_Dot", [] { put(q1().Dot(q2())); }},
    {"SQMATH_Q_Norm", [] { put(q1().Normalize()); }},
    {"SQMATH_Q_LenSq", [] { put(q1().LengthSq()); }},
    {"SQMATH_Q_Len", [] { put(q1().Length()); }},
    {"SQMATH_Q_Conj", [] { put(q1().Conjugate()); }},
    {"SQMATH_Q_RotXYZ", [] { put(Zelta::Quaternion::GetRotationXYZ(g_block->v1[0], g_block->v1[1], g_block->v1[2])); }},
    {"SQMATH_Q_RotAxis", [] { put(Zelta::Quaternion::GetRotationAxis(scalar(), v1())); }},
};

// The table index is a template argument, so each row gets its own native and needs no user data
// to find its calculation.
template <std::size_t I>
SQInteger mathNative(HSQUIRRELVM)
{
    if (g_block) kFunctions[I].compute();
    return 0;
}

template <std::size_t... I>
void registerAll(std::index_sequence<I...>)
{
    SquirrelObject& root = SquirrelContext::GetRootTable();
    (SquirrelContext::CreateFunctionInObject(root, &mathNative<I>, kFunctions[I].name, nullptr), ...);
}

template <typename T>
void registerValueClass(const char* name, std::initializer_list<std::pair<const char*, std::size_t>> members)
{
    SqPlus::SQClassDef<T> definition(name);
    // This reference points into definition, which must therefore stay alive until the members are
    // bound.
    SquirrelObject& classHandle = definition.RegisterDefaultConstructor();
    // The handle stays null when the class could not be created, and then no members are bound.
    if (classHandle.IsNull()) return;
    for (const auto& [member, offset] : members)
        SqPlus::BindMemberFloat(classHandle, SqPlus::ClassType<T>::Get(), member, offset);
}

}  // namespace

void bindScriptMathVariables(ScriptMathBlock& block)
{
    std::memset(&block, 0, sizeof block);
    g_block = &block;
    // Runs past v1 through the whole struct, so the loops below must follow the member order
    // exactly. The vectors take floats 0 to 5, the quaternions 6 to 13 and the results 14 to 29;
    // SQMATH_Q_2_X, for example, is float 10.
    float* field = block.v1;
    auto bind = [&](const std::string& name) { SqPlus::BindGlobalFloat(name.c_str(), field++); };
    for (const char* vector : {"V3_1", "V3_2"})
        for (const char* axis : {"X", "Y", "Z"}) bind(std::string("SQMATH_") + vector + "_" + axis);
    for (const char* quaternion : {"Q_1", "Q_2"})
        for (const char* axis : {"X", "Y", "Z", "W"}) bind(std::string("SQMATH_") + quaternion + "_" + axis);
    for (int i = 1; i <= 16; ++i) bind("SQMATH_RET_" + std::to_string(i));
}

// The count comes from the table, so a new row is registered without further changes. This may run
// before or after binding, because g_block is read at call time.
void registerScriptMathFunctions() { registerAll(std::make_index_sequence<std::size(kFunctions)>{}); }

void registerMathValueClasses()
{
    using Zelta::ColorF;
    using Zelta::Format_Vector2D;
    using Zelta::Format_Vector3D;
    using Rect = Zelta::Rect2D<float>;
    // The offsets come from the Format_ types but are applied to Vector2D and Vector3D objects, so
    // the layouts must agree.
    registerValueClass<Zelta::Vector2D>("Vector2D", {{"x", offsetof(Format_Vector2D, x)}, {"y", offsetof(Format_Vector2D, y)}});
    registerValueClass<Zelta::Vector3D>("Vector3D", {{"x", offsetof(Format_Vector3D, x)},
                                                     {"y", offsetof(Format_Vector3D, y)},
                                                     {"z", offsetof(Format_Vector3D, z)}});
    registerValueClass<ColorF>("ColorF", {{"r", offsetof(ColorF, red)},
                                          {"g", offsetof(ColorF, green)},
                                          {"b", offsetof(ColorF, blue)},
                                          {"a", offsetof(ColorF, alpha)}});
    // Rect has no TypeName specialisation, so argument faults list such a parameter as "instance".
    registerValueClass<Rect>("Rect2DF",
                             {{"x", offsetof(Rect, x)}, {"y", offsetof(Rect, y)}, {"w", offsetof(Rect, width)}, {"h", offsetof(Rect, height)}});
}

}  // namespace Ostrel
