#pragma once

#include <string>

// What the engine tells about the machine, read from the system's own files,
// and the process set-up a game asks for.
namespace Zelta::Platform {

// Readers over the text of /etc/os-release, /proc/cpuinfo and /proc/meminfo;
// empty when the text does not say.
std::string ParseOsRelease(const std::string& text);
std::string ParseCpuInfo(const std::string& text);
std::string ParseMemInfo(const std::string& text);

// The same, read from the live system.
std::string ReadOperatingSystemName();
std::string ReadProcessorName();
std::string ReadPhysicalMemoryText();

unsigned GetProcessorCount();
bool HasSse();

// Asks for a higher scheduling priority; an unprivileged process is refused,
// and that is fine.
void RaiseProcessPriority();

// A message for the player: a dialog when a screen exists, else a line on
// standard error. Never waits for anyone when there is no screen.
void ShowMessageBox(const char* text, const char* title, unsigned flags);

}  // namespace Zelta::Platform
