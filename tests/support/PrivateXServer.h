#pragma once

// A private X server for one test: Xvfb on a free display, DISPLAY set while it lives; with
// a window manager (openbox) on it when asked for and installed.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qrv::test {

class PrivateXServer {
public:
    // `screen`: Xvfb's screen, width x height x depth.
    explicit PrivateXServer(const char* screen = "1280x1024x24")
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        // Each test process starts from its own display number, away from the low numbers a
        // desktop or xvfb-run takes. A number taken already (its lock file) makes Xvfb end
        // at once, and the next is tried: letting Xvfb probe for a free number itself has
        // let two servers starting together leave one of them unreachable.
        const int first = 100 + static_cast<int>(getpid() % 800);
        for (int display = first; display < first + 20 && m_display.empty(); ++display)
            Start(display, screen);
    }
    ~PrivateXServer()
    {
        for (pid_t pid : {m_wm, m_pid})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        unsetenv("DISPLAY");
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Running() const { return !m_display.empty(); }

    // Starts openbox on the display; false when it is not installed or did not start.
    bool StartWindowManager()
    {
        if (!Running() || access("/usr/bin/openbox", X_OK) != 0)
            return false;
        char* argv[] = {const_cast<char*>("/usr/bin/openbox"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_wm, argv[0], &actions, nullptr, argv, environ) != 0)
            m_wm = -1;
        posix_spawn_file_actions_destroy(&actions);
        // openbox names itself on the root window once it manages the screen.
        for (int i = 0; i < 50 && m_wm > 0; ++i) {
            if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    // Starts Xvfb on `display`; sets m_display and DISPLAY once it accepts connections.
    void Start(int display, const char* screen)
    {
        // Xvfb tells the display it took on descriptor 3 once it accepts connections.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        std::string name = ":";
        name += std::to_string(display); // (not ":" + ...: GCC 12 warns of a false overlap)
        char* argv[] = {const_cast<char*>("/usr/bin/Xvfb"), name.data(), const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"), const_cast<char*>("-screen"), const_cast<char*>("0"),
                        const_cast<char*>(screen), const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        std::string number;
        char c;
        ssize_t got;
        while (pid > 0 && ((got = read(ready[0], &c, 1)) > 0 || (got < 0 && errno == EINTR)))
            if (got > 0 && c >= '0' && c <= '9')
                number += c;
            else if (got > 0)
                break;
        close(ready[0]);
        if (number != std::to_string(display)) {
            if (pid > 0) { // it ended (the number is taken) or said something else
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            return;
        }
        m_pid = pid;
        m_display = name;
        setenv("DISPLAY", m_display.c_str(), 1);
    }

    pid_t m_pid = -1;
    pid_t m_wm = -1;
    std::string m_display;
};

} // namespace qrv::test
