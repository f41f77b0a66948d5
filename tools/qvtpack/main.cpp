// qvtpack: builds packages from a folder, and lists or extracts a package's
// entries through the engine's own reader.
//
//   qvtpack create  --key HEX [--solid GLOB]... [--raw] [--level N] OUT.qvt FOLDER
//   qvtpack list    --key HEX PACKAGE
//   qvtpack extract --key HEX PACKAGE FOLDER [NAME...]

#include "qvtpack/PackageWriter.h"

#include "core/package/PackageReader.h"

#include <fnmatch.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace pr = Zelta::PackageReader;

namespace {

struct Arguments {
    std::string command;
    std::string keyHex;
    std::vector<std::string> solidPatterns;
    bool raw = false;
    int level = 3;
    std::optional<std::string> levelText;  // as given, checked by create
    std::vector<std::string> positional;
};

// The usage on the standard error, as the answer to a call it does not
// take (status 2), or on the standard output when asked for (status 0).
int Usage(bool asked = false)
{
    std::fprintf(asked ? stdout : stderr,
                 "usage: qvtpack create  --key HEX [--solid GLOB]... [--raw] [--level N] OUT.qvt FOLDER\n"
                 "       qvtpack list    --key HEX PACKAGE\n"
                 "       qvtpack extract --key HEX PACKAGE FOLDER [NAME...]\n"
                 "HEX is the 32-byte package key as 64 hexadecimal digits.\n"
                 "N is the compression level, 1 (fastest) to %d (smallest); 3 when not given.\n",
                 ZSTD_maxCLevel());
    return asked ? 0 : 2;
}

bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

bool ParseArguments(int argc, char** argv, Arguments& args)
{
    if (argc < 2) return false;
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--key") {
            if (!value(args.keyHex)) return false;
        } else if (arg == "--solid") {
            if (!value(text)) return false;
            args.solidPatterns.push_back(text);
        } else if (arg == "--raw") {
            args.raw = true;
        } else if (arg == "--level") {
            if (!value(args.levelText.emplace())) return false;
        } else {
            args.positional.push_back(arg);
        }
    }
    return true;
}

// Empty, or why the file could not be read.
std::string ReadFile(const fs::path& path, std::vector<uint8_t>& out)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno ? std::strerror(errno) : "it cannot be opened";
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return errno ? std::strerror(errno) : "reading it failed";
    return "";
}

// Why the package could not be opened, in words.
std::string OpenFailure(const std::string& package, int code)
{
    std::error_code error;
    if (!fs::exists(package, error)) return error ? error.message() : std::strerror(ENOENT);
    const std::string reason = pr::PackageOpenFailureReason(package.c_str(), code);
    return reason.empty() ? pr::PackageResultText(code) : reason;
}

// The level as a whole number the compressor takes: 1 to its highest.
// zstd would also read 0 (its default) and negatives (faster than 1), and
// clamp any level above its highest; a level given is meant as written, so
// those are refused rather than read as some other level.
bool ParseLevel(const std::string& text, int& level)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, level);
    return !text.empty() && error == std::errc() && stop == end && level >= 1 && level <= ZSTD_maxCLevel();
}

