#pragma once

#include <pthread.h>

#include <string>
#include <vector>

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

// Lets the thread run on every processor the process was started on (all of
// them, or those a user's taskset gave it). A thread takes its creator's
// processor mask: a worker started from a pinned thread would otherwise
// share that one processor, and so would the threads a library starts from
// it and sizes by it.
void AllowEveryProcessor(pthread_t thread = pthread_self());

// Asks for a higher scheduling priority; an unprivileged process is refused,
// and that is fine.
void RaiseProcessPriority();

// One button of a message box: what the box answers when it is chosen.
struct MessageBoxButton {
    int answer;
    const char* label;
    bool chosenByEnter;
    bool chosenByEscape;
};

// The buttons a message-box style word asks for, in reading order. A button
// set the style does not name gives the single OK button. Enter takes the
// button the style names as its default, the first one when the box has no
// such button.
std::vector<MessageBoxButton> MessageBoxButtons(unsigned flags);

// The answer of a box the player closed without pressing a button (its close
// box, Escape, a close signal), always one of its own buttons: Cancel where
// it has one, OK for the box that has only OK, No for Yes/No and Abort for
// Abort/Retry/Ignore.
int MessageBoxClosedAnswer(unsigned flags);

// The picture beside a box's text that its style word names.
enum class MessageBoxIcon { None, Stop, Question, Exclamation, Information };
MessageBoxIcon MessageBoxIconOf(unsigned flags);

// A message for the player: a dialog with the style's buttons and icon, on
// the screen whatever the length of its text, answering the button chosen.
// Where no box can be shown (no screen, no font, a window refused) the text
// goes to standard error and the answer is 0, which no button gives: a
// caller learns that no one was asked. Never waits for anyone when there is
// no screen.
int ShowMessageBox(const char* text, const char* title, unsigned flags);

}  // namespace Zelta::Platform
