// Recursive-descent compiler from script source to plain function data.
//
// It emits the same instruction forms, register assignments, local-variable
// ranges and line tables that shipped compiled scripts carry, so that
// functions we compile and functions loaded from closure streams behave (and
// disassemble) alike.

#include "sqcompiler.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sqfuncstate.h"
#include "sqlexer.h"

namespace sqimpl {

namespace {

// Translates a script in a single pass: the parser keeps one token of lookahead and emits
// instructions into the current FuncState while it reads, with no syntax tree in between.
// Statement methods call down a ladder of expression methods, one per precedence level, which pass
// results to each other on the FuncState's target stack of register numbers. What the last operand
// named travels in m_exst, so an assignment or call found after it can still act on the slot.
// Forward jumps get a dummy offset that is patched later. Errors are thrown from any depth and
// become a message with a position in the free function Compile.
constexpr int kNoDeref = -1;
constexpr int kDerefField = -2;
// While an operand is parsed: it has named no slot yet (see PrefixedExpr).
constexpr int kCarried = -3;
// Operand value for "no register": a return or yield without a value carries it, and so does
// OP_CLASS when the class has no attribute table.
constexpr int kNone = 0xFF;

// Operand of BITW and CMP.
enum { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
enum { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };

// Both flags are OR-ed into the first operand of OP_NEWSLOTA; a static member with attributes gets
// 0x01 | 0x02 = 0x03.
constexpr int kNewSlotAttributesFlag = 0x01;
constexpr int kNewSlotStaticFlag = 0x02;

// The parser recurses once per level of nesting. Rather than a fixed depth
// (long else-if chains are legitimate), it watches the native stack: it stops
// with an error while kStackMargin of the thread's stack (a quarter of a small
// one) is still free, and never uses more than kMaxStackUse.
constexpr uintptr_t kStackMargin = 256 * 1024;
constexpr uintptr_t kMaxStackUse = 4 * 1024 * 1024;

// Level 0 is this function's own frame, or the caller's if the call is inlined; either is close
// enough to compare with the limit.
uintptr_t CurrentFrame()
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// Lowest frame address the compiler may reach on this thread (stacks grow down).
uintptr_t StackLimit()
{
    // The thread's real bounds can raise this limit but not lower it. Starting near the top of an
    // 8 MiB stack, the 4 MiB allowance runs out first; with 512 KiB the margin is a quarter, 128
    // KiB, and the limit is the stack's low end plus that.
    uintptr_t here = CurrentFrame();
    // Clamped to zero, because the unsigned subtraction would otherwise wrap round to a huge
    // address and ordinary frames would look too deep.
    uintptr_t limit = here > kMaxStackUse ? here - kMaxStackUse : 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            // Small thread stacks keep a quarter free instead.
            uintptr_t margin = size / 4 < kStackMargin ? size / 4 : kStackMargin;
            uintptr_t low = reinterpret_cast<uintptr_t>(addr) + margin;
            if (low > limit) limit = low;
        }
        // Released whether or not the bounds could be read, since pthread_getattr_np may have
        // allocated memory for it.
        pthread_attr_destroy(&attr);
    }
    return limit;
}

// Carries a message up through the recursion. It is thrown by Compiler::Error and caught in the
// free function Compile, whose callers see a bool instead of this exception.
struct CompileFailure {
    std::string message;
};

// The last slot the expression named. `deref` is kNoDeref when there is none
// (or a call came after it), kDerefField for a container and key left on the
// expression stack (assignable, callable as a method), or a register: a
// local's, or the temporary a free variable or constant was loaded into
// (`freevar`). Operators and literals leave it as it is: after `x - y` an
// assignment is compiled as one to the local y and stores into the
// operator's result, as the scripts written for this language were compiled.
// `class_or_delete` defers the final GET so that class/delete/++ can act on
// the slot itself.
struct ExpState {
    int deref = kNoDeref;
    bool freevar = false;
    bool class_or_delete = false;
};

// Good for a single run: an error unwinds it in the middle of a function, possibly with m_fs
// pointing at a nested FuncState that is already gone. After that, Line and Column can still be
// read.
class Compiler {
public:
    Compiler(std::string_view source, const std::string& sourcename, bool lineinfo, CompileEnv& env)
        : m_lex(source, [this](const std::string& m) { Error(m); }), m_sourcename(sourcename),
          m_lineinfo(lineinfo), m_env(env)
    {
    }

    // Compiles the top level as a function called "main". Its first parameter is `this`, which
    // therefore sits in register 0; the code for calls and unresolved names relies on that number.
    std::unique_ptr<ProtoData> Compile()
    {
        m_root = std::make_unique<FuncState>(nullptr, [this](const std::string& m) { Error(m); });
        m_fs = m_root.get();
        m_fs->m_proto.name = Literal::String("main");
        m_fs->AddParameter("this");
        m_fs->m_proto.sourcename = Literal::String(m_sourcename);
        int stacksize = m_fs->GetStackSize();
        // Parsing methods expect m_token to hold the first token not yet consumed, so one has to
        // be read before the first Statement.
        Lex();
        // A statement ending in '}' needs no separator here; as in the
        // reference, that makes `t = {}; f()` on one top-level line an error
        // (the ';' becomes an empty statement that needs a separator).
        while (m_token > 0) {
            Statement();
            if (m_lex.prevtoken != '}') OptionalSemicolon();
        }
        CleanStack(stacksize);
        m_fs->AddLineInfos(m_lex.currentline, m_lineinfo, true);
        // Added even if the script ends with its own return: jumps patched to the end of the last
        // statement need an instruction to land on.
        m_fs->AddInstruction(OP_RETURN, kNone);
        m_fs->SetStackSize(0);
        return m_fs->Build();
    }

    // Both positions come from the lexer alone, so they can be read after Compile has thrown. They
    // tell how far reading had got, which may be a little past the cause.
    int Line() const { return m_lex.currentline; }
    int Column() const { return m_lex.currentcolumn; }

private:
    // Does not return; callers such as ExpectScalar depend on that and have no fallback value
    // after the call.
    [[noreturn]] void Error(const std::string& message) { throw CompileFailure{message}; }

    void Lex() { m_token = m_lex.Lex(); }

    // Consumes the expected token; identifiers and strings hand back their text.
    std::string Expect(int tok)
    {
        if (m_token != tok) {
            if (m_token == TK_CONSTRUCTOR && tok == TK_IDENTIFIER) {
                // 'constructor' is accepted where a name is expected
            } else {
                if (tok > 255) {
                    std::string name;
                    switch (tok) {
                    case TK_IDENTIFIER: name = "IDENTIFIER"; break;
                    case TK_STRING_LITERAL: name = "STRING_LITERAL"; break;
                    case TK_INTEGER: name = "INTEGER"; break;
                    case TK_FLOAT: name = "FLOAT"; break;
                    default: name = Lexer::TokenText(tok); break;
                    }
                    Error("expected '" + name + "'");
                }
                Error(std::string("expected '") + static_cast<char>(tok) + "'");
            }
        }
        std::string ret;
        switch (tok) {
        // The text is copied before Lex moves on, because reading the next token may replace
        // svalue.
        case TK_IDENTIFIER: ret = m_token == TK_CONSTRUCTOR ? "constructor" : m_lex.svalue; break;
        case TK_STRING_LITERAL: ret = m_lex.svalue; break;
        default: break;
        }
        Lex();
        return ret;
    }

    // Tests for an end without consuming anything. A prevtoken of '\n' means a line break stood
    // before m_token, so a statement can end there without a semicolon.
    bool IsEndOfStatement() const
    {
        return m_lex.prevtoken == '\n' || m_token == TK_EOB || m_token == '}' || m_token == ';';
    }

    // Takes one ';' if there is one; a line break, '}' or the end of input is accepted and left in
    // place. `a = 1 b = 2` on one line fails here.
    void OptionalSemicolon()
    {
        if (m_token == ';') {
            Lex();
            return;
        }
        if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
    }

    // Ends a scope: locals declared since `stacksize` was taken are given up together with their
    // registers.
    void CleanStack(int stacksize)
    {
        if (m_fs->GetStackSize() != stacksize) m_fs->SetStackSize(stacksize);
    }

    // ---- statements ---------------------------------------------------

    // Placed at each point the parser recurses through.
    struct NestingGuard {
        // The check is made once, on entry, so there is nothing to undo when the guard goes out of
        // scope.
        explicit NestingGuard(Compiler& c)
        {
            if (CurrentFrame() < c.m_stackLimit) c.Error("script nested too deeply");
        }
    };

