#include "support/XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace ZeltaTest {

std::string Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"timeout", "300", "xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(got));
        waitpid(pid, nullptr, 0);
    }
    close(pipeEnds[0]);
    return output;
}

namespace {

constexpr auto kWindowWait = std::chrono::minutes(5);

// The window's name as the window system shows it (UTF-8), else its plain
// name.
std::string NameOf(Display* display, Window window)
{
    std::string name;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &bytes) ==
            Success &&
        bytes) {
        name.assign(reinterpret_cast<const char*>(bytes), count);
        XFree(bytes);
        return name;
    }
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
        name = plain;
        XFree(plain);
    }
    return name;
}

}  // namespace

std::string WindowName(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    std::string name = NameOf(display, window);
    XCloseDisplay(display);
    return name;
}

std::vector<unsigned long> ShownWindows(const std::string& name)
{
    std::vector<unsigned long> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                NameOf(display, children[i]) == name)
                found.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

std::vector<unsigned long> WaitForWindows(const std::string& name, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    for (;;) {
        std::vector<unsigned long> found = ShownWindows(name);
        if (found.size() >= count) return found;
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

unsigned long WaitForWindow(const std::string& name)
{
    const std::vector<unsigned long> found = WaitForWindows(name, 1);
    return found.empty() ? 0 : found.front();
}

bool WaitForWindowGone(const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (!ShownWindows(name).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool InsideWindow(unsigned long window, const int rect[4])
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    XCloseDisplay(display);
    return known && rect[0] >= 0 && rect[1] >= 0 && rect[0] + rect[2] <= attributes.width &&
           rect[1] + rect[3] <= attributes.height;
}

void ClickInWindow(unsigned long window, int x, int y)
{
    // Moved first, then clicked where the pointer is, as a player's button is
    // pressed: a click addressed to the window would be a synthetic event.
    Xdotool({"mousemove", "--sync", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
}

void PressKey(unsigned long window, const std::string& key)
{
    Xdotool({"windowfocus", "--sync", std::to_string(window), "key", key});
}

WindowImage GrabWindow(unsigned long window)
{
    WindowImage image;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return image;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        if (XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                       static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            image.width = attributes.width;
            image.height = attributes.height;
            image.luminance.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    const unsigned long pixel = XGetPixel(pixels, x, y);
                    const unsigned r = (pixel & pixels->red_mask) >> __builtin_ctzl(pixels->red_mask);
                    const unsigned g = (pixel & pixels->green_mask) >> __builtin_ctzl(pixels->green_mask);
                    const unsigned b = (pixel & pixels->blue_mask) >> __builtin_ctzl(pixels->blue_mask);
                    image.luminance[static_cast<size_t>(y) * static_cast<size_t>(image.width) + x] =
                        static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
                }
            }
            XDestroyImage(pixels);
        }
    }
    XCloseDisplay(display);
    return image;
}

}  // namespace ZeltaTest
