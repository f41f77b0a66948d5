// The CSV dialect: quotes protect line breaks but not commas, the last line
// needs its line feed, and the text is UTF-8 with a mark or the default code
// page without one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/CSVLoader.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(CSVLoader, Dialect)
{
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    } cases[] = {
        {"two lines", "a,b\nc\n", {{"a", "b"}, {"c"}}},
        {"a last line without line feed is dropped", "a,b\nc", {{"a", "b"}}},
        {"a quoted line break stays in the cell", "\"x\ny\",z\n", {{"x\ny", "z"}}},
        {"quotes do not protect commas", "\"a,b\",c\n", {{"a", "b", "c"}}},
        {"doubled quotes give one, the section stays open", "\"a\"\"b\nc\",d\n", {{"a\"b\nc", "d"}}},
        {"a carriage return before a line feed goes", "a\r\nb\r\n", {{"a"}, {"b"}}},
        {"a carriage return inside quotes stays", "\"a\r\"\n", {{"a\r"}}},
        {"an empty line is one empty cell", "\n", {{""}}},
        {"a quote closing the text", "a,\"b\"", {}},
        {"UTF-8 with a mark", "\xEF\xBB\xBFmesh,\xE9\xA1\x94.mrp\n", {{"mesh", "\xE9\xA1\x94.mrp"}}},
        {"the default code page", "\x8a\xe7,x\n", {{"\xE9\xA1\x94", "x"}}},
        // A pair the page has no character for costs only that character.
        {"the default code page's default character", "\x82\x20" "a,b\n\x8a\xe7,x\n",
         {{"\xE3\x83\xBB" "a", "b"}, {"\xE9\xA1\x94", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ostrel::CCSVLoader loader;
        EXPECT_EQ(loader.parse(c.text), 0);
        EXPECT_EQ(loader.rows, c.rows);
    }
}

TEST(CSVLoader, MissingOrEmptyFilesAnswerMinusThree)
{
    const auto folder = std::filesystem::temp_directory_path() / ("csv_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto empty = folder / "empty.csv", table = folder / "table.csv";
    std::ofstream(empty).close();
    std::ofstream(table) << "body,smile.mrp\n";
    Ostrel::CCSVLoader loader;
    EXPECT_EQ(loader.load((folder / "missing.csv").c_str()), -3);
    EXPECT_EQ(loader.load(empty.c_str()), -3);
    EXPECT_TRUE(loader.rows.empty());
    EXPECT_EQ(loader.load(table.c_str()), 0);
    EXPECT_EQ(loader.rows, (Rows{{"body", "smile.mrp"}}));
    std::filesystem::remove_all(folder);
}

}  // namespace
