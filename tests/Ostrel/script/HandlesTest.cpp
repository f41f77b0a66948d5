// Value handles, the binding context and its call builder.

#include <gtest/gtest.h>

#include <string>

#include "ScriptTestVM.h"
#include "SquirrelObject.h"

namespace {

using OstrelTest::ScriptVM;

// Exercises value handles, the static binding context and the error type directly on a VM, without
// a script host. Scripts place values in the root table, Global fetches them into handles, and the
// checks look at the value and often at the height of the VM stack. An operation that leaves the
// stack higher or lower than it found it would disturb later calls, which is why sq_gettop is
// compared before and after. The context is static, so a test that makes another VM current has to
// put the fixture's VM back.
class Handles : public ::testing::Test {
protected:
    SquirrelObject Global(const char* name) { return SquirrelContext::GetRootTable().GetSlotValue(name); }
    ScriptVM vm;
};

TEST_F(Handles, HandlesKeepExactlyOneReference)
{
    vm.Run("::t <- {a = 1}");
    SquirrelObject table = Global("t");
    // Takes away the script's own reference, so from here on the table lives only through the
    // handle. A handle without its own reference would be left pointing at a freed table.
    vm.Run("::t = null");
    table = table;  // self-assignment keeps the value and its one reference
    EXPECT_EQ(table.GetType(), OT_TABLE);
    SquirrelObject weak;
    {
        SquirrelObject copy(table);
        EXPECT_EQ(copy.GetSlotValue("a").ToInteger(), 1);
        // The same value through the stack.
        weak.AssignThroughStack(copy);
    }
    // Comparing the pointers proves that both handles refer to the same table, not to two tables
    // with equal contents. The copy in the block above is already destroyed, and its release must
    // not have freed the table.
    EXPECT_EQ(weak.GetObjectHandle()._unVal.pTable, table.GetObjectHandle()._unVal.pTable);
}

TEST_F(Handles, LengthsAndConversions)
{
    ASSERT_EQ(vm.Run("class C {}\n::c <- C(); ::k <- C; ::s <- \"abc\"; ::a <- [1, 2]; ::f <- -2.9\n::t <- {x = 1, y = 2, z = 3}"), "");
    // The length is the number of characters, elements or slots. Instances, classes and numbers
    // have none and answer 0 instead of raising an error.
    const struct {
        const char* name;
        int length;
    } lengths[] = {{"s", 3}, {"a", 2}, {"t", 3}, {"c", 0}, {"k", 0}, {"f", 0}};
    for (const auto& c : lengths) EXPECT_EQ(Global(c.name).GetLength(), c.length) << c.name;
    // The conversion cuts towards zero, so -2.9 gives -2 where rounding down would give -3.
    EXPECT_EQ(Global("f").ToInteger(), -2);
    EXPECT_EQ(Global("s").ToInteger(), 0);
    SquirrelObject seven;
    seven.AssignInteger(7);
    EXPECT_EQ(seven.ToFloat(), 7.0f);
}

TEST_F(Handles, LookupsLeaveTheStackAsTheyFoundIt)
{
    // The height before any lookup. Failed lookups are checked against it as well as the
    // iteration, since both paths could leave a value behind.
    SQInteger top = sq_gettop(vm.v);
    SquirrelObject missing = SquirrelContext::GetRootTable().GetSlotValue("missing");
    EXPECT_TRUE(missing.IsNull());
    EXPECT_FALSE(SquirrelContext::GetRootTable().HasSlot("missing"));
    void* payload = nullptr;
    EXPECT_FALSE(SquirrelContext::GetRootTable().RawGetUserData("missing", &payload));
    EXPECT_EQ(sq_gettop(vm.v), top);

    vm.Run("::arr <- [10, 20]");
    SquirrelObject arr = Global("arr");
    SquirrelObject key, value;
    int sum = 0;
    ASSERT_TRUE(arr.BeginIteration());
    while (arr.NextIteration(key, value)) sum += key.ToInteger() + value.ToInteger();
    // Iteration keeps its state on the VM stack while it runs, so the stack is back at its old
    // height only after this call.
    arr.EndIteration();
    // The keys are the indexes, so the sum is 0 + 10 + 1 + 20 = 31.
    EXPECT_EQ(sum, 31);
    EXPECT_EQ(sq_gettop(vm.v), top);
}

TEST_F(Handles, CallBuilderRunsOneCallAtATime)
{
    vm.Run("function add(a, b) { return a + b }\nfunction fail() { throw \"bad\" }");
    SquirrelObject add = Global("add");
    SquirrelObject two;
    two.AssignInteger(2);
    SQInteger top = sq_gettop(vm.v);

    EXPECT_TRUE(SquirrelContext::EndCall().IsNull()) << "no call was begun";
    EXPECT_EQ(sq_gettop(vm.v), top);

    ASSERT_TRUE(SquirrelContext::BeginCall(add));
    // A second BeginCall is refused with false, while BeginCallWithThis throws. Neither disturbs
    // the call already begun: it still takes its two parameters and answers 2 + 2 = 4.
    EXPECT_FALSE(SquirrelContext::BeginCall(add)) << "a call is under construction";
    EXPECT_THROW(SquirrelContext::BeginCallWithThis(add, two), SquirrelError);
    SquirrelContext::PushParam(two);
    SquirrelContext::PushParam(two);
    EXPECT_EQ(SquirrelContext::EndCall().ToInteger(), 4);
    EXPECT_EQ(sq_gettop(vm.v), top);
    // EndCall closed the call, so there is nothing left for a parameter to belong to.
    EXPECT_THROW(SquirrelContext::PushParam(two), SquirrelError);

    // A failed call leaves nothing on the stack, not even the error value
    // read for the exception's text.
    for (int i = 0; i < 3; ++i) {
        // Repeated so that anything a failure leaves behind shows up: a call still open would make
        // the next BeginCall refuse, and a leftover value would raise the stack.
        SquirrelContext::BeginCall(Global("fail"));
        try {
            SquirrelContext::EndCall();
            ADD_FAILURE() << "the failing call succeeded";
        } catch (const SquirrelError& error) {
            EXPECT_STREQ(error.desc, "bad");
        }
        EXPECT_EQ(SquirrelContext::CallState(), -1);
        EXPECT_EQ(sq_gettop(vm.v), top);
    }
}

TEST_F(Handles, ErrorTextOutlivesTheVMString)
{
    sq_throwerror(vm.v, "first");
    // Built without a text, the error takes the VM's last error, here "first".
    SquirrelError error;
    SquirrelError copy = error;
    sq_throwerror(vm.v, "second");
    // The VM's last error has been replaced by now, so the copy must hold its own text and not
    // point into the VM's string.
    EXPECT_STREQ(copy.desc, "first");
    sq_pushinteger(vm.v, 5);
    sq_pop(vm.v, 1);
    SquirrelError fixed("fixed");
    EXPECT_STREQ(SquirrelError(fixed).desc, "fixed");
}

TEST_F(Handles, ContextFollowsTheVMOnlyWhenItChanges)
{
    SquirrelObject* cached = &SquirrelContext::GetRootTable();
    EXPECT_TRUE(SquirrelContext::SetVM(vm.v));
    // Setting the VM that is already current leaves the cached root table where it was, so a
    // pointer taken earlier still refers to it.
    EXPECT_EQ(&SquirrelContext::GetRootTable(), cached);

    // Another VM made current, then the first one again.
    HSQUIRRELVM other = sq_open(64);
    SquirrelContext::SetVM(other);
    EXPECT_EQ(SquirrelContext::GetVM(), other);
    // The context must let go of the other VM before sq_close, because releasing a handle
    // afterwards would reach into freed memory.
    SquirrelContext::Release();
    sq_close(other);
    SquirrelContext::AdoptVM(vm.v);
    EXPECT_EQ(SquirrelContext::GetRootTable().GetType(), OT_TABLE);
}

TEST_F(Handles, TypeMaskLengthIsLimited)
{
    SquirrelObject target = SquirrelContext::CreateTable();
    SQInteger top = sq_gettop(vm.v);
    // One letter per argument: 58 is the longest mask accepted and 59 the shortest refused.
    std::string mask58(58, 's'), mask59(59, 's');
    EXPECT_NO_THROW(SquirrelContext::CreateFunctionInObject(target, [](HSQUIRRELVM) -> SQInteger { return 0; },
                                                            "ok", mask58.c_str()));
    try {
        SquirrelContext::CreateFunctionInObject(target, [](HSQUIRRELVM) -> SQInteger { return 0; }, "long",
                                                mask59.c_str());
        ADD_FAILURE() << "a 59-character mask was accepted";
    } catch (const SquirrelError& error) {
        EXPECT_STREQ(error.desc, "CreateFunction: typeMask string too long.");
    }
    // Covers both calls: neither the accepted function nor the one refused by an exception leaves
    // anything on the stack.
    EXPECT_EQ(sq_gettop(vm.v), top);
    EXPECT_TRUE(target.HasSlot("ok"));
    EXPECT_FALSE(target.HasSlot("long"));
}

TEST(HandlesWithoutVM, ResetWithoutAVMReportsWhatItCannotRelease)
{
    // Only a non-zero payload is reported. The integer 0 stays silent although its type is not
    // null, while 5 prints the message.
    const struct {
        HSQOBJECT value;
        const char* printed;
    } cases[] = {
        {{OT_NULL, {}}, ""},
        {{OT_INTEGER, {.nInteger = 0}}, ""},
        {{OT_INTEGER, {.nInteger = 5}}, "SquirrelObject::~SquirrelObject - Cannot release\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        {
            // The inner block destroys the handle while stdout is still captured, since the
            // message comes from the destructor.
            SquirrelObject handle(c.value);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

}  // namespace
