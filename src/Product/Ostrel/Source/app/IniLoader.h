#pragma once

// The start-up settings parser. Quotes decide a value's type (quoted: text,
// otherwise a number), spaces are significant, a duplicate key stops the
// parse, and a last line without a line feed is not stored: settings files
// written for the game rely on exactly these rules.

#include <map>
#include <string>
#include <vector>

#include "app/TextEncoding.h"

namespace Ostrel {

class CIniLoader {
public:
    struct Value {
        int isText = 0;
        int number = 0;
        std::string text;
    };
    struct Section {
        std::map<std::string, Value> entries;
        std::vector<std::string> keyOrder;
    };

    CIniLoader();
    virtual ~CIniLoader() = default;

    // A line of the text that gave no setting, or one under a name no
    // setting has, and why; numbered from 1.
    struct SkippedLine {
        int number = 0;
        std::string text;
        std::string reason;
    };

    // 0 when the whole text was read; -2 when a duplicate key or an
    // unterminated quoted value stopped it (what came before stays).
    int parse(const WideString& text);
    // The lines the last parse did not read, in order.
    const std::vector<SkippedLine>& skippedLines() const { return m_skipped; }
    // The section argument is not used: "Init" is always searched.
    int getInt(const char* section, const char* key, const int& def) const;
    std::string getString(const char* section, const char* key, const char* def) const;
    int getFontCount() const;
    std::string getFontKey(const int& index) const;

private:
    const Value* find(const char* section, const char* key) const;
    // nullptr when stored, else why the parse stops here.
    const char* store(const std::string& section, const std::string& key, const WideString& token);

    std::map<std::string, Section> m_sections;
    std::vector<SkippedLine> m_skipped;
    int m_codePage;
};

}  // namespace Ostrel
