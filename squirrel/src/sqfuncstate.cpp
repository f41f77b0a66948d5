/*
 * Accumulates one function's ProtoData while the compiler walks its source. m_vlocals models the
 * registers as a stack of named locals and unnamed temporaries, and m_targetstack remembers which
 * registers hold pending expression results. Emitted instructions pass through AddInstruction,
 * which may merge one into its predecessor, so an emit does not always lengthen the code. Outer
 * variables are resolved against the parent state, which must still be alive then. Build hands the
 * result over and comes last.
 */
#include "sqfuncstate.h"

#include <cstring>

namespace sqimpl {

namespace {

// Register operands are bytes, so a function has at most 256 registers, the
// last one included although 0xFF also stands for "none" in some operands.
constexpr size_t kMaxRegisters = 256;
constexpr int kNone = 0xFF;

}  // namespace

// The error callback must not return: PopTarget and TopTarget, for example, go on to read the back
// of an empty vector after calling it.
FuncState::FuncState(FuncState* parent, ErrorFn error) : m_parent(parent), m_error(std::move(error)) {}

// stacksize is the high-water mark of registers in use. Checking the limit only when it grows is
// enough, because a 257th register always raises the mark.
int FuncState::AllocStackPos()
{
    int pos = static_cast<int>(m_vlocals.size());
    m_vlocals.push_back({});
    if (static_cast<int>(m_vlocals.size()) > m_proto.stacksize) {
        if (m_vlocals.size() > kMaxRegisters) m_error("internal compiler error: too many locals");
        m_proto.stacksize = static_cast<int>(m_vlocals.size());
    }
    return pos;
}

// Passing -1 allocates a fresh temporary; any other value names an existing register as the target
// and allocates nothing.
int FuncState::PushTarget(int n)
{
    if (n != -1) {
        m_targetstack.push_back(n);
        return n;
    }
    n = AllocStackPos();
    m_targetstack.push_back(n);
    return n;
}

// Frees the register only if it is an unnamed temporary on top of the register stack. With a local
// in 0 and a temporary in 1, popping target 1 releases it, while popping target 0 leaves the local
// in place.
int FuncState::PopTarget()
{
    if (m_targetstack.empty()) m_error("internal compiler error: expression stack underflow");
    int pos = m_targetstack.back();
    m_targetstack.pop_back();
    if (static_cast<size_t>(pos) < m_vlocals.size() && !m_vlocals[static_cast<size_t>(pos)].named &&
        static_cast<size_t>(pos) + 1 == m_vlocals.size())
        m_vlocals.pop_back();
    return pos;
}

int FuncState::TopTarget() const
{
    if (m_targetstack.empty()) m_error("internal compiler error: expression stack underflow");
    return m_targetstack.back();
}

// Closes scopes by dropping registers down to n. Debug records for locals are written here, so a
// local still on the stack when Build runs gets none.
void FuncState::SetStackSize(int n)
{
    while (static_cast<int>(m_vlocals.size()) > n) {
        VarSlot slot = std::move(m_vlocals.back());
        m_vlocals.pop_back();
        if (slot.named) {
            LocalVarInfo info;
            info.name = Literal::String(slot.name);
            // The slot is already popped, so the remaining size equals its register number:
            // dropping the fifth slot leaves size 4, which is register 4.
            info.pos = static_cast<uint32_t>(m_vlocals.size());
            info.start_op = slot.start_op;
            info.end_op = static_cast<uint32_t>(GetCurrentPos());
            m_proto.localvarinfos.push_back(std::move(info));
        }
    }
}

bool FuncState::IsLocal(int pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_vlocals.size()) return false;
    return m_vlocals[static_cast<size_t>(pos)].named;
}

int FuncState::PushLocalVariable(const std::string& name)
{
    int pos = AllocStackPos();
    VarSlot& slot = m_vlocals[static_cast<size_t>(pos)];
    slot.named = true;
    slot.name = name;
    slot.start_op = static_cast<uint32_t>(GetCurrentPos() + 1);
    return pos;
}

// Searches from the top so that an inner declaration shadows an outer one: with x in registers 1
// and 4, the result is 4.
int FuncState::GetLocalVariable(const std::string& name) const
{
    for (int i = static_cast<int>(m_vlocals.size()) - 1; i >= 0; --i) {
        const VarSlot& slot = m_vlocals[static_cast<size_t>(i)];
        if (slot.named && slot.name == name) return i;
    }
    return -1;
}

