/*
 * Turns the wide text of an ini file into sections of number and text settings, and explains
 * afterwards which lines had no effect. parse() gathers a token character by character, lets "]"
 * and "=" turn it into a section name or key, and hands the rest to store() at the line feed. The
 * getters record what was asked for and mark a value as taken when its type fits. unreadLines()
 * compares those records with what was stored, so it is useful only once the settings have been
 * asked for.
 */
#include "app/IniLoader.h"

#include "app/Settings.h"

#include <algorithm>

namespace Ostrel {
namespace {

std::string toUtf8(const WideString& text)
{
    std::string out;
    wideToMultiByte(kCodePageUtf8, text, out);
    return out;
}

bool isWideSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u3000' || c == u'\u00A0';
}

// What the C library's wide-to-integer conversion reads: white space, a
// sign, then digits up to the first other unit; 0 without digits.
int wideToInt(const WideString& text)
{
    size_t i = 0;
    while (i < text.size() && isWideSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Capping after each digit keeps the next multiplication from overflowing. The cap is one
        // above the largest int so that "-2147483648" comes out exactly; a positive value is
        // lowered at the end, so "4294967296" gives 2147483647.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int>(value);
}

// Why a quoted value cannot be stored. A comment ends a value only where
// "#" stands, so one written a space after the closing quote leaves that
// space in the value, which then no longer ends in its quote. After a "]"
// or "=" inside the quotes the value is what is left after it.
std::string quotedValueFault(const WideString& token, const WideString& comment, bool leftOver)
{
    const size_t close = token.find(u'"', 1);
    const WideString quoted = close == WideString::npos ? token : token.substr(0, close + 1);
    const std::string subject = leftOver ? "what is left of its value, " + toUtf8(quoted) + "," : "its quoted value";
    if (close == WideString::npos) return subject + " does not end in a quote, so nothing after it is read";
    const WideString rest = token.substr(close + 1) + comment;
    const auto first = std::find_if_not(rest.begin(), rest.end(), isWideSpace);
    const auto last = std::find_if_not(rest.rbegin(), rest.rend(), isWideSpace).base();
    const std::string value = leftOver ? subject : subject + " " + toUtf8(quoted);
    if (first == rest.end()) return value + " is followed by spaces, so nothing after it is read";
    return value + " is followed by more text (" + toUtf8(WideString(first, last)) + "), so nothing after it is read";
}

}  // namespace

CIniLoader::CIniLoader() : m_codePage(defaultCodePage) {}

// Files one value under its section; an answer with text is the reason parse() must stop. The
// token must not be empty, as its first unit decides the type: a quote makes a text, anything else
// a number.
std::optional<std::string> CIniLoader::store(const std::string& sectionName, const std::string& key, Value value,
                                             const WideString& token, const WideString& comment)
{
    Section& section = m_sections[sectionName];
    if (section.entries.count(key)) return "its name was given before, so nothing after it is read";
    if (token[0] == u'"') {
        // A lone quote has nothing to strip twice: it is an unterminated text.
        if (token.size() < 2 || token.back() != u'"')
            return quotedValueFault(token, comment, !value.quoteActs.empty());
        value.isText = 1;
        value.text = toUtf8(token.substr(1, token.size() - 2));
    } else {
        // A token without digits still gives a number: 12abc reads as 12, and a quoted text with a
        // space before it as 0, which quoteSpaced later explains.
        value.number = wideToInt(token);
    }
    // Both are filled together, once nothing can be refused any more: keyOrder keeps the order of
    // the file, and unreadLines() looks up each of its keys in entries.
    section.entries.emplace(key, value);
    section.keyOrder.push_back(key);
    return std::nullopt;
}

// Answers 0 when the text was walked to its end and -2 at the first value store() refuses;
// settings stored before that stay, and the lines after it are not looked at.
int CIniLoader::parse(const WideString& text)
{
    m_skipped.clear();
    m_sectionNames.clear();
    std::string section;
    std::string namedSection;  // a section name ended on this line
    std::string key;
    WideString keyText;
    WideString token;
    WideString line;
    int number = 1;
    bool named = false;  // the line has its "="
    bool sectionNamed = false;
    bool inQuotes = false;
    bool inComment = false;
    size_t commentAt = WideString::npos;  // where the line's comment begins
    // What each "[", "]" and "=" inside the line's quotes did: they act
    // there as outside, and files written for the game may rely on it, so
    // the line is named once with what they did instead of what follows.
    std::vector<std::string> acts;
    // Each "=" inside the quotes names the setting again: one act says how
    // many there were and the name the last left, so a line with two is not
    // told it is named twice, nor that it has a name and then none.
    size_t equalsAct = 0;
    int quotedEquals = 0;
    const auto actsSaid = [&] {
        std::string said;
        for (const std::string& what : acts) said += (said.empty() ? "the " : ", and the ") + what;
        return said;
    };
    const auto blank = [](const WideString& part) {
        return std::all_of(part.begin(), part.end(), isWideSpace);
    };
    const auto skip = [&](const std::string& reason) { m_skipped.push_back({number, toUtf8(line), reason}); };
    // Why a line that ended here gave no setting the game can ask for;
    // empty when it did, or when there was nothing on it.
    const auto unread = [&]() -> std::string {
        if (!named && blank(token)) return std::string();
        if (!named) return "it has no \"=\"";
        // A quoted "=" that left no name is already told by its act, so the empty reason here lets
        // the line be skipped with the acts alone.
        if (key.empty()) return quotedEquals ? std::string() : "it has no name before \"=\"";
        if (section.empty()) return "it comes before the first [section]";
        if (token.empty()) return "it has no value";
        return std::string();
    };
    for (char16_t c : text) {
        if (c != u'\n' && c != u'\r') line.push_back(c);
        // Dropping the carriage return lets CR LF files read like LF ones, and a tab around "="
        // does not become part of the name or value as a space does.
        if (c == u'\r' || c == u'\t') continue;
        if (inComment && c != u'\n') continue;
        if (c == u'\n') {
            inComment = false;
            const std::string why = unread();
            const std::string quoteActs = actsSaid();
            if (!why.empty()) skip(quoteActs.empty() ? why : quoteActs + "; " + why);
            else if (!quoteActs.empty() && (section.empty() || key.empty() || token.empty())) skip(quoteActs);
            // Only the last section name of a line is kept for the check in unreadLines(). A line
            // with quote acts is left out, as it is reported with those.
            if (sectionNamed && quoteActs.empty()) m_sectionNames.push_back({number, toUtf8(line), namedSection});
            // All three must be filled: store() reads the token's first unit, and front() and
            // back() below need a name that is not empty. The section may come from an earlier
            // line.
            if (!section.empty() && !key.empty() && !token.empty()) {
                Value value;
                value.line = number;
                value.lineText = toUtf8(line);
                // Spaces stay in the name, so "Width = 5" is stored under "Width " and a question
                // for "Width" does not find it. The flag lets unusedReason() say so.
                value.keySpaced = isWideSpace(keyText.front()) || isWideSpace(keyText.back());
                const auto quote = std::find_if_not(token.begin(), token.end(), isWideSpace);
                value.quoteSpaced = quote != token.begin() && quote != token.end() && *quote == u'"';
                value.quoteActs = quoteActs;
                const WideString comment = commentAt == WideString::npos ? WideString() : line.substr(commentAt);
                if (const std::optional<std::string> stop = store(section, key, value, token, comment)) {
                    skip(quoteActs.empty() ? *stop : quoteActs + "; " + *stop);
                    return -2;
                }
            }
            // The section is not among what is reset here: it holds until the next "]". An
            // unclosed quote, however, ends with its line.
            acts.clear();
            quotedEquals = 0;
            named = false;
            sectionNamed = false;
            key.clear();
            keyText.clear();
            token.clear();
            line.clear();
            commentAt = WideString::npos;
            ++number;
            inQuotes = false;
            continue;
        }
        if (c == u'"') {
            inQuotes = !inQuotes;
            token.push_back(c);
        } else if (c == u'[') {
            // The bracket does not empty the token, so text before it joins the name: x[Init]
            // names the section xInit.
            if (inQuotes) acts.push_back("\"[\" inside its quotes is dropped");
        } else if (c == u']') {
            section = toUtf8(token);
            if (inQuotes) acts.push_back("\"]\" inside its quotes ends a section name, [" + section + "]");
            namedSection = section;
            sectionNamed = true;
            token.clear();
        } else if (c == u'=') {
            // A further "=" names the setting anew from the text since the last one: a=b=c stores
            // c under b. In title="a=b" the second "=" makes "a the name and leaves b" as the
            // value, which reads as the number 0.
            named = true;
            keyText = token;
            key = toUtf8(token);
            if (inQuotes) {
                if (quotedEquals++ == 0) {
                    equalsAct = acts.size();
                    acts.emplace_back();
                }
                acts[equalsAct] = (quotedEquals == 1 ? std::string("\"=\" inside its quotes ends")
                                                     : std::to_string(quotedEquals) + " \"=\" inside its quotes each end") +
                                  " the setting's name there, so " +
                                  (key.empty() ? std::string("it has no name") : "it is named " + key);
            }
            token.clear();
        } else if (c == u'#' && !inQuotes) {
            inComment = true;
            commentAt = line.size() - 1;
        } else {
            token.push_back(c);
        }
    }
    // Values are stored only at a line feed, so a last line without one sets nothing; it is
    // reported when it holds more than a comment or a section name.
    if (named || !blank(token)) skip("it is the last line and has no line feed");
    return 0;
}

const CIniLoader::Value* CIniLoader::find(const char* sectionName, const char* key) const
{
    auto section = m_sections.find(sectionName ? sectionName : "");
    if (section == m_sections.end()) return nullptr;
    auto entry = section->second.entries.find(key ? key : "");
    return entry == section->second.entries.end() ? nullptr : &entry->second;
}

CIniLoader::Asked* CIniLoader::asked(const std::string& section) const
{
    auto found = std::find_if(m_asked.begin(), m_asked.end(), [&](const Asked& a) { return a.section == section; });
    return found == m_asked.end() ? nullptr : &*found;
}

// Keeps the order of asking, in which messages list the names. The first question for a key fixes
// whether it counts as a number or a text; an empty key records the section alone.
void CIniLoader::ask(const std::string& section, const std::string& key, bool text) const
{
    if (!asked(section)) m_asked.push_back(Asked{section, {}});
    if (key.empty()) return;
    auto& keys = asked(section)->keys;
    if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; }))
        keys.emplace_back(key, text);
}

