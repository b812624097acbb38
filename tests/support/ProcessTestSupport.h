#pragma once

// Helpers of the tests that drive the programs as processes: waiting for a condition and
// running a shell command for its output. Header-only.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace qrv::test {

// Polls `done` every 50 ms until it holds or `limit` has passed; its last answer.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

// What `command` prints on standard output, without trailing blanks and line ends.
inline std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Gives the player processes a test starts folders of their own under `root` (settings,
// data, a private runtime folder) and `home`, the window platform `qpa`, and SDL's dummy
// sound driver, through the environment they inherit.
inline void UsePlayerFolders(const std::filesystem::path& root, const std::filesystem::path& home, const char* qpa)
{
    namespace fs = std::filesystem;
    for (const char* sub : {"config", "data", "runtime"})
        fs::create_directories(root / sub);
    fs::create_directories(home);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", qpa, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

} // namespace qrv::test