int FuncState::GetOuterVariable(const std::string& name) const
{
    for (size_t i = 0; i < m_proto.outervalues.size(); ++i)
        if (m_proto.outervalues[i].name.string == name) return static_cast<int>(i);
    return -1;
}

// Looks in the parent's registers first, then in the parent's own outer values, and falls back to
// a lookup by name. The parent is not extended, so a variable from two levels up is found only if
// the parent has already captured it. Duplicates are not checked here.
void FuncState::AddOuterValue(const std::string& name)
{
    OuterValueInfo ov;
    ov.name = Literal::String(name);
    if (m_parent) {
        int pos = m_parent->GetLocalVariable(name);
        if (pos == -1) {
            pos = m_parent->GetOuterVariable(name);
            if (pos != -1) {
                ov.type = OuterType::Outer;
                ov.src = Literal::Int(pos);
            } else {
                ov.type = OuterType::Symbol;
                ov.src = Literal::String(name);
            }
        } else {
            ov.type = OuterType::Local;
            ov.src = Literal::Int(pos);
        }
    } else {
        ov.type = OuterType::Symbol;
        ov.src = Literal::String(name);
    }
    m_proto.outervalues.push_back(std::move(ov));
}

// Parameters take registers in call order, so they must be added in declaration order.
void FuncState::AddParameter(const std::string& name)
{
    PushLocalVariable(name);
    m_proto.parameters.push_back(Literal::String(name));
}

// Returns the index of an equal literal if there is one, otherwise appends it. The kind byte leads
// the key so that integer 0 and float 0.0, whose bytes are the same, stay separate entries.
int FuncState::GetConstant(const Literal& value)
{
    std::string key(1, static_cast<char>(value.kind));
    switch (value.kind) {
    case Literal::Kind::Null: break;
    case Literal::Kind::Integer: key.append(reinterpret_cast<const char*>(&value.integer), 4); break;
    case Literal::Kind::Float: key.append(reinterpret_cast<const char*>(&value.real), 4); break;
    case Literal::Kind::String: key += value.string; break;
    }
    auto it = m_literalIndex.find(key);
    if (it != m_literalIndex.end()) return it->second;
    int index = static_cast<int>(m_proto.literals.size());
    m_proto.literals.push_back(value);
    m_literalIndex.emplace(std::move(key), index);
    if (index > 0x7FFFFFFF - 1) m_error("internal compiler error: too many literals");
    return index;
}

void FuncState::AddLineInfos(int line, bool lineop, bool force)
{
    if (m_lastline != line || force) {
        LineInfo li;
        li.line = line;
        li.op = GetCurrentPos() + 1;
        if (lineop) AddInstruction(OP_LINE, 0, line);
        // Recorded after the LINE instruction is added, because merging two adjacent LINEs removes
        // the last entry of lineinfos; pushed earlier, the new entry would be the one lost.
        m_proto.lineinfos.push_back(li);
        m_lastline = line;
    }
}

// Patches an instruction already emitted. Only arg1 keeps its full width; the others are cut to a
// byte.
void FuncState::SetInstructionParam(int pos, int arg, int value)
{
    Instruction& i = GetInstruction(pos);
    switch (arg) {
    case 0: i.arg0 = static_cast<uint8_t>(value); break;
    case 1: i.arg1 = value; break;
    case 2: i.arg2 = static_cast<uint8_t>(value); break;
    case 3: i.arg3 = static_cast<uint8_t>(value); break;
    }
}

// The byte casts turn -1 into 0xFF, the same value as kNone.
void FuncState::AddInstruction(uint8_t op, int arg0, int arg1, int arg2, int arg3)
{
    Instruction i;
    i.op = op;
    i.arg0 = static_cast<uint8_t>(arg0);
    i.arg1 = arg1;
    i.arg2 = static_cast<uint8_t>(arg2);
    i.arg3 = static_cast<uint8_t>(arg3);
    AddInstruction(i);
}