// The section passed is not looked at: numbers come from [Init]. A missing key or a text gives
// def, and the text is not marked taken, so unreadLines() can report the wrong type.
int CIniLoader::getInt(const char* /*section*/, const char* key, const int& def) const
{
    ask("Init", key ? key : "", false);
    const Value* value = find("Init", key);
    if (!value || value->isText) return def;
    value->taken = true;
    return value->number;
}

std::string CIniLoader::getString(const char* section, const char* key, const char* def) const
{
    ask(section ? section : "", key ? key : "", true);
    const Value* value = find(section, key);
    if (!value || !value->isText) return def ? def : "";
    value->taken = true;
    return value->text;
}

// Asking with an empty key makes [Font] count as a section the game reads, even before a font is
// looked up. Numbers are counted as well as texts, which matches the indexes of getFontKey().
int CIniLoader::getFontCount() const
{
    ask("Font", "", true);
    auto section = m_sections.find("Font");
    return section == m_sections.end() ? 0 : static_cast<int>(section->second.entries.size());
}

std::string CIniLoader::getFontKey(const int& index) const
{
    auto section = m_sections.find("Font");
    if (section == m_sections.end() || index < 0) return "";
    const std::vector<std::string>& keys = section->second.keyOrder;
    return static_cast<size_t>(index) < keys.size() ? keys[static_cast<size_t>(index)] : "";
}

