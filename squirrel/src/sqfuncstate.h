#pragma once

// Per-function compilation state: register (stack slot) allocation, local
// variables and their live ranges, literals, and instruction emission with
// the small peephole pass whose forms compiled scripts are known to carry.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqprotodata.h"

namespace sqimpl {

class FuncState {
public:
    using ErrorFn = std::function<void(const std::string& message)>;

    FuncState(FuncState* parent, ErrorFn error);

    // Registers. A slot holds either a named local or an unnamed temporary.
    int PushTarget(int n = -1);
    int PopTarget();
    int TopTarget() const;
    int TargetCount() const { return static_cast<int>(m_targetstack.size()); }
    // Forgets the top target without releasing its slot (already released).
    void DropTarget()
    {
        if (m_targetstack.empty()) m_error("internal compiler error: expression stack underflow");
        m_targetstack.pop_back();
    }
    int AllocStackPos();
    int GetStackSize() const { return static_cast<int>(m_vlocals.size()); }
    void SetStackSize(int n);
    bool IsLocal(int pos) const;
    int PushLocalVariable(const std::string& name);
    int GetLocalVariable(const std::string& name) const;
    int GetOuterVariable(const std::string& name) const;
    void AddOuterValue(const std::string& name);
    void AddParameter(const std::string& name);
    void AddDefaultParam(int slot) { m_proto.defaultparams.push_back(slot); }

    int GetConstant(const Literal& value);
    int GetStringConstant(const std::string& s) { return GetConstant(Literal::String(s)); }

    void AddLineInfos(int line, bool lineop, bool force = false);
    void AddInstruction(uint8_t op, int arg0 = 0, int arg1 = 0, int arg2 = 0, int arg3 = 0);
    void AddInstruction(Instruction i);
    int GetCurrentPos() const { return static_cast<int>(m_proto.instructions.size()) - 1; }
    Instruction& GetInstruction(int pos)
    {
        if (pos < 0 || static_cast<size_t>(pos) >= m_proto.instructions.size())
            m_error("internal compiler error: bad instruction position");
        return m_proto.instructions[static_cast<size_t>(pos)];
    }
    void SetInstructionParam(int pos, int arg, int value);
    void PopInstructions(int count) { m_proto.instructions.resize(m_proto.instructions.size() - static_cast<size_t>(count)); }
    void SnoozeOpt() { m_optimization = false; }

    // Moves the finished function out; all locals must already be popped.
    std::unique_ptr<ProtoData> Build();

    ProtoData m_proto;
    FuncState* m_parent;
    int m_returnexp = 0;
    int m_traps = 0;
    std::vector<int> m_breaktargets;
    std::vector<int> m_continuetargets;
    std::vector<int> m_unresolvedbreaks;
    std::vector<int> m_unresolvedcontinues;

private:
    struct VarSlot {
        bool named = false;
        std::string name;
        uint32_t start_op = 0;
    };

    std::vector<VarSlot> m_vlocals;
    std::vector<int> m_targetstack;
    std::map<std::string, int> m_literalIndex;  // kind byte + payload -> index
    int m_lastline = 0;
    bool m_optimization = true;
    ErrorFn m_error;
};

}  // namespace sqimpl
