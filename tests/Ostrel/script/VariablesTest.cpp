// Bound float variables on the root table and on classes, the math value
// classes, the math exchange block and its functions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "BoundVariables.h"
#include "ScriptCase.h"
#include "ScriptMath.h"
#include "ScriptTestVM.h"

namespace {

using OstrelTest::ScriptVM;

using Case = OstrelTest::ScriptCase;

class Variables : public ::testing::Test {
protected:
    void SetUp() override
    {
        SqPlus::BindGlobalFloat("speed", &speed);
        Ostrel::registerMathValueClasses();
    }
    ScriptVM vm;
    float speed = 0.0f;
};

TEST_F(Variables, GlobalFloatConvertsWhatScriptsAssign)
{
    const struct {
        const char* assigned;
        float stored;
    } cases[] = {{"3", 3.0f}, {"2.5", 2.5f}, {"\"abc\"", 0.0f}, {"true", 0.0f}};
    for (const auto& c : cases) {
        speed = 99.0f;
        std::string shown = vm.Run(std::string("speed = ") + c.assigned + "; print(typeof speed + \" \" + speed)");
        EXPECT_EQ(speed, c.stored) << c.assigned;
        EXPECT_EQ(shown, "float " + std::string(c.stored == 0.0f ? "0" : c.assigned)) << c.assigned;
    }
    speed = 1.5f;
    EXPECT_EQ(vm.Run("print(speed)"), "1.5");
}

// The accessors refuse names without a record; the VM then reports the
// access as a missing index.
TEST_F(Variables, UndefinedNamesAreRefusedByTheAccessors)
{
    EXPECT_EQ(vm.Run("print(nothing)"), "error: the index 'nothing' does not exist");
    EXPECT_EQ(vm.Run("nothing = 1"), "error: the index 'nothing' does not exist");
    EXPECT_EQ(vm.Run("::made <- 2; print(made)"), "2");

    SquirrelObject accessors = SquirrelContext::GetRootTable().GetDelegate();
    SquirrelObject key;
    key.AssignString("nothing");
    SquirrelContext::BeginCallWithThis(accessors.GetSlotValue("_get"), SquirrelContext::GetRootTable());
    SquirrelContext::PushParam(key);
    try {
        SquirrelContext::EndCall();
        ADD_FAILURE() << "the read of an unbound global succeeded";
    } catch (const SquirrelError& error) {
        EXPECT_STREQ(error.desc, "getVarInfo: Could not retrieve UserData");
    }
    SquirrelContext::CreateFunctionInObject(SquirrelContext::GetRootTable(), &SqPlus::getInstanceVar, "instanceGet", "s");
    EXPECT_EQ(vm.Run("local v = Vector3D(); instanceGet.call(v, \"w\")"),
              "error: getInstanceVarInfo: Could not retrieve UserData");
}

// An access from a thread works on the thread's own VM and leaves the host
// on its VM: the host holds no thread the script let go of.
TEST_F(Variables, AccessFromACoroutineLeavesTheHostOnItsVM)
{
    speed = 2.0f;
    EXPECT_EQ(vm.Run("local t = ::newthread(function() { ::speed = speed * 2; try { ::none } catch (e) {} return speed })\n"
                     "print(t.call())"),
              "4");
    EXPECT_EQ(speed, 4.0f);
    EXPECT_EQ(SquirrelContext::GetVM(), vm.v);
    EXPECT_EQ(vm.Run("print(speed)"), "4");
}

TEST_F(Variables, BindingTheSameNameTwiceReusesTheRecord)
{
    float other = 7.0f;
    SqPlus::BindGlobalFloat("speed", &other);
    EXPECT_EQ(vm.Run("print(speed)"), "7");
    SquirrelObject& root = SquirrelContext::GetRootTable();
    EXPECT_EQ(vm.Run("local n = 0; foreach (k, v in this) { if (k == \"_vspeed\") n++ }\nprint(n)"), "1");
    EXPECT_EQ(root.GetSlotValue("__SqTypes").GetIndexValue(SqPlus::TypeKey(SqPlus::ClassType<float>::Get())).ToString(),
              std::string("float"));
}

TEST_F(Variables, RecordPlaceHoldsAFullAddress)
{
    // Fields above 4 GiB are common on 64-bit systems: the record must keep
    // every bit of the address.
    SquirrelObject root = SquirrelContext::GetRootTable();
    SqPlus::VariableRecord* record = SqPlus::FindOrCreateVariableRecord(root, "speed");
    EXPECT_EQ(reinterpret_cast<float*>(record->place), &speed);
    static_assert(sizeof(record->place) == sizeof(void*));
}

TEST_F(Variables, ValueClassesReadAndWriteTheirMembers)
{
    const Case cases[] = {
        {"new Vector3D is zero", "local v = Vector3D(); print(v.x + \",\" + v.y + \",\" + v.z)", "0,0,0"},
        {"new Vector2D is zero", "local v = Vector2D(); print(v.x + \",\" + v.y)", "0,0"},
        {"integer stored as float", "local c = ColorF(); c.r = 1; print(typeof c.r + \" \" + c.r)", "float 1"},
        {"string stored as zero", "local c = ColorF(); c.g = 1.0; c.g = \"x\"; print(c.g)", "0"},
        {"rect members", "local r = Rect2DF(); r.x = 1; r.y = 2; r.w = 3; r.h = 4; print(r.x + r.y + r.w + r.h)",
         "10"},
        {"instances never share", "local a = Vector3D(); local b = Vector3D(); a.x = 5; print(b.x)", "0"},
        {"instance stored as zero", "local c = ColorF(); c.b = 1.0; c.b = Vector3D(); print(c.b)", "0"},
        {"unbound member read", "local v = Vector3D(); print(v.w)", "error: the index 'w' does not exist"},
        {"unbound member write", "local v = Vector3D(); v.w = 1", "error: the index 'w' does not exist"},
        {"constructor takes no arguments", "Vector2D(1.0, 2.0)", "error: wrong number of parameters"},
        // An instance without its native part: the accessor refuses it with
        // a script error, so the member is missing, as for any _get or _set
        // that fails, and the script's try catches that.
        {"subclass whose constructor skips the native one, caught",
         "class P extends Vector2D { constructor() {} }\ntry { print(P().x) } catch (e) { print(\"caught \" + e) }",
         "caught the index 'x' does not exist"},
        {"an instance made without its constructor, caught",
         "try { Vector2D.instance().y = 1 } catch (e) { print(\"caught \" + e) }", "caught the index 'y' does not exist"},
        {"the same, not caught", "print(Vector2D.instance().x)", "error: the index 'x' does not exist"},
        // "__ot" is an ordinary member: a table copied from another instance
        // reaches no object the instance does not own.
        {"an object table copied from a freed instance",
         "class P extends Vector3D { constructor() {} }\nlocal p = P(); p.__ot = Vector3D().__ot;"
         " try { print(p.x) } catch (e) { print(\"caught \" + e) }",
         "caught the index 'x' does not exist"},
        {"an object table copied from another instance of the class",
         "class P extends Vector3D {}\nlocal a = P(); local b = P(); b.x = 4; a.__ot = b.__ot;"
         " try { print(a.x) } catch (e) { print(\"caught \" + e) }",
         "caught the index 'x' does not exist"},
        {"script subclass reaches the native part",
         "class P extends Vector3D { function sum() { return x + y + z } }\nlocal p = P(); p.x = 1; p.y = 2; p.z = 3; "
         "print(p.sum())",
         "6"},
    };
    for (const Case& c : cases) EXPECT_EQ(vm.Run(c.script), c.expected) << c.name;
}

// A record is a value scripts can copy into any slot. The accessors take
// one only where it was made: a global's on the root table it was made in,
// under its own name; a member's on an instance whose class is its class or
// derives from it. Anything else is a catchable error naming the variable,
// and no field is read or written. (A global's record holds an address, a
// member's an offset: taken elsewhere, either one is a wild pointer.)
TEST_F(Variables, ARecordWorksOnlyWhereItWasMade)
{
    // Each row ends by showing that speed and the value classes' fields
    // kept what they held.
    const char* kAfter = "\nlocal v = Vector3D(); v.y = 3; local c = ColorF(); c.g = 4\n"
                         "print(\" \" + speed + \" \" + v.y + \" \" + c.g)";
    const Case cases[] = {
        {"a member's record made a global, assigned",
         "::_vy <- Vector3D._vy\ntry { ::y = 2.0 } catch (e) { print(\"caught \" + e) }",
         "caught the index 'y' does not exist 1.5 3 4"},
        {"a member's record in another table, read through the root's accessor",
         "local t = { _vy = Vector3D._vy }\ntry { ::_get.call(t, \"y\") } catch (e) { print(\"caught \" + e) }",
         "caught getVarInfo: the record under '_vy' was not made for this table's variable 'y' 1.5 3 4"},
        {"a global's record in an instance",
         "class Q extends Vector3D { _vq = null }\nlocal q = Q(); q._vq = ::_vspeed\n"
         "try { q.q = 1.0 } catch (e) { print(\"caught \" + e) }\nprint(\" \" + q.x + q.y + q.z)",
         "caught the index 'q' does not exist 000 1.5 3 4"},
        {"another class's member record in a copy of the root table",
         "local c = clone ::getroottable(); c._vy <- ColorF._vg\ntry { print(c.y) } catch (e) { print(\"caught \" + e) }",
         "caught the index 'y' does not exist 1.5 3 4"},
        {"the root table's own record, read in a copy of it",
         "local c = clone ::getroottable()\ntry { print(::_get.call(c, \"speed\")) } catch (e) { print(\"caught \" + e) }",
         "caught getVarInfo: the record under '_vspeed' was not made for this table's variable 'speed' 1.5 3 4"},
        {"a global's record under another name",
         "::_vq <- ::_vspeed\ntry { ::q = 9 } catch (e) { print(\"caught \" + e) }",
         "caught the index 'q' does not exist 1.5 3 4"},
        {"a member's record on an instance of an unrelated class",
         "class C extends ColorF { _vy = null }\nlocal c = C(); c._vy = Vector3D._vy\n"
         "try { instanceSet.call(c, \"y\", 9.0) } catch (e) { print(\"caught \" + e) }",
         "caught getInstanceVarInfo: the record under '_vy' was not made for a member of this instance's class named "
         "'y' 1.5 3 4"},
        {"a member's record under another member's name",
         "class P extends Vector3D { _vw = null }\nlocal p = P(); p._vw = Vector3D._vy\n"
         "try { p.w = 9 } catch (e) { print(\"caught \" + e) }\nprint(\" \" + p.y)",
         "caught the index 'w' does not exist 0 1.5 3 4"},
        // What the game's scripts do goes on as before.
        {"a global through the root table", "::speed = 2.5; print(::_get.call(::getroottable(), \"speed\"))",
         "2.5 2.5 3 4"},
        {"a member of a subclass's instance, through the accessor",
         "class P extends Vector3D {}\nlocal p = P(); instanceSet.call(p, \"z\", 6.0); print(p.z)", "6 1.5 3 4"},
    };
    // The classes' accessor, callable on any instance.
    SquirrelContext::CreateFunctionInObject(SquirrelContext::GetRootTable(), &SqPlus::setInstanceVar, "instanceSet",
                                            "sn");
    for (const Case& c : cases) {
        speed = 1.5f;
        EXPECT_EQ(vm.Run(std::string(c.script) + kAfter), c.expected) << c.name;
    }
}

class MathBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        block.ret[5] = 123.0f;  // zeroed by the binding
        Ostrel::bindScriptMathVariables(block);
        Ostrel::registerScriptMathFunctions();
    }
    std::string Ret(int count)
    {
        std::string script = "print(SQMATH_RET_1";
        for (int i = 2; i <= count; ++i) script += " + \",\" + SQMATH_RET_" + std::to_string(i);
        return vm.Run(script + ")");
    }
    ScriptVM vm;
    Ostrel::ScriptMathBlock block;
};