namespace {

// "[Init], [App] and [Font]"; "A, B and C".
template <class Items, class Name>
std::string listed(const Items& items, Name name)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + name(items[i]);
    return out;
}

}  // namespace

// Meant for a value that was not taken. The tests go from the outside in: the section, a key asked
// for with the other type, spaces in the name, and last a name nobody asked for.
std::string CIniLoader::unusedReason(const std::string& section, const std::string& key, const Value& value) const
{
    const Asked* keys = asked(section);
    if (!keys) return "it is in [" + section + "], a section the game does not read";
    auto wanted = std::find_if(keys->keys.begin(), keys->keys.end(), [&](const auto& k) { return k.first == key; });
    if (wanted != keys->keys.end()) {
        if (!wanted->second) return key + " takes a number, written without quotes";
        // A line such as name= "x" ends here: the space before the quote made store() read it as
        // the number 0.
        if (value.quoteSpaced)
            return "the spaces after \"=\" are part of its value, which then is a number, not a text";
        return key + " takes a text, written in quotes";
    }
    if (value.keySpaced)
        return "the spaces around \"=\" are part of its name, \"" + key + "\", which no setting has";
    return "the game reads no setting \"" + key + "\" in [" + section + "] (it reads " +
           listed(keys->keys, [](const auto& k) { return k.first; }) + ")";
}

std::vector<CIniLoader::SkippedLine> CIniLoader::unreadLines() const
{
    std::vector<SkippedLine> lines = m_skipped;
    const auto noSection = [&](const std::string& name) {
        return "the game reads no section [" + name + "] (it reads " +
               listed(m_asked, [](const Asked& a) { return "[" + a.section + "]"; }) + "; the case of letters counts)";
    };
    for (const SectionName& name : m_sectionNames)
        if (!asked(name.name)) lines.push_back({name.line, name.lineText, noSection(name.name)});
    for (const auto& [sectionName, section] : m_sections)
        for (const std::string& key : section.keyOrder) {
            const Value& value = section.entries.at(key);
            // A value shaped by "[", "]" or "=" inside quotes is reported even when taken,
            // together with what it was set to, since that may differ from what the line seems to
            // say.
            if (!value.quoteActs.empty()) {
                const std::string set =
                    key + " is " + (value.isText ? "\"" + value.text + "\"" : std::to_string(value.number));
                lines.push_back({value.line, value.lineText,
                                 value.quoteActs + "; " +
                                     (value.taken             ? set
                                      : !asked(sectionName) ? noSection(sectionName)
                                                            : unusedReason(sectionName, key, value)),
                                 value.taken});
            } else if (!value.taken) {
                lines.push_back({value.line, value.lineText, unusedReason(sectionName, key, value)});
            }
        }
    // Skipped lines, section names and values were added one after another, so they are put in
    // line order here. A stable sort keeps the section's message before the setting's on a line
    // like [Foo]a=1.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const SkippedLine& a, const SkippedLine& b) { return a.number < b.number; });
    return lines;
}

}  // namespace Ostrel
