#pragma once

#include <string>
#include <vector>

namespace ZeltaTest {

// Sets the headless defaults (offscreen video, dummy audio, no shader cache)
// unless the caller's environment already chose otherwise.
void SetHeadlessDefaults();

// Folder of checked-in test fixtures (tests/data).
std::string DataDir();

// The script conformance cases: NAME.nut, NAME.cnut and the output NAME.out.
std::string ScriptConformanceDir();

// A fresh, empty temporary folder, removed when the process ends.
std::string MakeTempDir(const char* tag);

// The same in the folder parent.
std::string MakeTempDirIn(const std::string& parent, const char* tag);

// The kind of file system path lies on ("ext4", "tmpfs", "overlay", ...).
std::string FileSystemKind(const std::string& path);

// A fresh folder on each kind of file system the program meets, removed when
// the process ends: one in the build tree (a disk, ext4 or an overlay on
// CI) and one in /dev/shm (memory, tmpfs). A rule that holds on one kind
// and not the other shows on one of them; each says which it is.
struct FileSystemFolder {
    std::string path;  // empty when the folder could not be made
    std::string kind;  // the file system and the folder, for the test's trace
};
std::vector<FileSystemFolder> FoldersOnEachFileSystem(const char* tag);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The names in a folder, sorted (what a writer left beside its file).
std::vector<std::string> FolderEntries(const std::string& folder);

// Whether the build runs under AddressSanitizer. Its programs cannot run in
// a limited address space; their allocator refuses memory only when asked.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The sanitizer's options (the inherited ones and more) for a program of
// the build whose allocator refuses every block larger than `mb` MiB, as
// the system refuses memory it does not have.
std::string SanitizerRefusingBlocksPast(unsigned mb);

}  // namespace ZeltaTest
