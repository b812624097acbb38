#pragma once

// Helpers of the tests that drive the programs as processes: waiting for a condition and
// running a shell command for its output. Header-only.

#include <chrono>
#include <cstdio>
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

} // namespace qrv::test
