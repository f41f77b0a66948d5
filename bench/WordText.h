#pragma once
// Text-like data for the benchmarks that decompress: words from a small
// vocabulary with a digit now and then, so zstd has real work.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> WordText(size_t size)
{
    static const char* words[] = {"quill ", "mere ", "sprite ", "voice ", "texture ", "package ", "scene ",
                                  "the ", "a ", "of ", "window ", "\n", "frame ", "tween ", "glyph "};
    std::vector<uint8_t> data;
    data.reserve(size + 16);
    std::mt19937 random(42);
    while (data.size() < size) {
        for (const char* p = words[random() % (sizeof words / sizeof *words)]; *p; ++p)
            data.push_back(static_cast<uint8_t>(*p));
        if (random() % 7 == 0) data.push_back(static_cast<uint8_t>('0' + random() % 10));
    }
    data.resize(size);
    return data;
}
