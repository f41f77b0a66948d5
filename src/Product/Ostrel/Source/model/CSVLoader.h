#pragma once

// A small comma-separated table read into rows of UTF-8 cells. Quotes
// protect line breaks only: a comma inside quotes still splits the cell.

#include <string>
#include <vector>

namespace Ostrel {

class CCSVLoader {
public:
    virtual ~CCSVLoader() = default;

    // 0 on success; -3 when the file cannot be opened or read, or is empty.
    [[nodiscard]] int load(const char* path);
    // The same rules over bytes already in memory; always 0.
    [[nodiscard]] int parse(const std::string& bytes);

    std::vector<std::vector<std::string>> rows;
};

}  // namespace Ostrel