// Peephole step: the new instruction is compared with the last one and either rewrites it in place
// and returns, or is appended. When m_optimization is false, the instruction is appended unmerged
// and merging resumes with the next. The IsLocal tests matter because a merge drops a register
// write, which is acceptable for a temporary but not for a named local.
void FuncState::AddInstruction(Instruction i)
{
    auto& code = m_proto.instructions;
    if (!code.empty() && m_optimization) {
        Instruction& pi = code.back();
        switch (i.op) {
        case OP_RETURN:
            // Only the call changes; the RETURN is still appended after it.
            if (m_parent && i.arg0 != kNone && pi.op == OP_CALL && m_returnexp < GetCurrentPos())
                pi.op = OP_TAILCALL;
            break;
        case OP_GET:
            // LOAD of literal 7 into register 3, then GET into 2 from object 1 with key 3, becomes
            // GETK with arg0 2, arg1 7 and arg2 1. The literal index stays in arg1.
            if (pi.op == OP_LOAD && pi.arg0 == i.arg2 && !IsLocal(pi.arg0)) {
                pi.arg2 = static_cast<uint8_t>(i.arg1);
                pi.op = OP_GETK;
                pi.arg0 = i.arg0;
                return;
            }
            break;
        case OP_PREPCALL:
            if (pi.op == OP_LOAD && pi.arg0 == static_cast<uint8_t>(i.arg1) && !IsLocal(pi.arg0)) {
                pi.op = OP_PREPCALLK;
                pi.arg0 = i.arg0;
                pi.arg2 = i.arg2;
                pi.arg3 = i.arg3;
                return;
            }
            break;
        case OP_APPENDARRAY:
            if (pi.op == OP_LOAD && pi.arg0 == static_cast<uint8_t>(i.arg1) && !IsLocal(pi.arg0)) {
                pi.op = OP_APPENDARRAY;
                pi.arg0 = i.arg0;
                pi.arg2 = kNone;
                // A nonzero arg3 marks arg1 as a literal index instead of a register.
                pi.arg3 = kNone;
                return;
            }
            break;
        case OP_MOVE:
            // A value computed into a temporary and moved on is computed in place.
            if ((pi.op == OP_GET || pi.op == OP_ARITH || pi.op == OP_BITW) && pi.arg0 == static_cast<uint8_t>(i.arg1) &&
                !IsLocal(pi.arg0)) {
                pi.arg0 = i.arg0;
                // Stops the next instruction from merging. Otherwise a second MOVE reading this
                // same register could redirect the result again and leave the first destination
                // unwritten.
                m_optimization = false;
                return;
            }
            if (pi.op == OP_MOVE) {
                pi.op = OP_DMOVE;
                pi.arg2 = i.arg0;
                pi.arg3 = static_cast<uint8_t>(i.arg1);
                return;
            }
            break;
        case OP_LOAD:
            // The second literal index has to fit in the byte arg3, so a LOAD of literal 300 stays
            // separate.
            if (pi.op == OP_LOAD && i.arg1 <= 255 && pi.arg1 <= 255) {
                pi.op = OP_DLOAD;
                pi.arg2 = i.arg0;
                pi.arg3 = static_cast<uint8_t>(i.arg1);
                return;
            }
            break;
        case OP_EQ:
        case OP_NE:
            if (pi.op == OP_LOAD && pi.arg0 == static_cast<uint8_t>(i.arg1) && !IsLocal(pi.arg0)) {
                pi.op = i.op;
                pi.arg0 = i.arg0;
                pi.arg2 = i.arg2;
                pi.arg3 = kNone;
                return;
            }
            break;
        case OP_LOADNULLS:
            // Joins adjacent ranges: 3 registers from 2, then 1 from 5, become 4 from 2.
            if (pi.op == OP_LOADNULLS && pi.arg0 + pi.arg1 == i.arg0) {
                pi.arg1 += i.arg1;
                return;
            }
            break;
        case OP_LINE:
            if (pi.op == OP_LINE) {
                code.pop_back();
                m_proto.lineinfos.pop_back();
            }
            break;
        default:
            break;
        }
    }
    m_optimization = true;
    code.push_back(i);
}

// Moves the data out, so this state must not be used to emit anything afterwards.
std::unique_ptr<ProtoData> FuncState::Build()
{
    return std::make_unique<ProtoData>(std::move(m_proto));
}

}  // namespace sqimpl
