/*
 * Saves function prototypes as closure streams and reads them back, checking that good streams
 * survive unchanged and that damaged ones are refused with an error text. Tests start either from
 * the .cnut files of the conformance directory or from SampleProto, a small function that Save
 * turns into bytes. Damage is done at two levels: to the saved bytes, or to the prototype before
 * saving, which yields a well-formed stream with contents the reader must reject. The damage
 * tables rely on the sample's exact sizes and byte layout, so a change to SampleProto affects them
 * too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sqstream.h"
#include "support/TestEnvironment.h"

namespace {

using sqimpl::Instruction;
using sqimpl::Literal;
using sqimpl::ProtoData;

std::string Save(const ProtoData& proto)
{
    // A failed write is recorded but does not stop the test, so the caller still gets whatever was
    // written up to then.
    std::string out, error;
    EXPECT_TRUE(sqimpl::WriteClosureStream(proto, out, error)) << error;
    return out;
}

// A small valid function: `return 1 + x` with one literal and one nested function.
ProtoData SampleProto()
{
    ProtoData p;
    // The fixed offsets in kBadStreams depend on the lengths of these two names, 8 and 4
    // characters; a longer name would shift what follows it.
    p.sourcename = Literal::String("test.nut");
    p.name = Literal::String("main");
    // One literal of each kind, string, integer, float and null, so that the round trip covers
    // each encoding. Instructions refer to them by position: "x" is 0.
    p.literals = {Literal::String("x"), Literal::Int(-5), Literal::Float(1.5f), Literal::Null()};
    p.parameters = {Literal::String("this")};
    p.localvarinfos.push_back({Literal::String("this"), 0, 0, 4});
    p.lineinfos.push_back({1, 0});
    // The number before the opcode is the operand that can hold a literal, function or jump
    // target, and the one after it is usually a register. GETK thus fetches literal 0, "x", into
    // register 2, and CLOSURE refers to nested function 0.
    p.instructions = {
        {1, sqimpl::OP_LOADINT, 1, 0, 0},
        {0, sqimpl::OP_GETK, 2, 0, 0},
        {2, sqimpl::OP_ARITH, 1, 1, '+'},
        {1, sqimpl::OP_RETURN, 1, 0, 0},
        {0, sqimpl::OP_CLOSURE, 2, 0, 0},
    };
    auto inner = std::make_unique<ProtoData>();
    inner->sourcename = p.sourcename;
    inner->parameters = {Literal::String("this"), Literal::String("a")};
    // Two parameters need at least two registers. The case "stack smaller than the parameters"
    // lowers this to 1 to break that rule.
    inner->stacksize = 2;
    inner->varparams = true;
    p.functions.push_back(std::move(inner));
    // Registers 0 to 2 are in use, so 3 is the first one outside the frame; the damage tables use
    // exactly that number.
    p.stacksize = 3;
    return p;
}

TEST(ClosureStream, ReferenceStreamsRoundTripByteForByte)
{
    const std::filesystem::path dir = ZeltaTest::ScriptConformanceDir();
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".cnut") continue;
        std::string bytes = ZeltaTest::ReadWholeFile(entry.path());
        ProtoData proto;
        std::string error;
        ASSERT_TRUE(sqimpl::ReadClosureStream(bytes, proto, error)) << entry.path() << ": " << error;
        // Equal bytes mean that the reader kept everything in the stream and the writer encodes it
        // the same way.
        EXPECT_EQ(Save(proto), bytes) << entry.path();
        ++count;
    }
    // Without this, a directory with no .cnut files would pass with nothing tested.
    EXPECT_GT(count, 0);
}

TEST(ClosureStream, WrittenStreamReadsBackIdentically)
{
    std::string bytes = Save(SampleProto());
    ProtoData back;
    std::string error;
    ASSERT_TRUE(sqimpl::ReadClosureStream(bytes, back, error)) << error;
    EXPECT_EQ(back.literals.size(), 4u);
    EXPECT_EQ(back.literals[1].integer, -5);
    EXPECT_EQ(back.literals[2].real, 1.5f);
    ASSERT_EQ(back.functions.size(), 1u);
    EXPECT_TRUE(back.functions[0]->varparams);
    // Saving again compares the complete contents, including fields not checked one by one above.
    EXPECT_EQ(Save(back), bytes);
}

TEST(ClosureStream, EveryTruncationIsRefused)
{
    std::string bytes = Save(SampleProto());
    // Runs from the empty stream up to one byte short of the full one. The full length is left out
    // because it has to load.
    for (size_t len = 0; len < bytes.size(); ++len) {
        ProtoData proto;
        std::string error;
        EXPECT_FALSE(sqimpl::ReadClosureStream(bytes.substr(0, len), proto, error)) << len;
        EXPECT_FALSE(error.empty()) << len;
    }
}

struct BadStream {
    const char* name;
    void (*damage)(std::string& bytes);
    // Null means that any error text will do, as long as there is one.
    const char* error;
};

// Copies the number in the machine's own byte order to an offset that need not be aligned. The
// four bytes must already exist, since the string does not grow.
void PutU32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

// Offsets follow from the sample: the source name's length is at 18 and its 8 characters end at
// 30. The function name takes 4 bytes of type, 4 of length and 4 characters, up to 42. A 4-byte
// tag follows, so the literal count is at 46 and the parameter count at 50. Eight such counts and
// another tag put the first literal's type at 82.
const BadStream kBadStreams[] = {
    {"not a closure stream", [](std::string& b) { b[0] = 'x'; }, "invalid stream"},
    {"big-endian writer", [](std::string& b) { b.replace(2, 4, "SQIR"); }, "invalid or corrupted closure stream"},
    // 64-bit builds follow each tag with four zero bytes, read here as the char size.
    {"64-bit integers", [](std::string& b) { b.insert(6, 4, '\0'); }, "invalid or corrupted closure stream"},
    {"wide characters", [](std::string& b) { PutU32(b, 6, 2); }, "invalid or corrupted closure stream"},
    {"bad part tag", [](std::string& b) { b[10] = 'X'; }, "invalid or corrupted closure stream"},
    // The source-name string's length: the stream ends long before it.
    {"forged string length", [](std::string& b) { PutU32(b, 18, 0x7FFFFFF0); }, "io error"},
    {"negative parameter count", [](std::string& b) { PutU32(b, 50, 0xFFFFFFFF); }, "invalid or corrupted closure stream"},
    {"huge literal count", [](std::string& b) { PutU32(b, 46, 0x7FFFFFFF); }, nullptr},
    {"unknown object type", [](std::string& b) { PutU32(b, 82, 0x0A000020); }, "invalid or corrupted closure stream"},
    {"trailing tag missing", [](std::string& b) { b[b.size() - 1] = 0; }, "invalid or corrupted closure stream"},
};

TEST(ClosureStream, DamagedStreamsAreRefusedWithTheirError)
{
    const std::string good = Save(SampleProto());
    for (const auto& c : kBadStreams) {
        // Damage works in place, so each case starts from a new copy of the good stream.
        std::string bytes = good;
        c.damage(bytes);
        ProtoData proto;
        std::string error;
        EXPECT_FALSE(sqimpl::ReadClosureStream(bytes, proto, error)) << c.name;
        if (c.error) EXPECT_EQ(error, c.error) << c.name;
        else EXPECT_FALSE(error.empty()) << c.name;
    }
}

struct BadCode {
    const char* name;
    Instruction instruction;
};

// Each instruction reaches outside the sample function's registers (3),
// literals (4), nested functions (1) or code.
const BadCode kBadCode[] = {
    {"register past the stack", {0, sqimpl::OP_MOVE, 3, 0, 0}},
    {"literal past the table", {4, sqimpl::OP_LOAD, 0, 0, 0}},
    {"second literal of DLOAD", {0, sqimpl::OP_DLOAD, 0, 1, 9}},
    {"jump past the end", {10, sqimpl::OP_JMP, 0, 0, 0}},
    {"jump before the start", {-10, sqimpl::OP_JZ, 0, 0, 0}},
    {"missing nested function", {1, sqimpl::OP_CLOSURE, 0, 0, 0}},
    {"call arguments past the stack", {0, sqimpl::OP_CALL, 0, 2, 2}},
    {"nulls past the stack", {3, sqimpl::OP_LOADNULLS, 1, 0, 0}},
    {"free variable that does not exist", {0, sqimpl::OP_LOADFREEVAR, 0, 0, 0}},
    {"unknown opcode", {0, 0x3D, 0, 0, 0}},
};

TEST(ClosureStream, InstructionsOutsideTheFunctionAreRefused)
{
    for (const auto& c : kBadCode) {
        ProtoData p = SampleProto();
        // Appended after the sample's five valid instructions, so the new one is the sole reason
        // to refuse the stream. With six in total, jumps of 10 and -10 both leave the code.
        p.instructions.push_back(c.instruction);
        ProtoData back;
        std::string error;
        // Save expects the write to succeed, so the writer lets the bad instruction through and
        // the refusal has to come from the reader.
        EXPECT_FALSE(sqimpl::ReadClosureStream(Save(p), back, error)) << c.name;
        EXPECT_EQ(error, "invalid or corrupted closure stream") << c.name;
    }
}

// Changes the prototype before it is saved, so lengths and tags in the stream stay consistent and
// just the meaning of a table entry is wrong.
struct BadProto {
    const char* name;
    void (*damage)(ProtoData& p);
};

// Tables that point outside the frame they refer to.
const BadProto kBadProtos[] = {
    {"default value outside the creating frame", [](ProtoData& p) { p.functions[0]->defaultparams = {3}; }},
    {"local outer value outside the creating frame",
     [](ProtoData& p) { p.functions[0]->outervalues.push_back({sqimpl::OuterType::Local, Literal::Int(3), Literal::String("x")}); }},
    {"outer value the creator does not have",
     [](ProtoData& p) { p.functions[0]->outervalues.push_back({sqimpl::OuterType::Outer, Literal::Int(0), Literal::String("x")}); }},
    {"symbol outer value that is not a name",
     [](ProtoData& p) { p.functions[0]->outervalues.push_back({sqimpl::OuterType::Symbol, Literal::Int(0), Literal::String("x")}); }},
    {"outer value of the main function",
     [](ProtoData& p) { p.outervalues.push_back({sqimpl::OuterType::Symbol, Literal::String("x"), Literal::String("x")}); }},
    {"local variable outside the stack", [](ProtoData& p) { p.localvarinfos[0].pos = 3; }},
    {"no 'this' parameter", [](ProtoData& p) { p.functions[0]->parameters.clear(); }},
    {"stack smaller than the parameters", [](ProtoData& p) { p.functions[0]->stacksize = 1; }},
};

TEST(ClosureStream, TablesOutsideTheirFrameAreRefused)
{
    for (const auto& c : kBadProtos) {
        // Built anew for each case, because the damage also reaches into the nested function the
        // prototype owns.
        ProtoData p = SampleProto();
        c.damage(p);
        ProtoData back;
        std::string error;
        EXPECT_FALSE(sqimpl::ReadClosureStream(Save(p), back, error)) << c.name;
        EXPECT_EQ(error, "invalid or corrupted closure stream") << c.name;
    }
}

}  // namespace
