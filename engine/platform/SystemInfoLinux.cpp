/*
 * Reads facts about the machine from Linux system files and calls, adjusts thread and process
 * scheduling, and turns message-box style words into buttons, answers and icons. The Read
 * functions load a file whole and pass its text to the matching Parse function, so parsing itself
 * touches no files. A file that cannot be opened counts as empty text, which comes out as an empty
 * answer. The processor mask taken at load is the only state kept, and AllowEveryProcessor later
 * applies it to threads.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/SystemInfo.h"
#include "Zelta/Platform.h"

namespace Zelta::Platform {
namespace {

std::string ReadWholeFile(const char* path)
{
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(std::string s)
{
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    // Past this point there is at least one character to keep, so the search from the end must
    // succeed too.
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// "key<sep>value" lines; the value of the first line whose key matches.
std::string ValueOf(const std::string& text, const char* key, char separator)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first separator only, so a value may itself contain the character.
        const size_t at = line.find(separator);
        if (at == std::string::npos) continue;
        // The whole trimmed key has to match, so NAME does not pick up PRETTY_NAME. Where a key
        // repeats, as for each processor in cpuinfo, the first line wins.
        if (Trim(line.substr(0, at)) == key) return Trim(line.substr(at + 1));
    }
    return {};
}

}  // namespace

std::string ParseOsRelease(const std::string& text)
{
    std::string name = ValueOf(text, "PRETTY_NAME", '=');
    if (name.empty()) name = ValueOf(text, "NAME", '=');
    // Quotes go only as a matching pair; the size test keeps a lone quote from counting as both
    // ends.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

std::string ParseCpuInfo(const std::string& text)
{
    std::string name = ValueOf(text, "model name", ':');
    if (name.empty()) name = ValueOf(text, "Model", ':');  // ARM boards
    return name;
}

std::string ParseMemInfo(const std::string& text)
{
    const std::string total = ValueOf(text, "MemTotal", ':');
    if (total.empty()) return {};
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(total.c_str(), &end, 10);
    // No digits were read, so there is no amount to report.
    if (end == total.c_str()) return {};
    char buffer[64];
    // The number is in KiB and the division rounds down: "16384000 kB" parses as 16384000 and
    // gives "16000MB RAM".
    std::snprintf(buffer, sizeof buffer, "%lluMB RAM", kib / 1024);
    return buffer;
}

std::string ReadOperatingSystemName()
{
    std::string name = ParseOsRelease(ReadWholeFile("/etc/os-release"));
    if (name.empty()) name = ParseOsRelease(ReadWholeFile("/usr/lib/os-release"));
    return name;
}

std::string ReadProcessorName() { return ParseCpuInfo(ReadWholeFile("/proc/cpuinfo")); }

std::string ReadPhysicalMemoryText() { return ParseMemInfo(ReadWholeFile("/proc/meminfo")); }

unsigned GetProcessorCount()
{
    // Counts the processors online, whatever the calling thread's mask allows. A failed query
    // returns -1 and is answered as 1, so the result is never zero.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

bool HasSse()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse") != 0;
#else
    return false;
#endif
}

namespace {

// The processors the process was started on: every one, or those a user's
// taskset or the machine's CPU set gave it. Read while the library loads,
// on the thread that loads it, before any code of the program's can have
// pinned a thread.
struct StartMask {
    cpu_set_t set;
    // False when the mask could not be read or came back empty; threads are then left as they are.
    bool known;
};

const StartMask& TheStartMask()
{
    // A function static is filled on first use, so a caller running during start-up still finds it
    // ready.
    static const StartMask mask = [] {
        StartMask m;
        CPU_ZERO(&m.set);
        m.known = sched_getaffinity(0, sizeof m.set, &m.set) == 0 && CPU_COUNT(&m.set) > 0;
        return m;
    }();
    return mask;
}

// Exists for its initialiser, which forces the read at load. Without it the mask would be taken at
// the first AllowEveryProcessor call, possibly on a thread already pinned.
[[maybe_unused]] const StartMask& g_startMaskAtLoad = TheStartMask();

}  // namespace

void AllowEveryProcessor(pthread_t thread)
{
    const StartMask& start = TheStartMask();
    if (!start.known) return;
    // A refusal leaves the thread where it was.
    (void)pthread_setaffinity_np(thread, sizeof start.set, &start.set);
}

void RaiseProcessPriority()
{
    // -1 is a valid priority as well as the error result, so only a cleared errno tells them
    // apart.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    // Lower numbers mean higher priority: a process already at -15 is left alone, as -10 would
    // demote it.
    if (errno == 0 && now > -10) (void)setpriority(PRIO_PROCESS, 0, -10);
}

std::vector<MessageBoxButton> MessageBoxButtons(unsigned flags)
{
    struct Label {
        int answer;
        const char* text;
    };
    static constexpr Label kOk{IDOK, "OK"}, kCancel{IDCANCEL, "Cancel"}, kAbort{IDABORT, "Abort"},
        kRetry{IDRETRY, "Retry"}, kIgnore{IDIGNORE, "Ignore"}, kYes{IDYES, "Yes"}, kNo{IDNO, "No"},
        kTryAgain{IDTRYAGAIN, "Try Again"}, kContinue{IDCONTINUE, "Continue"};
    std::vector<Label> labels;
    switch (flags & 0xF) {
    case MB_OKCANCEL: labels = {kOk, kCancel}; break;
    case MB_ABORTRETRYIGNORE: labels = {kAbort, kRetry, kIgnore}; break;
    case MB_YESNOCANCEL: labels = {kYes, kNo, kCancel}; break;
    case MB_YESNO: labels = {kYes, kNo}; break;
    case MB_RETRYCANCEL: labels = {kRetry, kCancel}; break;
    case MB_CANCELTRYCONTINUE: labels = {kCancel, kTryAgain, kContinue}; break;
    default: labels = {kOk}; break;
    }
    // Enter takes the first button unless the style names a later one and
    // the box has it.
    size_t byEnter = (flags & 0xF00) >> 8;
    // The style counts buttons from zero: 0x100 picks the second. A Yes/No box with 0x200 asks for
    // index 2, which it lacks, so Enter falls back to Yes.
    if (byEnter >= labels.size()) byEnter = 0;
    // Escape shares the rule for a closed box, so both give the same answer.
    const int byEscape = MessageBoxClosedAnswer(flags);
    std::vector<MessageBoxButton> buttons;
    for (size_t i = 0; i < labels.size(); ++i)
        buttons.push_back({labels[i].answer, labels[i].text, i == byEnter, labels[i].answer == byEscape});
    return buttons;
}

int MessageBoxClosedAnswer(unsigned flags)
{
    // Has to stay in step with the sets in MessageBoxButtons: an answer missing from the box would
    // leave Escape with no button.
    switch (flags & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    // Never Retry, which would only bring the box back, nor a choice that
    // goes on or agrees.
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

MessageBoxIcon MessageBoxIconOf(unsigned flags)
{
    // These four bits hold one number, not separate flags, so the field is compared whole.
    switch (flags & 0xF0) {
    case MB_ICONERROR: return MessageBoxIcon::Stop;
    case MB_ICONQUESTION: return MessageBoxIcon::Question;
    case MB_ICONWARNING: return MessageBoxIcon::Exclamation;
    case MB_ICONINFORMATION: return MessageBoxIcon::Information;
    default: return MessageBoxIcon::None;
    }
}

}  // namespace Zelta::Platform
