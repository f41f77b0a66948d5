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

    // 0 when the whole text was read; -2 when a duplicate key or an
    // unterminated quoted value stopped it (what came before stays).
    int parse(const WideString& text);
    // The section argument is not used: "Init" is always searched.
    int getInt(const char* section, const char* key, const int& def) const;
    std::string getString(const char* section, const char* key, const char* def) const;
    int getFontCount() const;
    std::string getFontKey(const int& index) const;

private:
    const Value* find(const char* section, const char* key) const;
    int store(const std::string& section, const std::string& key, const WideString& token);

    std::map<std::string, Section> m_sections;
    int m_codePage;
};

}  // namespace Ostrel