TEST_F(MathBlock, EveryVariableStartsAtZeroAndMapsToItsFloat)
{
    EXPECT_EQ(block.ret[5], 0.0f);
    EXPECT_EQ(vm.Run("print(SQMATH_V3_1_X + SQMATH_Q_2_W + SQMATH_RET_16)"), "0");
    vm.Run("SQMATH_V3_2_Y = 2; SQMATH_Q_1_W = 3; SQMATH_RET_16 = 4");
    EXPECT_EQ(block.v2[1], 2.0f);
    EXPECT_EQ(block.q1[3], 3.0f);
    EXPECT_EQ(block.ret[15], 4.0f);
    block.ret[0] = 1.5f;
    EXPECT_EQ(vm.Run("print(SQMATH_RET_1)"), "1.5");
}

TEST_F(MathBlock, FunctionsComputeIntoTheResultSlots)
{
    const char* v = "SQMATH_V3_1_X = 1; SQMATH_V3_1_Y = 2; SQMATH_V3_1_Z = 3; "
                    "SQMATH_V3_2_X = 4; SQMATH_V3_2_Y = 5; SQMATH_V3_2_Z = 6; ";
    const char* q = "SQMATH_Q_1_X = 1; SQMATH_Q_1_Y = 2; SQMATH_Q_1_Z = 3; SQMATH_Q_1_W = 4; "
                    "SQMATH_Q_2_X = 0; SQMATH_Q_2_Y = 0; SQMATH_Q_2_Z = 0; SQMATH_Q_2_W = 1; ";
    const struct {
        const char* call;
        int results;
        const char* expected;
    } cases[] = {
        {"SQMATH_V3_Add", 3, "5,7,9"},
        {"SQMATH_V3_Sub", 3, "-3,-3,-3"},
        {"SQMATH_V3_Cross", 3, "-3,6,-3"},
        {"SQMATH_V3_MulS", 3, "4,8,12"},
        {"SQMATH_V3_LenSq", 1, "14"},
        {"SQMATH_Q_Add", 4, "1,2,3,5"},
        {"SQMATH_Q_Mul", 4, "1,2,3,4"},
        {"SQMATH_Q_Conj", 4, "-1,-2,-3,4"},
        {"SQMATH_Q_LenSq", 1, "30"},
        {"SQMATH_Q_Dot", 1, "4"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vm.Run(std::string(v) + q + c.call + "()"), "") << c.call;
        EXPECT_EQ(Ret(c.results), c.expected) << c.call;
    }
}

