// Replays a fuzz corpus through a libFuzzer entry point, so every ordinary
// build checks the saved inputs (and any crash reproducer added to them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR|FILE...\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    size_t unread = 0;
    auto replay = [&count, &unread](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // An input that cannot be opened is not replayed as an empty one:
        // a target that moved the working directory would pass unseen.
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            ++unread;
            return;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++count;
    };
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) replay(entry.path());
        } else {
            replay(arg);
        }
    }
    if (unread > 0) return 1;
    if (count == 0) {
        std::fprintf(stderr, "no corpus inputs found\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
