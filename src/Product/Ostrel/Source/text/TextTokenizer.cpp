/*
 * Splits marked-up text into lines of tokens and names the tags the layout knows. The short ruby
 * form is first rewritten as an ordinary tag, so the state machine that then reads the bytes has
 * one syntax to handle. Its stack of states tells what the buffered bytes belong to; a flush turns
 * them into a token of the current line, and finished lines are appended to the output. Names are
 * upper-cased on the way, which the later exact lookup of tags relies on.
 */
#include "text/TextTokenizer.h"

#include <algorithm>
#include <string_view>

namespace Ostrel {

// Counts the leading one bits: 0xE3 is 11100011, so 3. ASCII, continuation bytes, 0xFE and 0xFF
// count as single bytes, so a caller moves on even in broken UTF-8.
size_t utf8SequenceLength(unsigned char lead)
{
    if (lead < 0xC0 || lead > 0xFD) return 1;
    size_t length = 0;
    for (unsigned char bit = 0x80; lead & bit; bit >>= 1) ++length;
    return length;
}

void upperCaseAscii(std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = utf8SequenceLength(c);
        if (length > 1) {
            if (i + length > bytes.size()) return;
            i += length;
            continue;
        }
        if (c >= 'a' && c <= 'z') bytes[i] = static_cast<char>(c - 'a' + 'A');
        ++i;
    }
}

namespace {

// The short ruby form "#{R}B#" becomes "<RUBY text='R'>B</RUBY>", wherever
// it stands; false when a form lacks its "}" or its closing "#".
bool expandShortRuby(std::string& text)
{
    size_t position = 0;
    while (position < text.size()) {
        size_t open = text.find("#{", position);
        if (open == std::string::npos) break;
        size_t close = text.find('}', open + 2);
        if (close == std::string::npos) return false;
        size_t end = text.find('#', close + 1);
        if (end == std::string::npos) return false;
        std::string expanded = "<RUBY text='" + text.substr(open + 2, close - open - 2) + "'>" +
                               text.substr(close + 1, end - close - 1) + "</RUBY>";
        text.replace(open, end - open + 1, expanded);
        // Going on behind the inserted tag keeps a "#{" inside the reading from being expanded
        // again.
        position = open + expanded.size();
    }
    return true;
}

enum class State { Text, TagName, TagValue, AttributeList, AttributeName, AttributeValue, Quoted, Comment };

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Text stays at the bottom of the stack, so top() has a state at any time. Attributes are read
// with AttributeName or AttributeValue above AttributeList; Quoted and Comment return to the state
// they interrupted.
class Machine {
public:
    Machine(std::vector<std::vector<STextToken>>& out, bool stripEscapes) : m_out(out), m_strip(stripEscapes) {}

    void run(const std::string& s);

private:
    State top() const { return m_stack.back(); }
    void push(State state) { m_stack.push_back(state); }
    // A '>' in running text pops the only state: running text goes on.
    void pop()
    {
        if (m_stack.size() > 1) m_stack.pop_back();
    }
    void replaceTop(State state) { m_stack.back() = state; }

    void flush(State state)
    {
        // Only running text takes the buffer as its text. In a tag, bytes that no part of it has
        // claimed are dropped, while a tag's value is in the token already.
        if (state == State::Text && !m_buffer.empty()) m_token.text = m_buffer;
        upperCaseAscii(m_token.tag);
        if (!m_token.tag.empty() || !m_token.attributes.empty() || !m_token.text.empty())
            m_line.push_back(std::move(m_token));
        m_token = {};
        m_buffer.clear();
    }

    void finishAttribute()
    {
        upperCaseAscii(m_attributeName);
        m_token.attributes.emplace_back(std::move(m_attributeName), std::move(m_buffer));
        m_attributeName.clear();
        m_buffer.clear();
    }

    // The tag name collected so far; the tag goes on with its attributes.
    void openAttributeList()
    {
        m_token.tag = std::move(m_buffer);
        m_buffer.clear();
        replaceTop(State::AttributeList);
        push(State::AttributeName);
    }

    void emitLine()
    {
        bool empty = m_line.empty();
        // A run of empty lines leaves one, and as the flag starts set, none at the very start.
        if (!empty || !m_lastLineEmpty) {
            m_out.push_back(std::move(m_line));
            m_lastLineEmpty = empty;
        }
        m_line.clear();
    }

    void endLine(char c);