TEST_F(MathBlock, ScalarResultsLeaveTheOtherSlotsAlone)
{
    vm.Run("SQMATH_RET_2 = 8; SQMATH_RET_3 = 9; SQMATH_V3_1_X = 3; SQMATH_V3_2_X = 2; SQMATH_V3_Dot()");
    EXPECT_EQ(Ret(3), "6,8,9");
    // MulS and DivS use only the X of the second operand.
    vm.Run("SQMATH_V3_2_Y = 100; SQMATH_V3_2_Z = 100; SQMATH_V3_DivS()");
    EXPECT_EQ(Ret(3), "1.5,0,0");
}

TEST_F(MathBlock, RotationsTakeTheirAnglesFromTheirOwnSlots)
{
    // Identity rotation leaves the vector as it is.
    vm.Run("SQMATH_V3_1_X = 1; SQMATH_V3_1_Y = 2; SQMATH_V3_1_Z = 3; SQMATH_V3_RotZXY()");
    EXPECT_EQ(Ret(3), "1,2,3");
    // 90 degrees about Z from SQMATH_Q_1_X; SQMATH_V3_2_X is the axis here.
    vm.Run("SQMATH_V3_1_X = 1; SQMATH_V3_1_Y = 0; SQMATH_V3_1_Z = 0; SQMATH_V3_2_X = 0; SQMATH_V3_2_Z = 1; "
           "SQMATH_Q_1_X = 90.0; SQMATH_V3_RotAxis()");
    EXPECT_NEAR(std::fabs(block.ret[1]), 1.0f, 1e-5f);
    EXPECT_NEAR(block.ret[0], 0.0f, 1e-5f);
    // The quaternion's angle comes from SQMATH_V3_2_X, the axis from V1.
    vm.Run("SQMATH_V3_1_X = 0; SQMATH_V3_1_Y = 0; SQMATH_V3_1_Z = 1; SQMATH_V3_2_X = 180.0; SQMATH_Q_1_X = 0; "
           "SQMATH_Q_RotAxis()");
    EXPECT_NEAR(std::fabs(block.ret[2]), 1.0f, 1e-5f);
    EXPECT_NEAR(block.ret[3], 0.0f, 1e-5f);
}

}  // namespace
