/*
 * Turns script text into tokens, one for each call of Lex(). Lex() skips blanks and comments,
 * picks a branch by the current character, and hands strings, numbers and names to the Read
 * functions. Those leave their result in svalue, nvalue or fvalue, which a later literal or name
 * overwrites, so a caller must take the value before asking for the next token. Line counts are
 * kept by whichever routine consumes a line break. Failures go through Error(), which does not
 * come back, so the code after such a call relies on the condition it checked.
 */
#include "sqlexer.h"

#include <cctype>
#include <cstdlib>
#include <unordered_map>

namespace sqimpl {

namespace {

struct Keyword {
    const char* text;
    int token;
};

// ReadId() matches names against this table and TokenText() reads it backwards, so a keyword added
// here is both recognised and printable.
const Keyword kKeywords[] = {
    {"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE}, {"break", TK_BREAK},
    {"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL}, {"function", TK_FUNCTION},
    {"local", TK_LOCAL}, {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"in", TK_IN}, {"typeof", TK_TYPEOF},
    {"delegate", TK_DELEGATE}, {"delete", TK_DELETE}, {"try", TK_TRY}, {"catch", TK_CATCH},
    {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD}, {"resume", TK_RESUME},
    {"switch", TK_SWITCH}, {"case", TK_CASE}, {"default", TK_DEFAULT}, {"this", TK_THIS},
    {"parent", TK_PARENT}, {"class", TK_CLASS}, {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR}, {"instanceof", TK_INSTANCEOF}, {"vargc", TK_VARGC},
    {"vargv", TK_VARGV}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
    {"enum", TK_ENUM}, {"const", TK_CONST},
};

// Serves TokenText() only. Lex() recognises operators by its own branches, so a new operator needs
// a case there as well as an entry here.
const Keyword kOperators[] = {
    {"==", TK_EQ}, {"!=", TK_NE}, {"<=", TK_LE}, {">=", TK_GE}, {"&&", TK_AND}, {"||", TK_OR},
    {"<-", TK_NEWSLOT}, {"+=", TK_PLUSEQ}, {"-=", TK_MINUSEQ}, {"*=", TK_MULEQ}, {"/=", TK_DIVEQ},
    {"%=", TK_MODEQ}, {"<<", TK_SHIFTL}, {">>", TK_SHIFTR}, {">>>", TK_USHIFTR}, {"::", TK_DOUBLE_COLON},
    {"++", TK_PLUSPLUS}, {"--", TK_MINUSMINUS}, {"...", TK_VARPARAMS}, {"</", TK_ATTR_OPEN},
    {"/>", TK_ATTR_CLOSE},
};

}  // namespace

// The source is held as a view, not copied: its text must outlive the lexer.
Lexer::Lexer(std::string_view source, ErrorFn error) : m_src(source), m_error(std::move(error)) {}

void Lexer::Error(const std::string& message)
{
    m_error(message);
    std::abort();  // the callback unwinds; reaching here is a programming error
}

// Gives an empty string for a token in neither table, such as an identifier, a literal or a
// one-character token, so the caller has to word those itself.
std::string Lexer::TokenText(int token)
{
    for (const auto& k : kKeywords)
        if (k.token == token) return k.text;
    for (const auto& k : kOperators)
        if (k.token == token) return k.text;
    return {};
}

// Entered with the opening mark already consumed. Comments do not nest: the first closing mark
// ends them.
void Lexer::BlockComment()
{
    for (;;) {
        switch (Cur()) {
        case '*':
            Next();
            if (Cur() == '/') {
                Next();
                return;
            }
            continue;
        case '\n':
            ++currentline;
            Next();
            continue;
        // Cur() gives 0 both at the end of the text and for a zero byte inside it; AtEnd() tells
        // them apart, and the byte is skipped like other comment text.
        case 0:
            if (AtEnd()) Error("missing \"*/\" in comment");
            Next();
            continue;
        default:
            Next();
        }
    }
}

int Lexer::Lex()
{
    // Taken before blanks are skipped, so it is the line on which the previous token ended, even
    // when the next one stands several lines below.
    lasttokenline = currentline;
    while (!AtEnd()) {
        int c = Cur();
        switch (c) {
        case '\t':
        case '\r':
        case ' ':
            Next();
            continue;
        case '\n':
            ++currentline;
            // A line break is recorded as if it were a token but is not returned. For "a", a line
            // break and "b", the call that returns "b" leaves '\n' in prevtoken, which shows the
            // caller that a new line came between them.
            prevtoken = m_curtoken;
            m_curtoken = '\n';
            Next();
            // Set after Next(), which would otherwise add one to it.
            currentcolumn = 1;
            continue;
        case '/':
            Next();
            switch (Cur()) {
            case '*':
                Next();
                BlockComment();
                continue;
            case '/':
                while (!AtEnd() && Cur() != '\n') Next();
                // The line break is left in place, so that the main loop counts the line and
                // records it in prevtoken.
                continue;
            case '=':
                Next();
                return Return(TK_DIVEQ);
            case '>':
                Next();
                return Return(TK_ATTR_CLOSE);
            default:
                return Return('/');
            }
        case '=':
            Next();
            return Return(PairOr('=', TK_EQ, '='));
        case '<':
            Next();
            switch (Cur()) {
            case '=': Next(); return Return(TK_LE);
            // The longest operator wins whatever the spacing suggests: "a<-1" reads as a new-slot
            // operator followed by 1, not as a comparison with minus one.
            case '-': Next(); return Return(TK_NEWSLOT);
            case '<': Next(); return Return(TK_SHIFTL);
            case '/': Next(); return Return(TK_ATTR_OPEN);
            default: return Return('<');
            }
        case '>':
            Next();
            if (Take('=')) return Return(TK_GE);
            // Two characters are consumed by now, and a third '>' decides between the two right
            // shifts.
            if (Take('>')) return Return(PairOr('>', TK_USHIFTR, TK_SHIFTR));
            return Return('>');
        case '!':
            Next();
            return Return(PairOr('=', TK_NE, '!'));
        case '@': {
            Next();
            if (Cur() != '"') Error("string expected");
            int t = ReadString('"', true);
            // ReadString() gives -1 only when the text ends right after the opening quote; a
            // string that breaks off later is reported there.
            if (t == -1) Error("error parsing the string");
            return Return(t);
        }
        case '"':
        case '\'': {
            int t = ReadString(c, false);
            if (t == -1) Error("error parsing the string");
            return Return(t);
        }
        case '{': case '}': case '(': case ')': case '[': case ']':
        case ';': case ',': case '?': case '^': case '~':
            Next();
            // One-character tokens are their own character codes. These stay below 256, while the
            // named tokens after TK_EOB start at 258, so the two cannot clash.
            return Return(c);
        case '.':
            Next();
            if (!Take('.')) return Return('.');
            if (!Take('.')) Error("invalid token '..'");
            return Return(TK_VARPARAMS);
        case '&':
            Next();
            return Return(PairOr('&', TK_AND, '&'));
        case '|':
            Next();
            return Return(PairOr('|', TK_OR, '|'));
        case ':':
            Next();
            return Return(PairOr(':', TK_DOUBLE_COLON, ':'));
        case '*':
            Next();
            return Return(PairOr('=', TK_MULEQ, '*'));
        case '%':
            Next();
            return Return(PairOr('=', TK_MODEQ, '%'));
        case '-':
            Next();
            if (Take('=')) return Return(TK_MINUSEQ);
            return Return(PairOr('-', TK_MINUSMINUS, '-'));
        case '+':
            Next();
            if (Take('=')) return Return(TK_PLUSEQ);
            return Return(PairOr('+', TK_PLUSPLUS, '+'));
        default:
            // Cur() yields values from 0 to 255, as the character class functions require; a plain
            // negative char would not do.
            if (std::isdigit(c)) return Return(ReadNumber());
            if (std::isalpha(c) || c == '_') return Return(ReadId());
            if (std::iscntrl(c)) Error("unexpected character(control)");
            Next();
            return Return(c);
        }
    }
    // The end of the text is no token: the token before it stays the
    // previous one. So a function whose closing brace is followed only by
    // the last line break ends on the line after the brace.
    return TK_EOB;
}

// The caller has checked that the first character is a letter or an underscore, so the loop takes
// it untested; digits are accepted from the second on. The keyword comparison is exact, so "While"
// is an identifier.
int Lexer::ReadId()
{
    svalue.clear();
    do {
        svalue += static_cast<char>(Cur());
        Next();
    } while (std::isalnum(Cur()) || Cur() == '_');
    for (const auto& k : kKeywords)
        if (svalue == k.text) return k.token;
    return TK_IDENTIFIER;
}

// Starts on the opening quote and leaves the position after the closing one. The text, with
// escapes resolved, is gathered in svalue.
int Lexer::ReadString(int delim, bool verbatim)
{
    svalue.clear();
    Next();
    if (AtEnd()) return -1;
    for (;;) {
        // The end of the text enters the loop too, so that an unclosed string reaches the error
        // instead of passing for a closed one.
        while (AtEnd() || Cur() != delim) {
            if (AtEnd()) Error("unfinished string");
            int c = Cur();
            switch (c) {
            case '\n':
                if (!verbatim) Error("newline in a constant");
                svalue += '\n';
                Next();
                ++currentline;
                break;
            case '\\':
                if (verbatim) {
                    svalue += '\\';
                    Next();
                    break;
                }
                Next();
                switch (Cur()) {
                case 'x': {
                    Next();
                    if (!std::isxdigit(Cur())) Error("hexadecimal number expected");
                    // Room for four hexadecimal digits and the terminating zero that strtoul()
                    // needs.
                    char digits[5];
                    int n = 0;
                    while (std::isxdigit(Cur()) && n < 4) {
                        digits[n++] = static_cast<char>(Cur());
                        Next();
                    }
                    digits[n] = 0;
                    // Up to four digits are read but one char is stored, which keeps the low eight
                    // bits: both \x41 and \x0041 give "A".
                    svalue += static_cast<char>(std::strtoul(digits, nullptr, 16));
                    break;
                }
                case 't': svalue += '\t'; Next(); break;
                case 'a': svalue += '\a'; Next(); break;
                case 'b': svalue += '\b'; Next(); break;
                case 'n': svalue += '\n'; Next(); break;
                case 'r': svalue += '\r'; Next(); break;
                case 'v': svalue += '\v'; Next(); break;
                case 'f': svalue += '\f'; Next(); break;
                // Takes no further digits: \012 is a zero byte followed by the text "12".
                case '0': svalue += '\0'; Next(); break;
                case '\\': svalue += '\\'; Next(); break;
                case '"': svalue += '"'; Next(); break;
                case '\'': svalue += '\''; Next(); break;
                default: Error("unrecognised escaper char");
                }
                break;
            default:
                svalue += static_cast<char>(c);
                Next();
            }
        }
        Next();
        // In a verbatim string a doubled quote stands for one quote, and the outer loop then goes
        // on reading: @"a""b" gives a"b.
        if (verbatim && !AtEnd() && Cur() == '"') {
            svalue += '"';
            Next();
        } else {
            break;
        }
    }
    // A single-quoted literal is an integer. Its length is checked after escapes are resolved, so
    // '\n' counts as one character and gives 10. The signed cast makes the result the same whether
    // or not plain char is signed: '\xff' is -1.
    if (delim == '\'') {
        if (svalue.empty()) Error("empty constant");
        if (svalue.size() > 1) Error("constant too long");
        nvalue = static_cast<signed char>(svalue[0]);
        return TK_INTEGER;
    }
    return TK_STRING_LITERAL;
}

int Lexer::ReadNumber()
{
    enum { kInt, kFloat, kHex, kScientific, kOctal };
    auto isodigit = [](int c) { return c >= '0' && c <= '7'; };
    int type = kInt;
    int first = Cur();
    std::string text;
    Next();
    // A leading zero means octal only when an octal digit follows: "010" is 8, while "0" and "08"
    // take the decimal path and give 0 and 8.
    if (first == '0' && (std::toupper(Cur()) == 'X' || isodigit(Cur()))) {
        if (isodigit(Cur())) {
            type = kOctal;
            while (isodigit(Cur())) {
                text += static_cast<char>(Cur());
                Next();
            }
            // Stops "018" from being split into the octal number 1 and a separate 8.
            if (std::isdigit(Cur())) Error("invalid octal number");
        } else {
            Next();
            type = kHex;
            while (std::isxdigit(Cur())) {
                text += static_cast<char>(Cur());
                Next();
            }
            if (text.size() > 8) Error("too many digits for an Hex number");
        }
    } else {
        text += static_cast<char>(first);
        while (Cur() == '.' || std::isdigit(Cur()) || Cur() == 'e' || Cur() == 'E') {
            if (Cur() == '.') type = kFloat;
            if (Cur() == 'e' || Cur() == 'E') {
                // An exponent needs a decimal point before it: "1.5e3" is 1500, but "1e3" is an
                // error. A second exponent fails here as well, since the type has changed by then.
                if (type != kFloat) Error("invalid numeric format");
                type = kScientific;
                text += static_cast<char>(Cur());
                Next();
                if (Cur() == '+' || Cur() == '-') {
                    text += static_cast<char>(Cur());
                    Next();
                }
                // The digit checked here is appended just below, by the same lines that take
                // ordinary digits.
                if (!std::isdigit(Cur())) Error("exponent expected");
            }
            text += static_cast<char>(Cur());
            Next();
        }
    }
    // Summed unsigned because signed overflow would be undefined. The cast at the end reinterprets
    // the bits, so 0xFFFFFFFF becomes -1 and decimal 2147483648 becomes -2147483648.
    uint32_t value = 0;
    switch (type) {
    case kFloat:
    case kScientific:
        fvalue = static_cast<float>(std::strtod(text.c_str(), nullptr));
        return TK_FLOAT;
    case kInt:
        for (char c : text) value = value * 10u + static_cast<uint32_t>(c - '0');
        break;
    case kHex:
        for (char c : text) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
            value = value * 16u + static_cast<uint32_t>(d);
        }
        break;
    case kOctal:
        for (char c : text) value = value * 8u + static_cast<uint32_t>(c - '0');
        break;
    }
    nvalue = static_cast<int32_t>(value);
    return TK_INTEGER;
}

}  // namespace sqimpl