    std::vector<std::vector<STextToken>>& m_out;
    bool m_strip;
    std::vector<State> m_stack{State::Text};
    std::string m_buffer;
    STextToken m_token;
    std::string m_attributeName;
    std::vector<STextToken> m_line;
    bool m_badLine = false;
    bool m_lastLineEmpty = true;
};

// In running text c stays in the token, so "ab\n" keeps its line feed. A comment's line feed is
// not kept, but the tokens before the comment are emitted; a bad line loses its tokens and returns
// to running text.
void Machine::endLine(char c)
{
    if (top() == State::Comment) {
        m_stack.pop_back();
        if (!m_line.empty()) emitLine();
    } else if (m_badLine) {
        m_stack.assign(1, State::Text);
        m_badLine = false;
    } else {
        m_buffer.push_back(c);
        flush(top());
        emitLine();
    }
    // Other open states stay: a tag may go on in the next line.
    m_line.clear();
    m_token = {};
    m_buffer.clear();
}

void Machine::run(const std::string& s)
{
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool last = i + 1 == n;
        const bool hasNext = !last;

        if ((m_badLine || top() == State::Comment) && c != '\n') continue;

        if (size_t length = utf8SequenceLength(c); length > 1) {
            size_t take = std::min(length, n - i);
            m_buffer.append(s, i, take);
            i += take - 1;
            continue;
        }
        // The first slash is already in the buffer and is taken back. Standing before the quote
        // handling, this opens a comment inside a quoted value as well.
        if (c == '/' && !m_buffer.empty() && m_buffer.back() == '/') {
            m_buffer.pop_back();
            flush(top());
            push(State::Comment);
            continue;
        }
        // The byte after '&' is buffered untested, so "&<" puts a '<' into the text instead of
        // opening a tag; without stripping, the '&' stays in front of it.
        if (c == '&' && hasNext) {
            if (!m_strip) m_buffer.push_back('&');
            m_buffer.push_back(s[++i]);
            continue;
        }
        if (top() == State::Quoted) {
            if (c == '\'') {
                m_stack.pop_back();
                continue;
            }
            if (c != 0 && c != '\n' && !last) {
                m_buffer.push_back(static_cast<char>(c));
                continue;
            }
            // A zero byte, a line feed or the text's last byte ends an open quote and is then
            // handled as if outside it, so a final '>' still closes the tag.
            m_stack.pop_back();
        }
        switch (c) {
        case '<':
            // A '<' inside a tag spoils the line: the rest is skipped up to the line feed, where
            // endLine drops the tokens and resets the stack.
            if (top() != State::Text) m_badLine = true;
            flush(top());
            push(State::TagName);
            continue;
        case '>': {
            if (top() == State::AttributeValue) {
                finishAttribute();
                pop();
            }
            if (top() == State::TagName) {
                m_token.tag = std::move(m_buffer);
                m_buffer.clear();
            } else if (top() == State::TagValue) {
                m_token.text = std::move(m_buffer);
                m_buffer.clear();
            } else if (top() == State::AttributeName) {
                m_attributeName.clear();
                m_buffer.clear();
                pop();
            }
            // The state left, not the new top, goes to the flush: in "<A b=c 1>" the stray 1 is
            // still in the buffer and would become text if flushed as running text.
            State popped = top();
            pop();
            flush(popped);
            continue;
        }
        case '\r':
            continue;
        default:
            break;
        }
        if (c == '\n' || c == 0 || last) {
            endLine(static_cast<char>(c));
            continue;
        }
        const bool letterFollows = hasNext && isAsciiLetter(static_cast<unsigned char>(s[i + 1]));
        switch (c) {
        case '\t':
            // A tab separates only after the tag name and in the attribute list; it does not end a
            // value, and in running text it is dropped.
            if (top() == State::TagName)
                openAttributeList();
            else if (top() == State::AttributeList)
                push(State::AttributeName);
            break;
        case ' ':
            switch (top()) {
            case State::TagName: openAttributeList(); break;
            case State::AttributeList: push(State::AttributeName); break;
            case State::AttributeValue:
                finishAttribute();
                pop();
                if (letterFollows) push(State::AttributeName);
                break;
            case State::TagValue:
                m_token.text = std::move(m_buffer);
                m_buffer.clear();
                replaceTop(State::AttributeList);
                if (letterFollows) push(State::AttributeName);
                break;
            case State::Text: m_buffer.push_back(' '); break;
            default: break;
            }
            break;
        case '\'':
            if (top() == State::AttributeValue || top() == State::TagValue)
                push(State::Quoted);
            else
                m_buffer.push_back('\'');
            break;
        case '=':
            if (top() == State::AttributeName) {
                m_attributeName = std::move(m_buffer);
                m_buffer.clear();
                replaceTop(State::AttributeValue);
            } else if (top() == State::TagName) {
                // "<X=3>" is a tag with a value of its own: the tag is X, and the 3 becomes the
                // token's text at the '>' or at a space.
                m_token.tag = std::move(m_buffer);
                m_buffer.clear();
                replaceTop(State::TagValue);
            } else {
                m_buffer.push_back('=');
            }
            break;
        default: m_buffer.push_back(static_cast<char>(c)); break;
        }
    }
    // A text ending in '>', a multi-byte character or an escaped one has not gone through endLine
    // there, so its last line is still open.
    if (!m_buffer.empty() || !m_line.empty()) {
        flush(top());
        emitLine();
    }
}

}  // namespace

STextTag readTextTag(const STextToken& token)
{
    // The tokenizer has upper-cased every name, so the match is exact.
    static constexpr std::pair<std::string_view, ETextTag> kTags[] = {
        {"RUBY", ETextTag::Ruby},     {"/RUBY", ETextTag::RubyEnd},     {"I", ETextTag::Italic},
        {"/I", ETextTag::ItalicEnd},  {"CENTER", ETextTag::Centre},     {"/CENTER", ETextTag::CentreEnd},
        {"SMALL", ETextTag::Small},   {"/SMALL", ETextTag::SmallEnd},
    };
    STextTag result;
    if (token.tag.empty()) return result;
    result.kind = ETextTag::Other;
    for (const auto& [name, kind] : kTags)
        if (token.tag == name) result.kind = kind;
    if (result.kind == ETextTag::Ruby)
        for (const auto& [key, value] : token.attributes)
            if (key == "TEXT") {
                // Points into the token, which must outlive the result. The first TEXT wins if the
                // attribute is repeated.
                result.reading = &value;
                break;
            }
    return result;
}

// Returns false just for an unfinished short ruby form, before the machine has run, so the lines
// are then untouched. Otherwise the new lines are appended to those already there.
bool CTextTokenizer::tokenize(const std::string& text, int stripEscapes)
{
    std::string working = text;
    if (!expandShortRuby(working)) return false;
    Machine(lines, stripEscapes != 0).run(working);
    return true;
}

}  // namespace Ostrel
