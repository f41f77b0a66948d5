// screenshot_probe FILE.png WIDTH HEIGHT X,Y,R,G,B ...
// Decodes the PNG and checks its size and the colour at each probe point
// (each channel within 8). Prints every mismatch; exits 0 only when all hold.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "render/image/ImageCodecs.h"

int main(int argc, char** argv)
{
    // Probes are optional: without them only the size is checked. Status 2 means bad arguments, 1
    // a failed check.
    if (argc < 4) {
        std::fprintf(stderr, "usage: screenshot_probe FILE.png WIDTH HEIGHT X,Y,R,G,B ...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives no bytes, which the check below reports.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    using namespace Zelta;
    Ref<CPngLoader> png = Ref<CPngLoader>::Adopt(
        new CPngLoader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size())));
    // The success values differ: 1 for ReadHeader, 0 for Decode. The header is read first.
    if (bytes.empty() || png->ReadHeader() != 1 || png->Decode() != 0) {
        std::printf("%s: not a readable PNG\n", argv[1]);
        return 1;
    }
    const int width = png->GetWidth(), height = png->GetHeight();
    if (width != std::atoi(argv[2]) || height != std::atoi(argv[3])) {
        std::printf("size %dx%d, expected %sx%s\n", width, height, argv[2], argv[3]);
        return 1;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (png->CopyPixels(kImageLayoutRGBA8, width * 4, pixels.data()) != 0) {
        std::printf("the pixels cannot be read\n");
        return 1;
    }
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        int x, y, expected[3];
        // The bounds test protects the index below. A bad probe ends the run at once, even after
        // mismatches.
        if (std::sscanf(argv[i], "%d,%d,%d,%d,%d", &x, &y, &expected[0], &expected[1], &expected[2]) != 5 || x < 0 ||
            y < 0 || x >= width || y >= height) {
            std::printf("bad probe %s\n", argv[i]);
            return 2;
        }
        // Four bytes per pixel, row by row: at width 1280, pixel (10, 2) starts at (2 * 1280 + 10)
        // * 4 = 10280.
        const unsigned char* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
        bool close = true;
        // Expecting 200 accepts 192 to 208; alpha is not compared.
        for (int c = 0; c < 3; ++c) close = close && std::abs(p[c] - expected[c]) <= 8;
        if (!close) {
            std::printf("pixel (%d, %d) is %d,%d,%d, expected %d,%d,%d\n", x, y, p[0], p[1], p[2], expected[0],
                        expected[1], expected[2]);
            ++failures;
        }
    }
    // Returning the count itself could wrap to 0 at 256 mismatches.
    return failures ? 1 : 0;
}
