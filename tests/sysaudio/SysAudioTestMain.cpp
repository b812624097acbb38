// The system-audio tests' main: one QCoreApplication for the hidden windows and timers, the
// message sockets in a scratch runtime folder, and PULSE_SERVER naming a socket that does
// not exist, so that only a test's own private server (PrivatePulseServer.h) is ever
// reached, never the user's.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("qrv-sysaudio-tests-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch / "runtime");
    std::filesystem::create_directories(scratch / "home");
    chmod((scratch / "runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (scratch / "no-server").string()).c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
