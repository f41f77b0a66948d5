// Runs part of a test as an ordinary user, whom the system refuses things.

#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace ZeltaTest {

// What act says when the system's own rights decide, as a user the system
// refuses things. A user who may do anything (root) is refused nothing, so
// as root act runs in a child that has become an ordinary user (nobody),
// standing in folder.
inline constexpr uid_t kNobody = 65534;
inline std::string asAnOrdinaryUser(const std::string& folder, const std::function<std::string()>& act)
{
    if (geteuid() != 0) return act();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child < 0) return std::string("no child: ") + std::strerror(errno);
    if (child == 0) {
        ::close(report[0]);
        std::string said;
        if (chdir(folder.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            said = std::string("cannot become nobody: ") + std::strerror(errno);
        else if (geteuid() != kNobody)
            said = "still uid " + std::to_string(geteuid());
        else
            said = act();
        (void)!::write(report[1], said.data(), said.size());
        _exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(report[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) said.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    ::close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the child ended with status " + std::to_string(status) + ")";
    return said;
}

}  // namespace ZeltaTest
