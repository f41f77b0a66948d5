#pragma once

// A state stream in a temporary file: written, then read back, with the
// bytes at hand for checks at their offsets.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/File.h"
#include "support/TestEnvironment.h"

class SaveStream {
public:
    explicit SaveStream(const char* name) : path(ZeltaTest::MakeTempDir(name) + "/save.bin") {}

    // Opens for writing, with `padding` zero bytes before the first block.
    void beginWrite(unsigned padding = 0)
    {
        EXPECT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
        const std::string zeros(padding, '\0');
        if (padding) stream.write(zeros.data(), padding);
    }
    void beginRead(unsigned at)
    {
        stream.close();
        EXPECT_EQ(stream.open(path.c_str(), 0, 0, 0), 0);
        stream.seekStart(static_cast<int>(at));
    }
    // Replaces the file's contents (a damaged save).
    void rewrite(const std::string& data)
    {
        stream.close();
        EXPECT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
        stream.write(data.data(), static_cast<unsigned>(data.size()));
        stream.close();
    }
    std::string bytes()
    {
        stream.close();
        return ZeltaTest::ReadWholeFile(path);
    }
    static uint32_t word(const std::string& b, size_t at)
    {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    static float real(const std::string& b, size_t at)
    {
        float v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    static void setWord(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

    std::string path;
    Ostrel::CFile stream;
};
