#pragma once

// How engine paths map onto the disk: the markers that make a path a disk
// path, their expansion, and the directory chores built on it.

#include <string>
#include <vector>

namespace Zelta {
namespace FilePaths {

// True when the path carries none of "file:///", "<APPDATA>", "<TEMP>" and
// "<TMP>" (a case-sensitive search anywhere). Plain paths name package
// entries and never reach the disk through the file manager.
bool IsPlainPath(const std::string& path);

// The temporary folder, ending in a slash ($TMPDIR, else /tmp/).
std::string TempFolder();
// The per-user data folder, without a trailing slash ($XDG_DATA_HOME, else
// ~/.local/share).
std::string AppDataFolder();

// In place, in one pass over what the script wrote: drops the first
// "file:///", replaces the first "<TEMP>" and the first "<TMP>" with the
// temporary folder and the first "<APPDATA>" with the data folder, and in
// the script's own text turns backslashes into slashes and collapses runs
// of slashes. What a mark stands for is put in as it is, never searched for
// marks or spelt. Works on the UTF-8 bytes directly, so characters the
// engine's UTF-16 codec cannot hold survive.
void ExpandPath(std::string& path);
void ExpandPath(std::wstring& path);
// The same, each byte of the answer told apart in written: true where the
// script wrote it, false where it is what a mark stands for.
std::string Expand(const std::string& spelling, std::vector<bool>* written);

// Makes the disk path (taken as it is: nothing in it is expanded), walked as
// the system walks it (WalkDiskPath), with every missing parent.
// 0 when it exists as a directory afterwards.
int CreateDirectoryTree(const std::string& disk);

}  // namespace FilePaths
}  // namespace Zelta
