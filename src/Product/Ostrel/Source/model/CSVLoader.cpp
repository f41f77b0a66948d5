/*
 * Turns comma-separated bytes into rows of UTF-8 cells in two passes: the decoded text is first
 * cut into lines with its quotes resolved, then each line is cut at its commas. load fetches the
 * bytes and hands them to parse. Both clear rows first, so a failed load leaves no rows of an
 * earlier one.
 */
#include "model/CSVLoader.h"

#include "app/File.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"

namespace Ostrel {

int CCSVLoader::load(const char* path)
{
    rows.clear();
    CFile file;
    if (!path || file.open(path, 0, 0, 0) != 0) return -3;
    const unsigned size = file.getFileSize();
    // The all-ones size is refused here, before it could become the length of the buffer.
    if (size == 0 || size == 0xFFFFFFFFu) return -3;
    std::string bytes(size, '\0');
    if (file.read(bytes.data(), size) != size) return -3;
    return parse(bytes);
}

int CCSVLoader::parse(const std::string& bytes)
{
    rows.clear();
    const bool utf8 = bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
    WideString text;
    multiByteToWide(utf8 ? kCodePageUtf8 : defaultCodePage, bytes, text);

    std::vector<WideString> lines;
    WideString line;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quoted) {
            if (c == u'"') {
                // Inside quotes a doubled quote stands for one: "a""b" becomes a"b, and the quoted
                // stretch goes on.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    line.push_back(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                line.push_back(c);
            }
            continue;
        }
        if (c == u'\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c == u'"') {
            quoted = true;
        } else if (c != u'\r') {
            line.push_back(c);
        }
    }
    // Text after the last line feed forms no line.

    for (const WideString& l : lines) {
        std::vector<std::string> cells;
        // Neighbouring commas give empty cells: a,,b makes three cells with the middle one empty.
        // An empty line still makes a row of one empty cell.
        size_t start = 0;
        while (true) {
            const size_t comma = l.find(u',', start);
            std::string cell;
            wideToMultiByte(kCodePageUtf8, l.substr(start, comma == WideString::npos ? WideString::npos : comma - start),
                            cell);
            cells.push_back(std::move(cell));
            if (comma == WideString::npos) break;
            start = comma + 1;
        }
        rows.push_back(std::move(cells));
    }
    return 0;
}

}  // namespace Ostrel
