#pragma once

// Plain-data form of a compiled function: what the compiler produces, what a
// closure stream holds, and what the VM builds its function prototypes from.
// Nothing here refers to live VM objects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sqimpl {

// One VM instruction, exactly as the VM stores it and closure streams carry it.
struct Instruction {
    int32_t arg1 = 0;
    uint8_t op = 0;
    uint8_t arg0 = 0;
    uint8_t arg2 = 0;
    uint8_t arg3 = 0;
};
static_assert(sizeof(Instruction) == 8, "instructions are 8 bytes");

enum Opcode : uint8_t {
    OP_LINE = 0x00, OP_LOAD = 0x01, OP_LOADINT = 0x02, OP_LOADFLOAT = 0x03,
    OP_DLOAD = 0x04, OP_TAILCALL = 0x05, OP_CALL = 0x06, OP_PREPCALL = 0x07,
    OP_PREPCALLK = 0x08, OP_GETK = 0x09, OP_MOVE = 0x0A, OP_NEWSLOT = 0x0B,
    OP_DELETE = 0x0C, OP_SET = 0x0D, OP_GET = 0x0E, OP_EQ = 0x0F,
    OP_NE = 0x10, OP_ARITH = 0x11, OP_BITW = 0x12, OP_RETURN = 0x13,
    OP_LOADNULLS = 0x14, OP_LOADROOTTABLE = 0x15, OP_LOADBOOL = 0x16, OP_DMOVE = 0x17,
    OP_JMP = 0x18, OP_JNZ = 0x19, OP_JZ = 0x1A, OP_LOADFREEVAR = 0x1B,
    OP_VARGC = 0x1C, OP_GETVARGV = 0x1D, OP_NEWTABLE = 0x1E, OP_NEWARRAY = 0x1F,
    OP_APPENDARRAY = 0x20, OP_GETPARENT = 0x21, OP_COMPARITH = 0x22, OP_COMPARITHL = 0x23,
    OP_INC = 0x24, OP_INCL = 0x25, OP_PINC = 0x26, OP_PINCL = 0x27,
    OP_CMP = 0x28, OP_EXISTS = 0x29, OP_INSTANCEOF = 0x2A, OP_AND = 0x2B,
    OP_OR = 0x2C, OP_NEG = 0x2D, OP_NOT = 0x2E, OP_BWNOT = 0x2F,
    OP_CLOSURE = 0x30, OP_YIELD = 0x31, OP_RESUME = 0x32, OP_FOREACH = 0x33,
    OP_POSTFOREACH = 0x34, OP_DELEGATE = 0x35, OP_CLONE = 0x36, OP_TYPEOF = 0x37,
    OP_PUSHTRAP = 0x38, OP_POPTRAP = 0x39, OP_THROW = 0x3A, OP_CLASS = 0x3B,
    OP_NEWSLOTA = 0x3C,
    OP_COUNT = 0x3D
};

// A literal, parameter name, source name or outer-value source: the only
// value kinds a compiled function stores (null, integer, float, string).
// Strings are byte strings and may hold NUL bytes.
struct Literal {
    enum class Kind : uint8_t { Null, Integer, Float, String };
    Kind kind = Kind::Null;
    int32_t integer = 0;
    float real = 0.0f;
    std::string string;

    static Literal Null() { return {}; }
    static Literal Int(int32_t v) { Literal l; l.kind = Kind::Integer; l.integer = v; return l; }
    static Literal Float(float v) { Literal l; l.kind = Kind::Float; l.real = v; return l; }
    static Literal String(std::string v) { Literal l; l.kind = Kind::String; l.string = std::move(v); return l; }
};

enum class OuterType : uint32_t { Local = 0, Symbol = 1, Outer = 2 };

struct OuterValueInfo {
    OuterType type = OuterType::Local;
    Literal src;   // Local/Outer: integer slot or index; Symbol: string
    Literal name;  // string
};

struct LocalVarInfo {
    Literal name;  // string
    uint32_t pos = 0;
    uint32_t start_op = 0;
    uint32_t end_op = 0;
};

struct LineInfo {
    int32_t line = 0;
    int32_t op = 0;
};

struct ProtoData {
    Literal sourcename;  // string
    Literal name;        // string, or null for anonymous functions
    std::vector<Literal> literals;
    std::vector<Literal> parameters;  // names; the first is "this"
    std::vector<OuterValueInfo> outervalues;
    std::vector<LocalVarInfo> localvarinfos;
    std::vector<LineInfo> lineinfos;
    std::vector<int32_t> defaultparams;
    std::vector<Instruction> instructions;
    std::vector<std::unique_ptr<ProtoData>> functions;
    int32_t stacksize = 0;
    bool bgenerator = false;
    bool varparams = false;
};

}  // namespace sqimpl