    // Compiles one statement, chosen by its first token; a token without a case of its own starts
    // an expression whose value is dropped. Apart from `const`, a statement leaves the ';' after
    // it to the caller, since blocks, branches and the top level each have their own rule for
    // separators.
    void Statement()
    {
        NestingGuard guard(*this);
        m_fs->AddLineInfos(m_lex.currentline, m_lineinfo);
        switch (m_token) {
        case ';': Lex(); break;
        case TK_IF: IfStatement(); break;
        case TK_WHILE: WhileStatement(); break;
        case TK_DO: DoWhileStatement(); break;
        case TK_FOR: ForStatement(); break;
        case TK_FOREACH: ForEachStatement(); break;
        case TK_SWITCH: SwitchStatement(); break;
        case TK_LOCAL: LocalDeclStatement(); break;
        case TK_RETURN:
        case TK_YIELD: {
            int op;
            if (m_token == TK_RETURN) {
                op = OP_RETURN;
            } else {
                op = OP_YIELD;
                m_fs->m_proto.bgenerator = true;
            }
            Lex();
            if (!IsEndOfStatement()) {
                int retexp = m_fs->GetCurrentPos() + 1;
                CommaExpr();
                // Traps come off after the value has been computed, so an exception raised while
                // computing it still reaches the enclosing catch. `yield` leaves them up, because
                // the function resumes inside the try block.
                if (op == OP_RETURN && m_fs->m_traps > 0) m_fs->AddInstruction(OP_POPTRAP, m_fs->m_traps, 0);
                m_fs->m_returnexp = retexp;
                m_fs->AddInstruction(static_cast<uint8_t>(op), 1, m_fs->PopTarget());
            } else {
                if (op == OP_RETURN && m_fs->m_traps > 0) m_fs->AddInstruction(OP_POPTRAP, m_fs->m_traps, 0);
                m_fs->m_returnexp = m_fs->GetCurrentPos() + 1;
                m_fs->AddInstruction(static_cast<uint8_t>(op), kNone);
            }
            break;
        }
        case TK_BREAK:
            // The list belongs to the current function's state, so a loop around a nested function
            // does not count for a `break` inside that function.
            if (m_fs->m_breaktargets.empty()) Error("'break' has to be in a loop block");
            // The last entry counts the try blocks opened inside the innermost loop or switch.
            // Their traps must be removed before the jump leaves them: a break inside two nested
            // try blocks pops 2.
            if (m_fs->m_breaktargets.back() > 0) m_fs->AddInstruction(OP_POPTRAP, m_fs->m_breaktargets.back(), 0);
            // The offset is a dummy that ResolveBreaks overwrites; it finds the jump through the
            // index recorded next.
            m_fs->AddInstruction(OP_JMP, 0, -1234);
            m_fs->m_unresolvedbreaks.push_back(m_fs->GetCurrentPos());
            Lex();
            break;
        case TK_CONTINUE:
            // Continue targets are kept apart from break targets because a switch adds an entry to
            // the latter alone: `continue` inside a switch acts on the loop around it.
            if (m_fs->m_continuetargets.empty()) Error("'continue' has to be in a loop block");
            if (m_fs->m_continuetargets.back() > 0)
                m_fs->AddInstruction(OP_POPTRAP, m_fs->m_continuetargets.back(), 0);
            m_fs->AddInstruction(OP_JMP, 0, -1234);
            m_fs->m_unresolvedcontinues.push_back(m_fs->GetCurrentPos());
            Lex();
            break;
        case TK_FUNCTION: FunctionStatement(); break;
        case TK_CLASS: ClassStatement(); break;
        case TK_ENUM: EnumStatement(); break;
        case '{': {
            int stacksize = m_fs->GetStackSize();
            Lex();
            Statements();
            Expect('}');
            CleanStack(stacksize);
            break;
        }
        case TK_TRY: TryCatchStatement(); break;
        case TK_THROW:
            Lex();
            CommaExpr();
            m_fs->AddInstruction(OP_THROW, m_fs->PopTarget());
            break;
        case TK_CONST: ConstStatement(); break;
        default:
            CommaExpr();
            m_fs->PopTarget();
            break;
        }
        // Keeps the next statement's first instruction from being merged into this one's last.
        // Branches and loops jump to such boundaries, and a merge would remove the instruction
        // they land on.
        m_fs->SnoozeOpt();
    }

    // Stopping at `case` and `default` as well lets SwitchStatement use this for bodies without
    // braces. The token that stopped it is left for the caller.
    void Statements()
    {
        while (m_token != '}' && m_token != TK_DEFAULT && m_token != TK_CASE) {
            if (m_token == TK_EOB) Error("expression expected");
            Statement();
            if (m_lex.prevtoken != '}' && m_lex.prevtoken != ';') OptionalSemicolon();
        }
    }

    // Loops collect their break and continue jumps and patch them at the end.
    struct BreakableBlock {
        // Lengths of the pending-jump lists when the loop began; entries beyond them are the
        // loop's own. With one outer break pending and two added here, the list holds 3, and 3 - 1
        // = 2 get patched.
        size_t breaks;
        size_t continues;
    };

    BreakableBlock BeginBreakable()
    {
        // A new loop starts with no open try blocks of its own, whatever surrounds it.
        // EndBreakable removes these two entries, so the calls have to pair up.
        m_fs->m_breaktargets.push_back(0);
        m_fs->m_continuetargets.push_back(0);
        return {m_fs->m_unresolvedbreaks.size(), m_fs->m_unresolvedcontinues.size()};
    }

    // `continuetarget` is the index of the instruction a `continue` runs next, while breaks go to
    // whatever is emitted after this call. It must therefore come after the loop's closing jump.
    void EndBreakable(const BreakableBlock& b, int continuetarget)
    {
        ResolveBreaks(m_fs->m_unresolvedbreaks.size() - b.breaks);
        size_t ncontinues = m_fs->m_unresolvedcontinues.size() - b.continues;
        while (ncontinues-- > 0) {
            int pos = m_fs->m_unresolvedcontinues.back();
            m_fs->m_unresolvedcontinues.pop_back();
            // Offsets count from the instruction after the jump. A continue at 12 with target 5
            // gets 5 - 12 - 1 = -8, and 13 - 8 is 5.
            m_fs->SetInstructionParam(pos, 1, continuetarget - pos - 1);
        }
        m_fs->m_breaktargets.pop_back();
        m_fs->m_continuetargets.pop_back();
    }

    void ResolveBreaks(size_t nbreaks)
    {
        while (nbreaks-- > 0) {
            int pos = m_fs->m_unresolvedbreaks.back();
            m_fs->m_unresolvedbreaks.pop_back();
            // GetCurrentPos is the index of the last instruction emitted. A break at 12 with 20 as
            // the last gets 8, and 13 + 8 = 21 is the next one to come.
            m_fs->SetInstructionParam(pos, 1, m_fs->GetCurrentPos() - pos);
        }
    }

    void IfStatement()
    {
        Lex();
        Expect('(');
        CommaExpr();
        Expect(')');
        m_fs->AddInstruction(OP_JZ, m_fs->PopTarget());
        int jnepos = m_fs->GetCurrentPos();
        int stacksize = m_fs->GetStackSize();
        Statement();
        // A ';' is consumed here so that `if (a) b; else c` still finds its else.
        if (m_token != '}' && m_token != TK_ELSE) OptionalSemicolon();
        CleanStack(stacksize);
        int endifblock = m_fs->GetCurrentPos();
        bool haselse = false;
        if (m_token == TK_ELSE) {
            haselse = true;
            stacksize = m_fs->GetStackSize();
            m_fs->AddInstruction(OP_JMP);
            int jmppos = m_fs->GetCurrentPos();
            Lex();
            Statement();
            OptionalSemicolon();
            CleanStack(stacksize);
            m_fs->SetInstructionParam(jmppos, 1, m_fs->GetCurrentPos() - jmppos);
        }
        // The extra 1 steps over the OP_JMP that closes the first branch. With OP_JZ at 4, the
        // branch at 5 to 9 and OP_JMP at 10, the offset is 9 - 4 + 1 = 6, which leads from 5 to
        // 11, where the else branch starts.
        m_fs->SetInstructionParam(jnepos, 1, endifblock - jnepos + (haselse ? 1 : 0));
    }

