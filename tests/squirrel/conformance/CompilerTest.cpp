// The compiler against the recorded conformance cases: each script must
// compile to the same disassembly as its recorded closure stream, and bad
// scripts must fail with the standard wording.
#include <gtest/gtest.h>

#include <pthread.h>

#include "ConformanceCases.h"
#include "sqcompiler.h"
#include "sqdisasm.h"
#include "sqstream.h"
#include "support/TestEnvironment.h"

namespace {

using sqimpl::Literal;
using sqimpl::ProtoData;

class CompilerMatchesReference : public testing::TestWithParam<std::string> {};

TEST_P(CompilerMatchesReference, SameDisassembly)
{
    const std::string name = GetParam();
    const auto dir = SquirrelConformance::CaseDir();
    ProtoData ours, reference;
    sqimpl::MapCompileEnv env;
    sqimpl::CompileError error;
    ASSERT_TRUE(sqimpl::Compile(ZeltaTest::ReadWholeFile(dir / (name + ".nut")), name + ".nut", false, env,
                                ours, error))
        << error.message << " at line " << error.line;
    const std::string referenceBytes = ZeltaTest::ReadWholeFile(dir / (name + ".cnut"));
    std::string streamError;
    ASSERT_TRUE(sqimpl::ReadClosureStream(referenceBytes, reference, streamError)) << streamError;
    EXPECT_EQ(sqimpl::Disassemble(ours), sqimpl::Disassemble(reference));

    // What we write is the recorded closure stream, byte for byte.
    std::string written;
    ASSERT_TRUE(sqimpl::WriteClosureStream(ours, written, streamError));
    EXPECT_TRUE(written == referenceBytes);
}

// A missing case folder is reported once, by name, rather than as an empty suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CompilerMatchesReference);
TEST(Compiler, ConformanceCasesArePresent)
{
    EXPECT_FALSE(SquirrelConformance::CaseNames().empty()) << SquirrelConformance::CaseDir();
}

INSTANTIATE_TEST_SUITE_P(Conformance, CompilerMatchesReference, testing::ValuesIn(SquirrelConformance::CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

struct BadScript {
    const char* source;
    const char* message;
    int line;
    int column = -1;  // checked where given; the first line counts from 0, later ones from 1
};

const BadScript kBadScripts[] = {
    {"return 1 +", "expression expected", 1},
    {"local = 5", "expected 'IDENTIFIER'", 1, 7},
    {"local a = 1\nlocal = 5", "expected 'IDENTIFIER'", 2, 8},
    {"function (", "expected 'IDENTIFIER'", 1},
    {"x = \"unterminated", "unfinished string", 1},
    {"x = \"line\nbreak\"", "newline in a constant", 1},
    {"1e5", "invalid numeric format", 1},
    {"x = 1.5e", "exponent expected", 1},
    {"x = 0x123456789", "too many digits for an Hex number", 1},
    {"x = 0128", "invalid octal number", 1},
    {"x = 'ab'", "constant too long", 1},
    {"x = ''", "empty constant", 1},
    {"x = \"\\q\"", "unrecognised escaper char", 1},
    {"x = \"\\xg\"", "hexadecimal number expected", 1},
    {"/* never closed", "missing \"*/\" in comment", 1},
    {"class { x = }", "expression expected", 1},
    {"local q = 1; q <- 2", "can't 'create' a local slot", 1},
    // The kind of target is judged after the value, so the error lies past it.
    {"local x = 1; local y = 2;\nlocal r = x * y <- 1;", "can't 'create' a local slot", 2, 22},
    {"1 = 2", "can't assign expression", 1, 3},
    // A call ends what the expression named.
    {"local x = 1; x + f() = 2", "can't assign expression", 1, 22},
    // A field read before an operator leaves only the operator's result to
    // store through: refused, rather than storing through registers that
    // belong to the rest of the statement.
    {"x >> 1 = 2", "can't assign expression", 1, 10},
    {"f(a, t.x + 1 = 2)", "can't assign expression", 1, 17},
    {"switch (1) { default: break; case 1: break }", "expected '}'", 1},
    {"function bad(a = 1, ...) {}", "function with default parameters cannot have variable number of parameters", 1},
    {"function bad2(a = 1, b) {}", "expected '='", 1},
    {"const Q = {}", "scalar expected : integer,float or string", 1},
    {"enum E { A }\nlocal q = E.PURPLE", "invalid constant [E.PURPLE]", 2},
    {"local q = {}\nq.parent = {}", "parent cannot be set", 2},
    {"local t = {}; print(1)", "end of statement expected (; or lf)", 1},
    {"x = 1 y = 2", "end of statement expected (; or lf)", 1},
    {"break", "'break' has to be in a loop block", 1},
    {"\n\ncontinue", "'continue' has to be in a loop block", 3},
    {"local f = function(x) : (y) { y = 1 }", "free variables cannot be modified", 1},
    {"local a = 1; delete a", "cannot delete a local", 1},
    {"delete 5", "can't delete an expression", 1},
    {"const C = 1\nC = 2", "free variables cannot be modified", 2, 6},
    {"const K = 10;\nK = 3;", "free variables cannot be modified", 2, 7},
    {"const K = 10\nK <- 3", "free variables cannot be modified", 2, 7},
    // A constant takes its own separator: at the top level the statement
    // after it on the same line needs another one.
    {"const K = 1; print(K)", "end of statement expected (; or lf)", 1, 18},
    {"const C = 1;; C = 2", "free variables cannot be modified", 1},
    {"function f() { const C = 1; C = 2 }", "free variables cannot be modified", 1},
    {"const C = 1 C = 2", "end of statement expected (; or lf)", 1},
    {"if (1) {", "expression expected", 1},
    {"local x; class x {}", "cannot create a class in a local with the syntax(class <local>)", 1},
    {"f(1,)", "expression expected, found ')'", 1},
    // Later language versions have these; this one does not.
    {"local f = @(a) a", "string expected", 1},
    {"local x = @", "string expected", 1},
    {"local function f() {}", "expected 'IDENTIFIER'", 1},
    {"x = 1 <=> 2", "expression expected", 1},
    {"# comment", "expression expected", 1},
    {"try {} catch e {}", "expected '('", 1},
    {"foreach (a b) {}", "expected 'in'", 1},
};

TEST(Compiler, BadScriptsFailWithTheReferenceWording)
{
    for (const auto& c : kBadScripts) {
        sqimpl::MapCompileEnv env;
        ProtoData proto;
        sqimpl::CompileError error;
        EXPECT_FALSE(sqimpl::Compile(c.source, "bad.nut", false, env, proto, error)) << c.source;
        EXPECT_EQ(error.message, c.message) << c.source;
        EXPECT_EQ(error.line, c.line) << c.source;
        if (c.column >= 0) {
            EXPECT_EQ(error.column, c.column) << c.source;
        }
        EXPECT_EQ(error.source, "bad.nut");
    }
}

// Compiles `source` and returns the main function.
ProtoData CompileOk(const std::string& source, sqimpl::MapCompileEnv& env)
{
    ProtoData proto;
    sqimpl::CompileError error;
    EXPECT_TRUE(sqimpl::Compile(source, "t.nut", false, env, proto, error)) << source << ": " << error.message;
    return proto;
}

TEST(Compiler, IntegerLiteralsWrapAndLoadLikeTheReference)
{
    sqimpl::MapCompileEnv env;
    struct Case {
        const char* source;
        uint8_t op;
        int32_t value;  // inlined operand or literal value
    } cases[] = {
        {"return 2147483647", sqimpl::OP_LOADINT, 2147483647},
        {"return 3000000000", sqimpl::OP_LOAD, -1294967296},
        {"return 0xFFFFFFFF", sqimpl::OP_LOAD, -1},
        {"return 010", sqimpl::OP_LOADINT, 8},
        {"return 'A'", sqimpl::OP_LOADINT, 65},
        {"return '\\xff'", sqimpl::OP_LOAD, -1},
    };
    for (const auto& c : cases) {
        ProtoData p = CompileOk(c.source, env);
        ASSERT_FALSE(p.instructions.empty());
        const auto& i = p.instructions[0];
        EXPECT_EQ(i.op, c.op) << c.source;
        int32_t value = i.op == sqimpl::OP_LOAD ? p.literals.at(static_cast<size_t>(i.arg1)).integer : i.arg1;
        EXPECT_EQ(value, c.value) << c.source;
    }
}

TEST(Compiler, ConstantsAndEnumsGoToTheEnvironment)
{
    sqimpl::MapCompileEnv env;
    CompileOk("const C = -5\nenum E { A, B = 10, C2 }\nconst S = \"s\"", env);
    sqimpl::ConstValue c;
    ASSERT_TRUE(env.GetConst("C", c));
    EXPECT_EQ(c.value.integer, -5);
    ASSERT_TRUE(env.GetConst("E", c));
    ASSERT_TRUE(c.isEnum);
    ASSERT_EQ(c.members.size(), 3u);
    // The implicit counter is not reset by an explicit value.
    EXPECT_EQ(c.members[2].first, "C2");
    EXPECT_EQ(c.members[2].second.integer, 1);

    // Later compilations see them, inlined; a local of the same name wins.
    ProtoData p = CompileOk("return C + E.B", env);
    EXPECT_EQ(p.literals.size(), 1u);  // -5 is stored, 10 is inlined
    p = CompileOk("local C = 1; return C", env);
    EXPECT_TRUE(p.literals.empty());
}

TEST(Compiler, DebugInfoAddsLineInstructions)
{
    sqimpl::MapCompileEnv env;
    ProtoData p;
    sqimpl::CompileError error;
    ASSERT_TRUE(sqimpl::Compile("local a = 1\nlocal b = 2\n", "t.nut", true, env, p, error));
    int lines = 0;
    for (const auto& i : p.instructions) lines += i.op == sqimpl::OP_LINE;
    EXPECT_EQ(lines, 3);
}

TEST(Compiler, RunningOutOfRegistersFailsCleanly)
{
    sqimpl::MapCompileEnv env;
    // Every argument needs its own register.
    std::string source = "f(1";
    for (int i = 0; i < 300; ++i) source += ",1";
    source += ")";
    ProtoData p;
    sqimpl::CompileError error;
    EXPECT_FALSE(sqimpl::Compile(source, "t.nut", false, env, p, error));
    EXPECT_EQ(error.message, "internal compiler error: too many locals");
}

// Compiles `source` on a thread with a stack of `stackSize` bytes.
bool CompileOnThread(const std::string& source, size_t stackSize, sqimpl::CompileError& error)
{
    struct Job {
        const std::string* source;
        sqimpl::CompileError* error;
        bool ok;
    } job{&source, &error, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            sqimpl::MapCompileEnv env;
            ProtoData proto;
            j->ok = sqimpl::Compile(*j->source, "t.nut", false, env, proto, *j->error);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(rc, 0);
    if (rc == 0) pthread_join(thread, nullptr);
    return job.ok;
}

TEST(Compiler, HostileNestingIsRefusedNotOverflowed)
{
    const std::string cases[] = {
        std::string(100000, '(') + "1" + std::string(100000, ')'),
        "x = " + std::string(100000, '-') + "1",
        std::string(100000, '{') + std::string(100000, '}'),
        "++" + std::string(50000, '+') + "x",
        "x = " + std::string(100000, '['),
    };
    for (size_t stack : {size_t{8} << 20, size_t{256} << 10}) {
        for (const auto& source : cases) {
            sqimpl::CompileError error;
            EXPECT_FALSE(CompileOnThread(source, stack, error));
            EXPECT_FALSE(error.message.empty());
        }
    }
}

TEST(Compiler, LongElseIfChainsCompile)
{
    // Generated scripts chain hundreds of branches; each one nests a level.
    std::string source = "local a = 1\n";
    for (int i = 0; i < 300; ++i) source += "if (a == " + std::to_string(i) + ") a = 0\nelse ";
    source += "a = 2\n";
    sqimpl::CompileError error;
    EXPECT_TRUE(CompileOnThread(source, size_t{8} << 20, error)) << error.message;
    EXPECT_TRUE(CompileOnThread("local t = {a = [1, (2 + 3)]}", size_t{256} << 10, error)) << error.message;
}

}  // namespace
