/*
 * Renders a ProtoData tree as text built up in one string. Dump writes a function's header, then
 * its tables, then its instructions, and finally calls itself for each nested function, so the
 * output follows the nesting of the closures. LiteralText makes each name and constant printable,
 * and OpcodeName supplies the mnemonics. Nothing is kept between calls, so equal input gives equal
 * text.
 */
#include "sqdisasm.h"

#include <cstdio>
#include <cstring>

namespace sqimpl {

namespace {

// Indexed directly by opcode value, so the order must match the opcode enumeration. The array size
// is fixed at OP_COUNT: a missing name would leave a null pointer at the end, and a surplus one
// would not compile.
const char* const kOpcodeNames[OP_COUNT] = {
    "LINE", "LOAD", "LOADINT", "LOADFLOAT", "DLOAD", "TAILCALL", "CALL", "PREPCALL",
    "PREPCALLK", "GETK", "MOVE", "NEWSLOT", "DELETE", "SET", "GET", "EQ",
    "NE", "ARITH", "BITW", "RETURN", "LOADNULLS", "LOADROOTTABLE", "LOADBOOL", "DMOVE",
    "JMP", "JNZ", "JZ", "LOADFREEVAR", "VARGC", "GETVARGV", "NEWTABLE", "NEWARRAY",
    "APPENDARRAY", "GETPARENT", "COMPARITH", "COMPARITHL", "INC", "INCL", "PINC", "PINCL",
    "CMP", "EXISTS", "INSTANCEOF", "AND", "OR", "NEG", "NOT", "BWNOT",
    "CLOSURE", "YIELD", "RESUME", "FOREACH", "POSTFOREACH", "DELEGATE", "CLONE", "TYPEOF",
    "PUSHTRAP", "POPTRAP", "THROW", "CLASS", "NEWSLOTA",
};

// The trailing f keeps floats apart from integers: integer 1 prints as 1, float 1.0 as 1f.
std::string LiteralText(const Literal& l)
{
    char buf[64];
    switch (l.kind) {
    case Literal::Kind::Null: return "null";
    case Literal::Kind::Integer: std::snprintf(buf, sizeof(buf), "%d", l.integer); return buf;
    case Literal::Kind::Float: std::snprintf(buf, sizeof(buf), "%gf", static_cast<double>(l.real)); return buf;
    case Literal::Kind::String: break;
    }
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes above 0x7F positive, so each prints as exactly two
    // hex digits: 0xC3 becomes \xc3, where a negative char would be sign-extended.
    for (unsigned char c : l.string) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

// One call adds at most 511 characters, since snprintf cuts what does not fit in the buffer.
void Append(std::string& out, const char* fmt, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    out += buf;
}

void Dump(const ProtoData& p, const std::string& indent, std::string& out)
{
    Append(out, "%sfunction %s (source %s) stack %d%s%s\n", indent.c_str(), LiteralText(p.name).c_str(),
           LiteralText(p.sourcename).c_str(), p.stacksize, p.bgenerator ? " generator" : "",
           p.varparams ? " varparams" : "");
    for (size_t i = 0; i < p.literals.size(); ++i)
        Append(out, "%s  literal %zu: %s\n", indent.c_str(), i, LiteralText(p.literals[i]).c_str());
    for (size_t i = 0; i < p.parameters.size(); ++i)
        Append(out, "%s  param %zu: %s\n", indent.c_str(), i, LiteralText(p.parameters[i]).c_str());
    for (size_t i = 0; i < p.outervalues.size(); ++i) {
        const auto& ov = p.outervalues[i];
        static const char* const kinds[] = {"local", "symbol", "outer"};
        // The array is indexed by the numeric value of OuterType; the modulo keeps an unexpected
        // value inside its three entries.
        Append(out, "%s  outer %zu: %s %s %s\n", indent.c_str(), i, kinds[static_cast<unsigned>(ov.type) % 3],
               LiteralText(ov.src).c_str(), LiteralText(ov.name).c_str());
    }
    for (size_t i = 0; i < p.defaultparams.size(); ++i)
        Append(out, "%s  default %zu: slot %d\n", indent.c_str(), i, p.defaultparams[i]);
    for (const auto& lv : p.localvarinfos)
        Append(out, "%s  local %s slot %u ops %u..%u\n", indent.c_str(), LiteralText(lv.name).c_str(), lv.pos,
               lv.start_op, lv.end_op);
    for (const auto& li : p.lineinfos)
        Append(out, "%s  line %d at %d\n", indent.c_str(), li.line, li.op);
    for (size_t pc = 0; pc < p.instructions.size(); ++pc) {
        const Instruction& i = p.instructions[pc];
        Append(out, "%s  [%03zu] %-13s %3u %6d %3u %3u", indent.c_str(), pc, OpcodeName(i.op), i.arg0, i.arg1,
               i.arg2, i.arg3);
        // LOADFLOAT carries the float's bit pattern in arg1, so the operand column shows
        // 1065353216 where the value is 1. Copying the bytes recovers it without breaking the
        // aliasing rules.
        if (i.op == OP_LOADFLOAT) {
            float f;
            std::memcpy(&f, &i.arg1, 4);
            Append(out, "  ; %g", static_cast<double>(f));
        } else if ((i.op == OP_LOAD || i.op == OP_GETK || i.op == OP_PREPCALLK || i.op == OP_DLOAD ||
                    ((i.op == OP_EQ || i.op == OP_NE || i.op == OP_APPENDARRAY) && i.arg3)) &&
                   i.arg1 >= 0 && static_cast<size_t>(i.arg1) < p.literals.size()) {
            // For EQ, NE and APPENDARRAY, arg1 is a literal index only when arg3 is nonzero;
            // otherwise it is a register and gets no note.
            Append(out, "  ; %s", LiteralText(p.literals[static_cast<size_t>(i.arg1)]).c_str());
            // DLOAD holds two loads, and the second literal index sits in arg3.
            if (i.op == OP_DLOAD && i.arg3 < p.literals.size())
                Append(out, ", %s", LiteralText(p.literals[i.arg3]).c_str());
        }
        out += '\n';
    }
    for (const auto& f : p.functions) Dump(*f, indent + "    ", out);
}

}  // namespace

const char* OpcodeName(uint8_t op)
{
    return op < OP_COUNT ? kOpcodeNames[op] : "???";
}

std::string Disassemble(const ProtoData& proto)
{
    std::string out;
    Dump(proto, "", out);
    return out;
}

}  // namespace sqimpl