    void WhileStatement()
    {
        Lex();
        int jmppos = m_fs->GetCurrentPos();
        Expect('(');
        CommaExpr();
        Expect(')');
        BreakableBlock block = BeginBreakable();
        m_fs->AddInstruction(OP_JZ, m_fs->PopTarget());
        int jzpos = m_fs->GetCurrentPos();
        int stacksize = m_fs->GetStackSize();
        Statement();
        CleanStack(stacksize);
        // Goes back to jmppos + 1, the first instruction of the condition. With jmppos 3 and 9 as
        // the last instruction, the jump sits at 10 and gets 3 - 9 - 1 = -7; 11 - 7 is 4.
        m_fs->AddInstruction(OP_JMP, 0, jmppos - m_fs->GetCurrentPos() - 1);
        m_fs->SetInstructionParam(jzpos, 1, m_fs->GetCurrentPos() - jzpos);
        EndBreakable(block, jmppos + 1);
    }

    void DoWhileStatement()
    {
        Lex();
        int jzpos = m_fs->GetCurrentPos();
        int stacksize = m_fs->GetStackSize();
        BreakableBlock block = BeginBreakable();
        Statement();
        CleanStack(stacksize);
        Expect(TK_WHILE);
        // `continue` goes to the condition, at continuetrg + 1, and not to the top of the body, so
        // the test is still made.
        int continuetrg = m_fs->GetCurrentPos();
        Expect('(');
        CommaExpr();
        Expect(')');
        m_fs->AddInstruction(OP_JNZ, m_fs->PopTarget(), jzpos - m_fs->GetCurrentPos() - 1);
        EndBreakable(block, continuetrg + 1);
    }

    // The increment is written before the body but has to run after it. It is compiled where it
    // stands, cut out of the instruction list and put back behind the body.
    void ForStatement()
    {
        Lex();
        // Taken before the initialiser, so a variable declared in the header ends with the loop.
        int stacksize = m_fs->GetStackSize();
        Expect('(');
        if (m_token == TK_LOCAL) {
            LocalDeclStatement();
        } else if (m_token != ';') {
            CommaExpr();
            m_fs->PopTarget();
        }
        Expect(';');
        // The closing jump returns to the condition, so the condition has to begin with an
        // instruction of its own; anything merged into the initialiser would not be repeated.
        m_fs->SnoozeOpt();
        int jmppos = m_fs->GetCurrentPos();
        int jzpos = -1;
        if (m_token != ';') {
            CommaExpr();
            m_fs->AddInstruction(OP_JZ, m_fs->PopTarget());
            jzpos = m_fs->GetCurrentPos();
        }
        Expect(';');
        // The increment is lifted out by index, so its first instruction must not merge with the
        // OP_JZ or whatever else stands before it.
        m_fs->SnoozeOpt();
        int expstart = m_fs->GetCurrentPos() + 1;
        if (m_token != ')') {
            CommaExpr();
            m_fs->PopTarget();
        }
        Expect(')');
        m_fs->SnoozeOpt();
        int expend = m_fs->GetCurrentPos();
        // If 9 is the last instruction before the increment and its own are 10 to 12, expstart is
        // 10 and the size is 12 - 10 + 1 = 3. An empty increment leaves expend at 9 and gives 0.
        int expsize = (expend - expstart) + 1;
        std::vector<Instruction> exp;
        for (int i = 0; i < expsize; ++i) exp.push_back(m_fs->GetInstruction(expstart + i));
        if (expsize > 0) m_fs->PopInstructions(expsize);
        BreakableBlock block = BeginBreakable();
        Statement();
        // `continue` goes to continuetrg + 1: the increment's first instruction, or the closing
        // jump if there is no increment.
        int continuetrg = m_fs->GetCurrentPos();
        // Merging instructions again as they are re-emitted would shorten
        // the code that the increment's own jumps (&&, ||, ?:) skip over, so
        // an increment with jumps goes back exactly as it was compiled.
        const bool jumps = std::any_of(exp.begin(), exp.end(), [](const Instruction& i) {
            return i.op == OP_JMP || i.op == OP_JZ || i.op == OP_JNZ || i.op == OP_AND || i.op == OP_OR;
        });
        for (const Instruction& i : exp) {
            if (jumps) m_fs->SnoozeOpt();
            m_fs->AddInstruction(i);
        }
        m_fs->AddInstruction(OP_JMP, 0, jmppos - m_fs->GetCurrentPos() - 1, 0);
        if (jzpos > 0) m_fs->SetInstructionParam(jzpos, 1, m_fs->GetCurrentPos() - jzpos);
        CleanStack(stacksize);
        EndBreakable(block, continuetrg + 1);
    }

    // The loop needs three locals in a row: index, value and iterator state. OP_FOREACH is given
    // the index's register alone, so the order in which they are created matters.
    void ForEachStatement()
    {
        Lex();
        Expect('(');
        std::string valname = Expect(TK_IDENTIFIER);
        std::string idxname;
        if (m_token == ',') {
            idxname = valname;
            Lex();
            valname = Expect(TK_IDENTIFIER);
        } else {
            idxname = "@INDEX@";
        }
        Expect(TK_IN);
        int stacksize = m_fs->GetStackSize();
        Expression();
        Expect(')');
        // The container stays on the target stack during the whole loop, so temporaries in the
        // body cannot take its register.
        int container = m_fs->TopTarget();
        int indexpos = m_fs->PushLocalVariable(idxname);
        m_fs->AddInstruction(OP_LOADNULLS, indexpos, 1);
        int valuepos = m_fs->PushLocalVariable(valname);
        m_fs->AddInstruction(OP_LOADNULLS, valuepos, 1);
        int itrpos = m_fs->PushLocalVariable("@ITERATOR@");
        m_fs->AddInstruction(OP_LOADNULLS, itrpos, 1);
        // jmppos + 1 is OP_FOREACH. The jump after the body and any `continue` go back to it to
        // fetch the next element.
        int jmppos = m_fs->GetCurrentPos();
        m_fs->AddInstruction(OP_FOREACH, container, 0, indexpos);
        int foreachpos = m_fs->GetCurrentPos();
        m_fs->AddInstruction(OP_POSTFOREACH, container, 0, indexpos);
        BreakableBlock block = BeginBreakable();
        Statement();
        m_fs->AddInstruction(OP_JMP, 0, jmppos - m_fs->GetCurrentPos() - 1);
        m_fs->SetInstructionParam(foreachpos, 1, m_fs->GetCurrentPos() - foreachpos);
        m_fs->SetInstructionParam(foreachpos + 1, 1, m_fs->GetCurrentPos() - foreachpos);
        CleanStack(stacksize);
        m_fs->DropTarget();
        EndBreakable(block, foreachpos);
    }

    // Compiles to a chain of tests. A case whose value differs jumps to the next test; otherwise
    // its body runs, and at its end a jump skips the next test, so execution falls through into
    // the following body until a `break`.
    void SwitchStatement()
    {
        Lex();
        Expect('(');
        CommaExpr();
        Expect(')');
        Expect('{');
        // Left on the target stack until the closing brace, because the test of each case reads it
        // again.
        int expr = m_fs->TopTarget();
        bool first = true;
        int tonextcondjmp = -1;
        int skipcondjmp = -1;
        size_t nbreaks = m_fs->m_unresolvedbreaks.size();
        m_fs->m_breaktargets.push_back(0);
        while (m_token == TK_CASE) {
            if (!first) {
                // The fall-through jump out of the previous body. If the previous OP_JZ is at 5
                // and this jump at 9, OP_JZ gets 9 - 5 = 4 and lands at 10, the new test. If that
                // test ends with OP_JZ at 12, this jump gets 12 - 9 = 3 and lands at 13, the new
                // body.
                m_fs->AddInstruction(OP_JMP, 0, 0);
                skipcondjmp = m_fs->GetCurrentPos();
                m_fs->SetInstructionParam(tonextcondjmp, 1, m_fs->GetCurrentPos() - tonextcondjmp);
            }
            Lex();
            Expression();
            Expect(':');
            int trg = m_fs->PopTarget();
            m_fs->AddInstruction(OP_EQ, trg, trg, expr);
            m_fs->AddInstruction(OP_JZ, trg, 0);
            if (skipcondjmp != -1) m_fs->SetInstructionParam(skipcondjmp, 1, m_fs->GetCurrentPos() - skipcondjmp);
            tonextcondjmp = m_fs->GetCurrentPos();
            int stacksize = m_fs->GetStackSize();
            Statements();
            m_fs->SetStackSize(stacksize);
            first = false;
        }
        // No test follows the last one: on a mismatch it goes to the default body, or past the
        // switch if there is none.
        if (tonextcondjmp != -1) m_fs->SetInstructionParam(tonextcondjmp, 1, m_fs->GetCurrentPos() - tonextcondjmp);
        // The closing brace is required right after this body, so `default` has to come last.
        if (m_token == TK_DEFAULT) {
            Lex();
            Expect(':');
            int stacksize = m_fs->GetStackSize();
            Statements();
            m_fs->SetStackSize(stacksize);
        }
        Expect('}');
        m_fs->PopTarget();
        ResolveBreaks(m_fs->m_unresolvedbreaks.size() - nbreaks);
        m_fs->m_breaktargets.pop_back();
    }