int Create(Arguments args, const QvtPack::Key& key)
{
    if (args.positional.size() != 2) return Usage();
    if (args.levelText && !ParseLevel(*args.levelText, args.level)) {
        std::fprintf(stderr, "qvtpack: --level takes a whole number from 1 to %d, not \"%s\"\n", ZSTD_maxCLevel(),
                     args.levelText->c_str());
        return 2;
    }
    const fs::path root = args.positional[1];
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& item : fs::recursive_directory_iterator(root, ec))
        if (item.is_regular_file()) files.push_back(item.path());
    if (ec) {
        std::fprintf(stderr, "qvtpack: cannot read folder %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    std::vector<QvtPack::SourceEntry> entries;
    for (const auto& file : files) {
        QvtPack::SourceEntry entry;
        entry.name = fs::relative(file, root).generic_string();
        for (const auto& pattern : args.solidPatterns)
            if (fnmatch(pattern.c_str(), entry.name.c_str(), 0) == 0) entry.solid = true;
        if (const std::string why = ReadFile(file, entry.data); !why.empty()) {
            std::fprintf(stderr, "qvtpack: cannot read %s: %s\n", file.c_str(), why.c_str());
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    QvtPack::WriteOptions options;
    options.key = key;
    options.compress = !args.raw;
    options.level = args.level;
    std::string error;
    if (!QvtPack::WritePackage(args.positional[0], entries, options, &error)) {
        std::fprintf(stderr, "qvtpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Entry names come from the package: refuse any that would land outside the
// output folder.
bool SafeRelativeName(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == ".." || part == ".") return false;
    return true;
}

// Writes an entry to the file a block at a time, so that no blocked entry
// is ever held whole (a solid entry is one block: the reader decodes it
// whole, into memory that grows with what it gives).
int CopyEntry(pr::PackageStream* stream, std::ofstream& file)
{
    const uint32_t size = pr::PackageStreamEntrySize(stream);
    std::vector<uint8_t> buffer(std::min(size, pr::kPackageBlockSize));
    for (uint32_t done = 0; done < size;) {
        const uint32_t length = std::min(size - done, pr::kPackageBlockSize);
        uint32_t got = 0;
        const int result = pr::PackageReadEntry(stream, buffer.data(), length, &got);
        if (result != pr::kPackageOk) return result;
        if (got != length) return pr::kPackageSizeMismatch;
        file.write(reinterpret_cast<const char*>(buffer.data()), got);
        done += got;
    }
    return pr::kPackageOk;
}

int Extract(const Arguments& args, const std::vector<pr::PackageEntryInfo>& entries)
{
    if (args.positional.size() < 2) return Usage();
    const fs::path out = args.positional[1];
    std::vector<std::string> names(args.positional.begin() + 2, args.positional.end());
    if (names.empty())
        for (const auto& entry : entries) names.push_back(entry.name);
    int status = 0;
    for (const auto& name : names) {
        if (!SafeRelativeName(name)) {
            std::fprintf(stderr, "qvtpack: %s: unsafe entry name, skipped\n", name.c_str());
            status = 1;
            continue;
        }
        pr::PackageStream* stream = nullptr;
        int result = pr::PackageOpenEntry(name.c_str(), &stream);
        if (result != pr::kPackageOk) {
            std::fprintf(stderr, "qvtpack: cannot extract %s: %s\n", name.c_str(), pr::PackageResultText(result).c_str());
            status = 1;
            continue;
        }
        fs::path target = out / name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        errno = 0;
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        result = file ? CopyEntry(stream, file) : pr::kPackageOk;
        pr::PackageCloseEntry(&stream);
        file.close();
        const int writeError = errno;
        if (result != pr::kPackageOk) {
            std::fprintf(stderr, "qvtpack: cannot extract %s: %s\n", name.c_str(), pr::PackageResultText(result).c_str());
            // No partial file is left behind as if it were the entry.
            fs::remove(target, ec);
            status = 1;
        } else if (!file) {
            std::fprintf(stderr, "qvtpack: cannot write %s: %s\n", target.c_str(),
                         writeError ? std::strerror(writeError) : "writing failed");
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AsksForHelp(argc, argv)) return Usage(true);
    Arguments args;
    if (!ParseArguments(argc, argv, args)) return Usage();
    if (args.command != "create" && args.command != "list" && args.command != "extract") return Usage();
    QvtPack::Key key{};
    if (args.keyHex.empty()) {
        std::fprintf(stderr, "qvtpack: %s needs the package key: --key and 64 hexadecimal digits\n",
                     args.command.c_str());
        return 2;
    }
    if (!QvtPack::ParseKey(args.keyHex, key)) {
        std::fprintf(stderr, "qvtpack: --key takes 64 hexadecimal digits, not \"%s\"\n", args.keyHex.c_str());
        return 2;
    }
    if (args.command == "create") return Create(args, key);
    if (args.positional.empty()) return Usage();

    pr::PackageSetProcessorAes(pr::PackageDetectProcessorAes());
    const std::string& package = args.positional[0];
    int result = pr::PackageOpen(package.c_str(), key.data());
    if (result != pr::kPackageOk) {
        std::fprintf(stderr, "qvtpack: cannot open %s: %s\n", package.c_str(), OpenFailure(package, result).c_str());
        return 1;
    }
    std::vector<pr::PackageEntryInfo> entries;
    pr::PackageListEntries(package.c_str(), entries);
    int status = 0;
    if (args.command == "list") {
        for (const auto& entry : entries)
            std::printf("%s\t%s\t%u\t%u\n", entry.name.c_str(), entry.solid ? "solid" : "blocked", entry.size,
                        entry.blockCount);
    } else {
        status = Extract(args, entries);
    }
    pr::PackageCloseAll();
    return status;
}
