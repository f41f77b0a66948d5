#pragma once

// The start-up settings parser. Quotes decide a value's type (quoted: text,
// otherwise a number), spaces are significant, a duplicate key stops the
// parse, and a last line without a line feed is not stored: settings files
// written for the game rely on exactly these rules. The loader remembers
// what the program asked of it, so that a line nobody takes (a misspelt
// name, a section in the wrong case, a value of the wrong form) can be named
// instead of silently giving its default.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/TextEncoding.h"

namespace Ostrel {

class CIniLoader {
public:
    struct Value {
        int isText = 0;
        int number = 0;
        std::string text;
        // Where it was written, and whether a query took it.
        int line = 0;
        std::string lineText;
        bool keySpaced = false;    // spaces before or after its name
        bool quoteSpaced = false;  // spaces between "=" and an opening quote
        // What a "[", "]" or "=" inside the line's quotes did; empty when
        // none stood there.
        std::string quoteActs;
        mutable bool taken = false;
    };
    struct Section {
        std::map<std::string, Value> entries;
        std::vector<std::string> keyOrder;
    };

    CIniLoader();
    virtual ~CIniLoader() = default;

    // A line of the text that sets nothing, and why; numbered from 1. A
    // line whose quotes hold a "[", "]" or "=" is named too when it sets
    // something: those act inside quotes as outside, so it sets something
    // other than it shows (taken then).
    struct SkippedLine {
        int number = 0;
        std::string text;
        std::string reason;
        bool taken = false;
    };

    // 0 when the whole text was read; -2 when a duplicate key or a quoted
    // value that does not end in its quote stopped it (what came before
    // stays).
    int parse(const WideString& text);
    // Every line that set nothing, in order: those the parse left out, and,
    // once the program has asked for every setting it reads, the values and
    // section names no query took; and the lines whose quotes hold a "[",
    // "]" or "=", each once. A line asked for later would be named wrongly,
    // so ask first.
    std::vector<SkippedLine> unreadLines() const;
    // The section argument is not used: "Init" is always searched.
    int getInt(const char* section, const char* key, const int& def) const;
    std::string getString(const char* section, const char* key, const char* def) const;
    int getFontCount() const;
    std::string getFontKey(const int& index) const;

private:
    const Value* find(const char* section, const char* key) const;
    // Notes that the program reads key of section as a text or a number.
    void ask(const std::string& section, const std::string& key, bool text) const;
    // Why a value no query took sets nothing.
    std::string unusedReason(const std::string& section, const std::string& key, const Value& value) const;
    struct SectionName {
        int line = 0;
        std::string lineText;
        std::string name;
    };
    // What the program asked for: per section, its keys in the order asked
    // and whether each is read as a text.
    struct Asked {
        std::string section;
        std::vector<std::pair<std::string, bool>> keys;
    };
    // Nothing when stored, else why the parse stops here; comment is the
    // line's comment from its "#" (empty when it has none).
    std::optional<std::string> store(const std::string& section, const std::string& key, Value value,
                                     const WideString& token, const WideString& comment);

    std::map<std::string, Section> m_sections;
    std::vector<SkippedLine> m_skipped;
    std::vector<SectionName> m_sectionNames;
    mutable std::vector<Asked> m_asked;
    // What was asked of section; null when nothing was.
    Asked* asked(const std::string& section) const;
    int m_codePage;
};

}  // namespace Ostrel
