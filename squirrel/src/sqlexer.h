#pragma once

// Tokenizer of the script language. Errors are raised through the callback,
// which must not return (the compiler unwinds from it).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sqimpl {

enum Token : int {
    TK_EOB = 0,
    TK_IDENTIFIER = 258, TK_STRING_LITERAL, TK_INTEGER, TK_FLOAT,
    TK_DELEGATE, TK_DELETE, TK_EQ, TK_NE, TK_LE, TK_GE, TK_SWITCH, TK_ARROW,
    TK_AND, TK_OR, TK_IF, TK_ELSE, TK_WHILE, TK_BREAK, TK_FOR, TK_DO, TK_NULL,
    TK_FOREACH, TK_IN, TK_NEWSLOT, TK_MODULO, TK_LOCAL, TK_CLONE, TK_FUNCTION,
    TK_RETURN, TK_TYPEOF, TK_UMINUS, TK_PLUSEQ, TK_MINUSEQ, TK_CONTINUE, TK_YIELD,
    TK_TRY, TK_CATCH, TK_THROW, TK_SHIFTL, TK_SHIFTR, TK_RESUME, TK_DOUBLE_COLON,
    TK_CASE, TK_DEFAULT, TK_THIS, TK_PLUSPLUS, TK_MINUSMINUS, TK_PARENT, TK_USHIFTR,
    TK_CLASS, TK_EXTENDS, TK_CONSTRUCTOR, TK_INSTANCEOF, TK_VARPARAMS, TK_VARGC,
    TK_VARGV, TK_TRUE, TK_FALSE, TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_ATTR_OPEN,
    TK_ATTR_CLOSE, TK_STATIC, TK_ENUM, TK_CONST,
};

class Lexer {
public:
    using ErrorFn = std::function<void(const std::string& message)>;

    Lexer(std::string_view source, ErrorFn error);

    int Lex();
    // Text of a keyword or operator token, for error messages.
    static std::string TokenText(int token);

    std::string svalue;    // identifier or string literal
    int32_t nvalue = 0;    // integer literal (wraps to 32 bits, the width of SQInteger)
    float fvalue = 0.0f;   // float literal
    int currentline = 1;
    // Columns of the first line count from 0, of later lines from 1, as
    // compile errors have always been reported.
    int currentcolumn = 0;
    int prevtoken = -1;
    int lasttokenline = 1;

private:
    int Cur() const { return m_pos < m_src.size() ? static_cast<unsigned char>(m_src[m_pos]) : 0; }
    bool AtEnd() const { return m_pos >= m_src.size(); }
    void Next()
    {
        if (m_pos < m_src.size()) ++m_pos;
        ++currentcolumn;
    }
    // Consumes `c` when it is the next character.
    bool Take(int c)
    {
        if (Cur() != c) return false;
        Next();
        return true;
    }
    // `pair` when `c` comes next (and is consumed), else `single`.
    int PairOr(int c, int pair, int single) { return Take(c) ? pair : single; }
    int Return(int token)
    {
        prevtoken = m_curtoken;
        m_curtoken = token;
        return token;
    }
    [[noreturn]] void Error(const std::string& message);
    int ReadString(int delim, bool verbatim);
    int ReadNumber();
    int ReadId();
    void BlockComment();

    std::string_view m_src;
    size_t m_pos = 0;
    int m_curtoken = -1;
    ErrorFn m_error;
};

}  // namespace sqimpl