    // A variable is declared after its initialiser has been compiled, so in `local x = x` the
    // right-hand x is whatever the name meant before.
    void LocalDeclStatement()
    {
        Lex();
        for (;;) {
            std::string varname = Expect(TK_IDENTIFIER);
            if (m_token == '=') {
                Lex();
                Expression();
                // Popping and pushing gives a temporary its own register back, and no move is
                // needed. The two differ when the value is an existing local, as in `local a = b`,
                // which has to be copied.
                int src = m_fs->PopTarget();
                int dest = m_fs->PushTarget();
                if (dest != src) {
                    // Keeps the move apart from the instruction before it, which may be the one
                    // that gives the source local its value.
                    if (m_fs->IsLocal(src)) m_fs->SnoozeOpt();
                    m_fs->AddInstruction(OP_MOVE, dest, src);
                }
            } else {
                m_fs->AddInstruction(OP_LOADNULLS, m_fs->PushTarget(), 1);
            }
            // The target is released so that the new local takes over the same register with the
            // value already in it.
            m_fs->PopTarget();
            m_fs->PushLocalVariable(varname);
            if (m_token != ',') break;
            Lex();
        }
    }

    // `function a::b::c()` becomes a new slot c in this.a.b. Container and key go on the target
    // stack first and the closure on top, the layout that EmitDerefOp expects.
    void FunctionStatement()
    {
        Lex();
        std::string id = Expect(TK_IDENTIFIER);
        m_fs->PushTarget(0);
        m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(id));
        // Each name followed by `::` is fetched at once and becomes the container for the next;
        // the last one stays a key.
        if (m_token == TK_DOUBLE_COLON) Emit2ArgsOP(OP_GET);
        while (m_token == TK_DOUBLE_COLON) {
            Lex();
            id = Expect(TK_IDENTIFIER);
            m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(id));
            if (m_token == TK_DOUBLE_COLON) Emit2ArgsOP(OP_GET);
        }
        Expect('(');
        CreateFunction(Literal::String(id));
        // CreateFunction has just appended the function to this function's list, so its index is
        // the size minus one.
        m_fs->AddInstruction(OP_CLOSURE, m_fs->PushTarget(), static_cast<int>(m_fs->m_proto.functions.size()) - 1, 0);
        EmitDerefOp(OP_NEWSLOT);
        m_fs->PopTarget();
    }

    // The name is parsed as an operand with class_or_delete set: `class a.b` fetches a, then
    // leaves it and the key "b" on the target stack for OP_NEWSLOT instead of reading the field.
    void ClassStatement()
    {
        ExpState es = m_exst;
        Lex();
        m_exst.deref = kNoDeref;
        m_exst.class_or_delete = true;
        PrefixedExpr();
        if (m_exst.deref == kNoDeref) Error("invalid class name");
        if (m_exst.deref == kDerefField) {
            ClassExp();
            EmitDerefOp(OP_NEWSLOT);
            m_fs->PopTarget();
        } else {
            Error("cannot create a class in a local with the syntax(class <local>)");
        }
        m_exst = es;
    }

    // Constants are settled during parsing, so this accepts one literal with an optional minus
    // sign before a number, and no operators beyond that.
    Literal ExpectScalar()
    {
        Literal val;
        switch (m_token) {
        case TK_INTEGER: val = Literal::Int(m_lex.nvalue); break;
        case TK_FLOAT: val = Literal::Float(m_lex.fvalue); break;
        case TK_STRING_LITERAL: val = Literal::String(m_lex.svalue); break;
        case '-':
            Lex();
            switch (m_token) {
            // Negated as unsigned, where overflow is defined: the lowest 32-bit integer has no
            // positive counterpart and comes out unchanged.
            case TK_INTEGER: val = Literal::Int(static_cast<int32_t>(0u - static_cast<uint32_t>(m_lex.nvalue))); break;
            case TK_FLOAT: val = Literal::Float(-m_lex.fvalue); break;
            default: Error("scalar expected : integer,float");
            }
            break;
        default: Error("scalar expected : integer,float or string");
        }
        Lex();
        return val;
    }

    // Emits no instructions. The members go to the environment, and Factor puts a member's value
    // in place of each use.
    void EnumStatement()
    {
        Lex();
        std::string id = Expect(TK_IDENTIFIER);
        Expect('{');
        ConstValue table;
        table.isEnum = true;
        int32_t nval = 0;
        while (m_token != '}') {
            std::string key = Expect(TK_IDENTIFIER);
            Literal val;
            if (m_token == '=') {
                Lex();
                val = ExpectScalar();
            } else {
                // The counter moves on for members without a value and ignores explicit ones: `{
                // A, B = 7, C }` gives 0, 7 and 1.
                val = Literal::Int(nval++);
            }
            bool replaced = false;
            for (auto& m : table.members)
                if (m.first == key) {
                    // A repeated name keeps its place and takes the later value, so the list holds
                    // one entry per name.
                    m.second = val;
                    replaced = true;
                }
            if (!replaced) table.members.emplace_back(key, val);
            if (m_token == ',') Lex();
        }
        m_env.SetConst(id, table);
        Lex();
    }

    void ConstStatement()
    {
        Lex();
        std::string id = Expect(TK_IDENTIFIER);
        Expect('=');
        ConstValue c;
        c.value = ExpectScalar();
        // A constant takes its own separator, unlike other statements: at the
        // top level, where a statement needs one after it, `const K = 1;;`
        // is two statements and `const K = 1; f()` on one line is an error,
        // as scripts written for this language have always found it.
        OptionalSemicolon();
        // Registered at once, so the code that follows can use it, nested functions included; code
        // already compiled is not affected.
        m_env.SetConst(id, c);
    }

    // The layout is OP_PUSHTRAP, body, OP_POPTRAP, a jump over the handler, then the handler
    // itself.
    void TryCatchStatement()
    {
        Lex();
        // Both operands are unknown as yet: the register for the exception and the distance to the
        // handler are filled in below.
        m_fs->AddInstruction(OP_PUSHTRAP, 0, 0);
        // These counts tell `return`, `break` and `continue` in the body how many traps to remove
        // on the way out. They go down again before the handler is compiled, because it no longer
        // runs under this trap.
        m_fs->m_traps++;
        if (!m_fs->m_breaktargets.empty()) m_fs->m_breaktargets.back()++;
        if (!m_fs->m_continuetargets.empty()) m_fs->m_continuetargets.back()++;
        int trappos = m_fs->GetCurrentPos();
        Statement();
        m_fs->m_traps--;
        m_fs->AddInstruction(OP_POPTRAP, 1, 0);
        if (!m_fs->m_breaktargets.empty()) m_fs->m_breaktargets.back()--;
        if (!m_fs->m_continuetargets.empty()) m_fs->m_continuetargets.back()--;
        m_fs->AddInstruction(OP_JMP, 0, 0);
        int jmppos = m_fs->GetCurrentPos();
        // Measured after the jump over the handler has been emitted: with OP_PUSHTRAP at 3 and
        // that jump at 9 the offset is 6, leading to 10, the handler's start.
        m_fs->SetInstructionParam(trappos, 1, m_fs->GetCurrentPos() - trappos);
        Expect(TK_CATCH);
        Expect('(');
        std::string exid = Expect(TK_IDENTIFIER);
        Expect(')');
        int stacksize = m_fs->GetStackSize();
        int ex_target = m_fs->PushLocalVariable(exid);
        m_fs->SetInstructionParam(trappos, 0, ex_target);
        Statement();
        m_fs->SetInstructionParam(jmppos, 1, m_fs->GetCurrentPos() - jmppos);
        CleanStack(stacksize);
    }

    // ---- expressions --------------------------------------------------

    void CommaExpr()
    {
        // Drops the value of each operand but the last. The recursive call takes in the rest of
        // the list, so the loop goes round once at most.
        for (Expression(); m_token == ','; m_fs->PopTarget(), Lex(), CommaExpr()) {
        }
    }

    // Handles assignment and `?:`, which bind more loosely than the levels below. It starts with a
    // fresh m_exst and restores the caller's at the end, so a slot named in an index or argument
    // is not taken for one the outer expression named.
    void Expression()
    {
        NestingGuard guard(*this);
        ExpState es = m_exst;
        m_exst.deref = kNoDeref;
        m_exst.freevar = false;
        m_exst.class_or_delete = false;
        const int targets = m_fs->TargetCount();
        LogicalOrExp();
        switch (m_token) {
        case '=':
        case TK_NEWSLOT:
        case TK_MINUSEQ:
        case TK_PLUSEQ:
        case TK_MULEQ:
        case TK_DIVEQ:
        case TK_MODEQ: {
            int op = m_token;
            int ds = m_exst.deref;
            bool freevar = m_exst.freevar;
            if (ds == kNoDeref) Error("can't assign expression");
            Lex();
            // Recursing here makes assignment group to the right: in `a = b = 3` the inner one is
            // compiled first and its value then goes to a.
            Expression();
            // The kind of target is judged only now, after the value. A
            // constant reads like a free variable: `=` and `<-` refuse it,
            // a compound assignment changes only the loaded copy.
            if (freevar && (op == '=' || op == TK_NEWSLOT)) Error("free variables cannot be modified");
            if (op == TK_NEWSLOT && ds != kDerefField) Error("can't 'create' a local slot");
            // The store takes the container and key (or the value it
            // replaces) and the new value from the stack. A field read
            // before an operator left only the operator's result there
            // (`t.x + 1 = 2`): nothing of this expression to store through.
            if (m_fs->TargetCount() - targets < (ds == kDerefField ? 3 : 2)) Error("can't assign expression");
            switch (op) {
            case TK_NEWSLOT: EmitDerefOp(OP_NEWSLOT); break;
            case '=':
                if (ds == kDerefField) {
                    EmitDerefOp(OP_SET);
                } else {
                    // The value is popped, but the local's register stays on the stack as the
                    // result of the assignment.
                    int src = m_fs->PopTarget();
                    int dst = m_fs->TopTarget();
                    m_fs->AddInstruction(OP_MOVE, dst, src);
                }
                break;
            default: EmitCompoundArith(op, ds == kDerefField); break;
            }
            break;
        }
        case '?': {
            Lex();
            // The condition's target is given up first, so the result may reuse its register. Both
            // branches have to leave their value in `trg`, as the code after them cannot tell
            // which one ran.
            m_fs->AddInstruction(OP_JZ, m_fs->PopTarget());
            int jzpos = m_fs->GetCurrentPos();
            int trg = m_fs->PushTarget();
            Expression();
            int first_exp = m_fs->PopTarget();
            if (trg != first_exp) m_fs->AddInstruction(OP_MOVE, trg, first_exp);
            int endfirstexp = m_fs->GetCurrentPos();
            m_fs->AddInstruction(OP_JMP, 0, 0);
            Expect(':');
            int jmppos = m_fs->GetCurrentPos();
            Expression();
            int second_exp = m_fs->PopTarget();
            if (trg != second_exp) m_fs->AddInstruction(OP_MOVE, trg, second_exp);
            m_fs->SetInstructionParam(jmppos, 1, m_fs->GetCurrentPos() - jmppos);
            // Leads past the first branch and its closing jump. With OP_JZ at 3, the branch at 4
            // to 5 and OP_JMP at 6, the offset is 5 - 3 + 1 = 3, and 4 + 3 = 7 starts the second
            // branch.
            m_fs->SetInstructionParam(jzpos, 1, endfirstexp - jzpos + 1);
            // The first branch's jump lands on whatever comes next, so that must not be merged
            // into the second branch.
            m_fs->SnoozeOpt();
            break;
        }
        default: break;
        }
        m_exst = es;
    }

    void EmitCompoundArith(int tok, bool deref_field)
    {
        int oper;
        switch (tok) {
        case TK_MINUSEQ: oper = '-'; break;
        case TK_PLUSEQ: oper = '+'; break;
        case TK_MULEQ: oper = '*'; break;
        case TK_DIVEQ: oper = '/'; break;
        case TK_MODEQ: oper = '%'; break;
        default: oper = 0; break;
        }
        if (deref_field) {
            int val = m_fs->PopTarget();
            int key = m_fs->PopTarget();
            int src = m_fs->PopTarget();
            // Five values have to fit into four operands, so container and value share one:
            // registers 2 and 5 give (2 << 16) | 5 = 131077.
            m_fs->AddInstruction(OP_COMPARITH, m_fs->PushTarget(), (src << 16) | val, key, oper);
        } else {
            int val = m_fs->PopTarget();
            int src = m_fs->PopTarget();
            m_fs->AddInstruction(OP_COMPARITHL, m_fs->PushTarget(), src, val, oper);
        }
    }

    // The caller must have pushed container, key and value in that order. They are popped in
    // reverse, and one target for the result takes their place.
    void EmitDerefOp(uint8_t op)
    {
        int val = m_fs->PopTarget();
        int key = m_fs->PopTarget();
        int src = m_fs->PopTarget();
        m_fs->AddInstruction(op, m_fs->PushTarget(), src, key, val);
    }

    // Replaces the top two targets, container below key, with one for the result. p3 carries the
    // step for OP_INC and OP_PINC and stays zero for OP_GET and OP_DELETE.
    void Emit2ArgsOP(uint8_t op, int p3 = 0)
    {
        int p2 = m_fs->PopTarget();
        int p1 = m_fs->PopTarget();
        m_fs->AddInstruction(op, m_fs->PushTarget(), p1, p2, p3);
    }

    // Skips the operator, compiles the right operand and combines it with the left one already on
    // the stack. The right one comes off first, so `a - b` is emitted with b as the instruction's
    // second operand and a as its third.
    template <typename F>
    void BinExp(uint8_t op, F operand, int op3 = 0)
    {
        Lex();
        (this->*operand)();
        int op1 = m_fs->PopTarget();
        int op2 = m_fs->PopTarget();
        m_fs->AddInstruction(op, m_fs->PushTarget(), op1, op2, op3);
    }

    // `&&` and `||`: the jump skips the right operand once the left one decides the result.
    // The right operand recurses into `rest`, so one level handles a whole chain.
    void ShortCircuitExp(uint8_t op, void (Compiler::*rest)())
    {
        int first_exp = m_fs->PopTarget();
        int trg = m_fs->PushTarget();
        m_fs->AddInstruction(op, trg, 0, first_exp, 0);
        int jpos = m_fs->GetCurrentPos();
        if (trg != first_exp) m_fs->AddInstruction(OP_MOVE, trg, first_exp);
        Lex();
        (this->*rest)();
        m_fs->SnoozeOpt();
        int second_exp = m_fs->PopTarget();
        if (trg != second_exp) m_fs->AddInstruction(OP_MOVE, trg, second_exp);
        // The jump emitted above lands on the next instruction, so that one has to stay separate
        // from the move.
        m_fs->SnoozeOpt();
        m_fs->SetInstructionParam(jpos, 1, m_fs->GetCurrentPos() - jpos);
    }

    void LogicalOrExp()
    {
        LogicalAndExp();
        if (m_token != TK_OR) return;
        ShortCircuitExp(OP_OR, &Compiler::LogicalOrExp);
    }

    // `&&` recurses and groups to the right, while `in` and `instanceof` go round the loop and
    // group to the left.
    void LogicalAndExp()
    {
        BitwiseOrExp();
        for (;;) {
            switch (m_token) {
            case TK_AND: ShortCircuitExp(OP_AND, &Compiler::LogicalAndExp); break;
            // 'in' and 'instanceof' bind more loosely than comparisons.
            case TK_IN: BinExp(OP_EXISTS, &Compiler::BitwiseOrExp); break;
            case TK_INSTANCEOF: BinExp(OP_INSTANCEOF, &Compiler::BitwiseOrExp); break;
            default: return;
            }
        }
    }

    // One left-associative bitwise level: operand (token operand)*.
    void BitwiseExp(int token, void (Compiler::*operand)(), int bw)
    {
        (this->*operand)();
        while (m_token == token) BinExp(OP_BITW, operand, bw);
    }

    // Each of these levels names the next tighter one as its operand, so `a | b ^ c & d` groups as
    // `a | (b ^ (c & d))`. Comparisons are tighter still: `a & b == c` compares b with c first.
    void BitwiseOrExp() { BitwiseExp('|', &Compiler::BitwiseXorExp, BW_OR); }
    void BitwiseXorExp() { BitwiseExp('^', &Compiler::BitwiseAndExp, BW_XOR); }
    void BitwiseAndExp() { BitwiseExp('&', &Compiler::CompExp, BW_AND); }

    void CompExp()
    {
        ShiftExp();
        for (;;) {
            switch (m_token) {
            case TK_EQ: BinExp(OP_EQ, &Compiler::ShiftExp); break;
            case '>': BinExp(OP_CMP, &Compiler::ShiftExp, CMP_G); break;
            case '<': BinExp(OP_CMP, &Compiler::ShiftExp, CMP_L); break;
            case TK_GE: BinExp(OP_CMP, &Compiler::ShiftExp, CMP_GE); break;
            case TK_LE: BinExp(OP_CMP, &Compiler::ShiftExp, CMP_LE); break;
            case TK_NE: BinExp(OP_NE, &Compiler::ShiftExp); break;
            default: return;
            }
        }
    }

    // Looser than `+` and `-`, tighter than comparisons: `1 << 2 + 3` shifts by 5.
    void ShiftExp()
    {
        PlusExp();
        for (;;) {
            switch (m_token) {
            case TK_USHIFTR: BinExp(OP_BITW, &Compiler::PlusExp, BW_USHIFTR); break;
            case TK_SHIFTL: BinExp(OP_BITW, &Compiler::PlusExp, BW_SHIFTL); break;
            case TK_SHIFTR: BinExp(OP_BITW, &Compiler::PlusExp, BW_SHIFTR); break;
            default: return;
            }
        }
    }

    void PlusExp()
    {
        MultExp();
        for (;;) {
            switch (m_token) {
            case '+':
            // m_token is copied into the argument before BinExp reads on, so it still names this
            // operator.
            case '-': BinExp(OP_ARITH, &Compiler::MultExp, m_token); break;
            default: return;
            }
        }
    }

    void MultExp()
    {
        PrefixedExpr();
        for (;;) {
            switch (m_token) {
            case '*':
            case '/':
            case '%': BinExp(OP_ARITH, &Compiler::PrefixedExpr, m_token); break;
            default: return;
            }
        }
    }

    // An operand that names no slot (a literal, a parenthesis, a unary
    // operator's result) leaves the expression's last named slot in place for
    // a later assignment; a call after a name clears it. A call or postfix
    // operator acts only on a slot this operand named itself: on one named
    // before an operator it would take that operand's registers too.
    void PrefixedExpr()
    {
        const ExpState carried = m_exst;
        m_exst.deref = kCarried;
        Postfixes(Factor());
        if (m_exst.deref == kCarried) m_exst = carried;
    }

    bool OperandNamesSlot() const { return m_exst.deref != kNoDeref && m_exst.deref != kCarried; }

    // Field accesses, calls and postfix operators after a factor; `pos` is
    // the register of the local (or loaded free variable) it named, else -1.
    void Postfixes(int pos)
    {
        for (;;) {
            switch (m_token) {
            case '.': {
                pos = -1;
                Lex();
                if (m_token == TK_PARENT) {
                    Lex();
                    if (!NeedGet()) Error("parent cannot be set");
                    int src = m_fs->PopTarget();
                    m_fs->AddInstruction(OP_GETPARENT, m_fs->PushTarget(), src);
                } else {
                    m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(Expect(TK_IDENTIFIER)));
                    // The next token decides: if it works on the slot itself, container and key
                    // stay on the stack for it; otherwise the field is read now.
                    if (NeedGet()) Emit2ArgsOP(OP_GET);
                }
                m_exst.deref = kDerefField;
                m_exst.freevar = false;
                break;
            }
            case '[':
                // On a new line '[' could also open the next `[key] = value` entry of a table, so
                // it is refused instead of being taken as an index.
                if (m_lex.prevtoken == '\n') Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
                Lex();
                Expression();
                Expect(']');
                pos = -1;
                if (NeedGet()) Emit2ArgsOP(OP_GET);
                m_exst.deref = kDerefField;
                m_exst.freevar = false;
                break;
            case TK_MINUSMINUS:
            case TK_PLUSPLUS:
                // After a line break the operator is not read as a postfix one, so a `++` that
                // opens the next line can begin a statement of its own.
                if (OperandNamesSlot() && !IsEndOfStatement()) {
                    int tok = m_token;
                    Lex();
                    int diff = tok == TK_MINUSMINUS ? -1 : 1;
                    if (pos < 0) {
                        Emit2ArgsOP(OP_PINC, diff);
                    } else {
                        int src = m_fs->PopTarget();
                        m_fs->AddInstruction(OP_PINCL, m_fs->PushTarget(), src, 0, diff);
                    }
                }
                return;
            case '(': {
                if (OperandNamesSlot()) {
                    if (pos < 0) {
                        // A call wants the function and its `this` in two targets. OP_PREPCALL
                        // looks the key up and fills both, so a method receives the object it was
                        // called on. Key and container are popped first, which frees their places
                        // for the two results.
                        int key = m_fs->PopTarget();
                        int table = m_fs->PopTarget();
                        int closure = m_fs->PushTarget();
                        int ttarget = m_fs->PushTarget();
                        m_fs->AddInstruction(OP_PREPCALL, closure, key, table, ttarget);
                    } else {
                        // A function held in a register has no container, so the caller's own
                        // `this`, in register 0, is passed on.
                        m_fs->AddInstruction(OP_MOVE, m_fs->PushTarget(), 0);
                    }
                } else {
                    m_fs->AddInstruction(OP_MOVE, m_fs->PushTarget(), 0);
                }
                // A call's result is a plain value. Clearing this makes `f() = 1` an error and
                // sends the second call in `f()()` down the branch without a container.
                m_exst.deref = kNoDeref;
                Lex();
                FunctionCallArgs();
                break;
            }
            default: return;
            }
        }
    }

    // Tells whether a field just named should be read now. '(' is among the exceptions because
    // OP_PREPCALL does the lookup itself. Under class_or_delete the last field stays unread, but
    // one followed by '.' or '[' is still fetched: `delete a.b.c` reads a.b and leaves c as a key.
    bool NeedGet() const
    {
        switch (m_token) {
        case '=':
        case '(':
        case TK_NEWSLOT:
        case TK_PLUSPLUS:
        case TK_MINUSMINUS:
        case TK_PLUSEQ:
        case TK_MINUSEQ:
        case TK_MULEQ:
        case TK_DIVEQ:
        case TK_MODEQ: return false;
        default: break;
        }
        return !m_exst.class_or_delete || m_token == '.' || m_token == '[';
    }

    // A negative target asks for a new temporary. Values from zero up travel inside the
    // instruction; a negative one, such as `const K = -1` yields, goes through the constant table.
    void EmitLoadConstInt(int32_t value, int target)
    {
        if (target < 0) target = m_fs->PushTarget();
        if (value >= 0) m_fs->AddInstruction(OP_LOADINT, target, value);
        else m_fs->AddInstruction(OP_LOAD, target, m_fs->GetConstant(Literal::Int(value)));
    }

    void EmitLoadConstFloat(float value, int target)
    {
        if (target < 0) target = m_fs->PushTarget();
        // The operand is an integer, so the float's bits are copied in unchanged: 1.0 travels as
        // 0x3F800000. A cast would convert the number and lose its fraction.
        int32_t bits;
        std::memcpy(&bits, &value, 4);
        m_fs->AddInstruction(OP_LOADFLOAT, target, bits);
    }

    // Loads a constant's value into a new temporary and answers its register.
    int EmitLoadLiteral(const Literal& value)
    {
        int target = m_fs->PushTarget();
        switch (value.kind) {
        case Literal::Kind::Integer: EmitLoadConstInt(value.integer, target); break;
        case Literal::Kind::Float: EmitLoadConstFloat(value.real, target); break;
        default: m_fs->AddInstruction(OP_LOAD, target, m_fs->GetConstant(value)); break;
        }
        return target;
    }

    // Compiles the innermost operand. It returns a register if the operand named a local, free
    // variable or constant and -1 otherwise, which is how Postfixes chooses between register and
    // field instructions.
    int Factor()
    {
        switch (m_token) {
        case TK_STRING_LITERAL:
            m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(m_lex.svalue));
            Lex();
            break;
        case TK_VARGC:
            Lex();
            m_fs->AddInstruction(OP_VARGC, m_fs->PushTarget());
            break;
        case TK_VARGV: {
            Lex();
            Expect('[');
            Expression();
            Expect(']');
            int src = m_fs->PopTarget();
            m_fs->AddInstruction(OP_GETVARGV, m_fs->PushTarget(), src);
            break;
        }
        case TK_IDENTIFIER:
        case TK_CONSTRUCTOR:
        case TK_THIS: {
            std::string id;
            switch (m_token) {
            case TK_IDENTIFIER: id = m_lex.svalue; break;
            case TK_THIS: id = "this"; break;
            default: id = "constructor"; break;
            }
            Lex();
            m_exst.freevar = false;
            // The order of lookup is fixed: local, outer variable, compile-time constant, then a
            // field of `this`. A local therefore hides a constant of the same name.
            int pos = m_fs->GetLocalVariable(id);
            if (pos != -1) {
                // A local is used in place: its own register goes on the target stack and nothing
                // is emitted.
                m_fs->PushTarget(pos);
                m_exst.deref = pos;
                return pos;
            }
            pos = m_fs->GetOuterVariable(id);
            if (pos != -1) {
                m_exst.deref = m_fs->PushTarget();
                m_fs->AddInstruction(OP_LOADFREEVAR, m_exst.deref, pos);
                m_exst.freevar = true;
                return m_exst.deref;
            }
            ConstValue constant;
            if (m_env.GetConst(id, constant)) {
                Literal value = constant.value;
                if (constant.isEnum) {
                    Expect('.');
                    std::string member = Expect(TK_IDENTIFIER);
                    bool found = false;
                    for (const auto& m : constant.members)
                        if (m.first == member) {
                            value = m.second;
                            found = true;
                        }
                    if (!found) Error("invalid constant [" + id + "." + member + "]");
                }
                m_exst.deref = EmitLoadLiteral(value);
                m_exst.freevar = true;
                return m_exst.deref;
            }
            // Any other name is taken as a field of `this` and looked up at run time, so a
            // misspelt name is not reported here.
            m_fs->PushTarget(0);
            m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(id));
            if (NeedGet()) Emit2ArgsOP(OP_GET);
            m_exst.deref = kDerefField;
            return -1;
        }
        case TK_PARENT:
            // The delegate (or base class) of `this`: a value, never a slot.
            Lex();
            m_fs->AddInstruction(OP_GETPARENT, m_fs->PushTarget(), 0);
            break;
        case TK_DOUBLE_COLON:
            m_fs->AddInstruction(OP_LOADROOTTABLE, m_fs->PushTarget());
            m_exst.deref = kDerefField;
            m_token = '.';  // continue as a field access on the root table
            break;
        case TK_NULL:
            m_fs->AddInstruction(OP_LOADNULLS, m_fs->PushTarget(), 1);
            Lex();
            break;
        case TK_INTEGER:
            EmitLoadConstInt(m_lex.nvalue, -1);
            Lex();
            break;
        case TK_FLOAT:
            EmitLoadConstFloat(m_lex.fvalue, -1);
            Lex();
            break;
        case TK_TRUE:
        case TK_FALSE:
            m_fs->AddInstruction(OP_LOADBOOL, m_fs->PushTarget(), m_token == TK_TRUE ? 1 : 0);
            Lex();
            break;
        case '[': {
            m_fs->AddInstruction(OP_NEWARRAY, m_fs->PushTarget());
            // Position of OP_NEWARRAY, kept so that the element count can be written into it after
            // the last element.
            int apos = m_fs->GetCurrentPos();
            int key = 0;
            Lex();
            while (m_token != ']') {
                Expression();
                if (m_token == ',') Lex();
                int val = m_fs->PopTarget();
                int array = m_fs->TopTarget();
                m_fs->AddInstruction(OP_APPENDARRAY, array, val);
                key++;
            }
            m_fs->SetInstructionParam(apos, 1, key);
            Lex();
            break;
        }
        case '{':
            m_fs->AddInstruction(OP_NEWTABLE, m_fs->PushTarget());
            Lex();
            ParseTableOrClass(',');
            break;
        case TK_FUNCTION: FunctionExp(); break;
        case TK_CLASS:
            Lex();
            ClassExp();
            break;
        case '-': UnaryOP(OP_NEG); break;
        case '!': UnaryOP(OP_NOT); break;
        case '~': UnaryOP(OP_BWNOT); break;
        case TK_TYPEOF: UnaryOP(OP_TYPEOF); break;
        case TK_RESUME: UnaryOP(OP_RESUME); break;
        case TK_CLONE: UnaryOP(OP_CLONE); break;
        case TK_MINUSMINUS:
        case TK_PLUSPLUS: PrefixIncDec(m_token); break;
        case TK_DELETE: DeleteExpr(); break;
        case TK_DELEGATE: DelegateExpr(); break;
        case '(':
            Lex();
            CommaExpr();
            Expect(')');
            break;
        default: Error("expression expected");
        }
        return -1;
    }

    // A chain such as `!!!a` recurses through here without passing Expression, hence the guard.
    // The operand includes its postfixes, so `-a.b` reads the field before negating it.
    void UnaryOP(uint8_t op)
    {
        NestingGuard guard(*this);
        Lex();
        PrefixedExpr();
        int src = m_fs->PopTarget();
        m_fs->AddInstruction(op, m_fs->PushTarget(), src);
    }

    // Expects the function and `this` on the target stack, compiles the arguments above them and
    // then replaces all of it with one target for the result.
    void FunctionCallArgs()
    {
        int nargs = 1;  // this
        while (m_token != ')') {
            Expression();
            // Arguments have to fill consecutive registers after `this`. A local would put its own
            // register on the stack, so it is copied to a temporary.
            MoveIfCurrentTargetIsLocal();
            nargs++;
            if (m_token == ',') {
                Lex();
                if (m_token == ')') Error("expression expected, found ')'");
            }
        }
        Lex();
        for (int i = 0; i < nargs - 1; i++) m_fs->PopTarget();
        // For `f(a, 2)` nargs is 3. With `this` in register 5 and the arguments in 6 and 7, the
        // loop removes two targets and this pop yields 5, the base passed to OP_CALL.
        int stackbase = m_fs->PopTarget();
        int closure = m_fs->PopTarget();
        m_fs->AddInstruction(OP_CALL, m_fs->PushTarget(), closure, stackbase, nargs);
    }

    void MoveIfCurrentTargetIsLocal()
    {
        int trg = m_fs->TopTarget();
        if (m_fs->IsLocal(trg)) {
            trg = m_fs->PopTarget();
            m_fs->AddInstruction(OP_MOVE, m_fs->PushTarget(), trg);
        }
    }

    // Fills the table or class on top of the target stack and consumes the terminator. The
    // separator tells the kinds apart: ',' for tables and attribute lists, ';' for class bodies,
    // the one place where attributes and `static` are recognised.
    void ParseTableOrClass(int separator, int terminator = '}')
    {
        // The instruction that created the table must be the last one emitted at this point,
        // because its size operand is patched through this index.
        int tpos = m_fs->GetCurrentPos();
        int nkeys = 0;
        while (m_token != terminator) {
            bool hasattrs = false;
            bool isstatic = false;
            if (separator == ';') {
                if (m_token == TK_ATTR_OPEN) {
                    // Pushed before the member's key, so the attribute table lies below key and
                    // value on the stack and is popped after them.
                    m_fs->AddInstruction(OP_NEWTABLE, m_fs->PushTarget());
                    Lex();
                    ParseTableOrClass(',', TK_ATTR_CLOSE);
                    hasattrs = true;
                }
                if (m_token == TK_STATIC) {
                    isstatic = true;
                    Lex();
                }
            }
            switch (m_token) {
            case TK_FUNCTION:
            case TK_CONSTRUCTOR: {
                int tk = m_token;
                Lex();
                std::string id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : std::string("constructor");
                Expect('(');
                m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(id));
                CreateFunction(Literal::String(id));
                m_fs->AddInstruction(OP_CLOSURE, m_fs->PushTarget(), static_cast<int>(m_fs->m_proto.functions.size()) - 1, 0);
                break;
            }
            case '[':
                Lex();
                CommaExpr();
                Expect(']');
                Expect('=');
                Expression();
                break;
            default:
                m_fs->AddInstruction(OP_LOAD, m_fs->PushTarget(), m_fs->GetStringConstant(Expect(TK_IDENTIFIER)));
                Expect('=');
                Expression();
                break;
            }
            if (m_token == separator) Lex();  // the separator is optional
            nkeys++;
            int val = m_fs->PopTarget();
            int key = m_fs->PopTarget();
            if (hasattrs) m_fs->PopTarget();
            // OP_NEWSLOTA is not given the attribute table's register; the flag alone says that
            // there is one.
            int flags = (hasattrs ? kNewSlotAttributesFlag : 0) | (isstatic ? kNewSlotStaticFlag : 0);
            int table = m_fs->TopTarget();
            m_fs->AddInstruction(OP_NEWSLOTA, flags, table, key, val);
        }
        // In OP_CLASS the same operand holds the base class's register, so it is left alone for
        // class bodies.
        if (separator == ',') m_fs->SetInstructionParam(tpos, 1, nkeys);  // size hint
        Lex();
    }

    // Base class and attributes are both optional and are compiled before OP_CLASS, which reads
    // their registers. The class stays on the target stack as the value.
    void ClassExp()
    {
        int base = -1;
        int attrs = -1;
        if (m_token == TK_EXTENDS) {
            Lex();
            Expression();
            base = m_fs->TopTarget();
        }
        if (m_token == TK_ATTR_OPEN) {
            Lex();
            m_fs->AddInstruction(OP_NEWTABLE, m_fs->PushTarget());
            ParseTableOrClass(',', TK_ATTR_CLOSE);
            attrs = m_fs->TopTarget();
        }
        Expect('{');
        // Popped in reverse order of pushing. The numbers saved in `base` and `attrs` stay usable
        // because OP_CLASS is emitted right after, before other code can reuse the registers.
        if (attrs != -1) m_fs->PopTarget();
        if (base != -1) m_fs->PopTarget();
        m_fs->AddInstruction(OP_CLASS, m_fs->PushTarget(), base, attrs != -1 ? attrs : kNone, 0);
        ParseTableOrClass(';');
    }

    // `delegate d : t` compiles the delegate first and the table second, so they come off the
    // stack the other way round.
    void DelegateExpr()
    {
        Lex();
        CommaExpr();
        Expect(':');
        CommaExpr();
        int table = m_fs->PopTarget();
        int delegate = m_fs->PopTarget();
        m_fs->AddInstruction(OP_DELEGATE, m_fs->PushTarget(), table, delegate);
    }

    // class_or_delete keeps the last field unread, leaving container and key for OP_DELETE. A name
    // held in a register, be it a local, a free variable or a constant, is refused.
    void DeleteExpr()
    {
        NestingGuard guard(*this);
        ExpState es = m_exst;
        Lex();
        m_exst.deref = kNoDeref;
        m_exst.class_or_delete = true;
        PrefixedExpr();
        if (m_exst.deref == kDerefField) Emit2ArgsOP(OP_DELETE);
        else if (m_exst.deref == kNoDeref) Error("can't delete an expression");
        else Error("cannot delete a local");
        m_exst = es;
    }

    // The operand is parsed with class_or_delete set, as in DeleteExpr, so a field arrives as
    // container and key and OP_INC can update it in place.
    void PrefixIncDec(int token)
    {
        NestingGuard guard(*this);
        ExpState es = m_exst;
        Lex();
        m_exst.deref = kNoDeref;
        m_exst.class_or_delete = true;
        PrefixedExpr();
        int diff = token == TK_MINUSMINUS ? -1 : 1;
        if (m_exst.deref == kDerefField) {
            Emit2ArgsOP(OP_INC, diff);
        } else {
            // A local changes in place; any other value is a temporary that
            // is incremented and left as the result.
            int src = m_fs->PopTarget();
            m_fs->AddInstruction(OP_INCL, m_fs->PushTarget(), src, 0, diff);
        }
        m_exst = es;
    }

    void FunctionExp()
    {
        Lex();
        Expect('(');
        CreateFunction(Literal::Null());
        m_fs->AddInstruction(OP_CLOSURE, m_fs->PushTarget(), static_cast<int>(m_fs->m_proto.functions.size()) - 1, 0);
    }

    // Expects the '(' to have been consumed. Compiles parameters, outer variables and body, then
    // appends the result to the enclosing function's list; the caller emits OP_CLOSURE for it.
    void CreateFunction(const Literal& name)
    {
        auto funcstate = std::make_unique<FuncState>(m_fs, [this](const std::string& m) { Error(m); });
        funcstate->m_proto.name = name;
        funcstate->AddParameter("this");
        funcstate->m_proto.sourcename = Literal::String(m_sourcename);
        int defparams = 0;
        while (m_token != ')') {
            if (m_token == TK_VARPARAMS) {
                if (defparams > 0) Error("function with default parameters cannot have variable number of parameters");
                funcstate->m_proto.varparams = true;
                Lex();
                if (m_token != ')') Error("expected ')'");
                break;
            }
            std::string paramname = Expect(TK_IDENTIFIER);
            funcstate->AddParameter(paramname);
            if (m_token == '=') {
                Lex();
                // m_fs still points to the enclosing function, so defaults are compiled there and
                // evaluated when the closure is created, not when it is called. Their registers
                // stay taken until all parameters have been read.
                Expression();
                funcstate->AddDefaultParam(m_fs->TopTarget());
                defparams++;
            } else if (defparams > 0) {
                Error("expected '='");
            }
            if (m_token == ',') Lex();
            else if (m_token != ')') Error("expected ')' or ','");
        }
        Expect(')');
        for (int n = 0; n < defparams; n++) m_fs->PopTarget();
        if (m_token == ':') {
            // The names listed here are the ones Factor can later find through GetOuterVariable.
            Lex();
            Expect('(');
            while (m_token != ')') {
                std::string paramname = Expect(TK_IDENTIFIER);
                funcstate->AddOuterValue(paramname);
                if (m_token == ',') Lex();
                else if (m_token != ')') Error("expected ')' or ','");
            }
            Lex();
        }
        FuncState* currchunk = m_fs;
        m_fs = funcstate.get();
        Statement();
        // If a line break followed the body, the lexer has already moved on to the next token's
        // line, so the line of the body's last token is used instead.
        funcstate->AddLineInfos(m_lex.prevtoken == '\n' ? m_lex.lasttokenline : m_lex.currentline, m_lineinfo, true);
        funcstate->AddInstruction(OP_RETURN, kNone);
        funcstate->SetStackSize(0);
        m_fs = currchunk;
        m_fs->m_proto.functions.push_back(funcstate->Build());
    }

    Lexer m_lex;
    std::string m_sourcename;
    bool m_lineinfo;
    CompileEnv& m_env;
    // The lookahead: read from the lexer but not yet consumed.
    int m_token = 0;
    // Measured when the object is built, so Compile has to run on the thread that created the
    // Compiler.
    uintptr_t m_stackLimit = StackLimit();
    ExpState m_exst;
    std::unique_ptr<FuncState> m_root;
    // The function now receiving instructions. Borrowed: the outermost one belongs to m_root, a
    // nested one to the CreateFunction call that is compiling it.
    FuncState* m_fs = nullptr;
};

}  // namespace

// Copies the constant out; on a miss `out` is left as it was.
bool MapCompileEnv::GetConst(const std::string& name, ConstValue& out)
{
    auto it = m_consts.find(name);
    if (it == m_consts.end()) return false;
    out = it->second;
    return true;
}

// Declaring a name again replaces its earlier value.
void MapCompileEnv::SetConst(const std::string& name, const ConstValue& value) { m_consts[name] = value; }

// Writes `out` on success and `error` on a CompileFailure, not both. Constants and enums reach
// `env` while parsing goes on, so those declared before an error have already been registered
// there.
bool Compile(std::string_view source, const std::string& sourcename, bool debuginfo, CompileEnv& env,
             ProtoData& out, CompileError& error)
{
    Compiler compiler(source, sourcename, debuginfo, env);
    try {
        std::unique_ptr<ProtoData> proto = compiler.Compile();
        out = std::move(*proto);
        return true;
    } catch (const CompileFailure& failure) {
        error.message = failure.message;
        error.source = sourcename;
        error.line = compiler.Line();
        error.column = compiler.Column();
        return false;
    }
}

}  // namespace sqimpl
