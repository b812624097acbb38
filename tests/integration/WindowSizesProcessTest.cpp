// The player's window sizes under a real X server with real key presses and clicks (XTEST,
// as a keyboard and a mouse give them), without a window manager and under openbox: the
// zoom keys, full screen and back, the maximise button and back, a quick click that must not
// start a move, and a drag by the title bar.

#include "PrivateXServer.h"

#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using qrv::test::PrivateXServer;
using namespace std::chrono_literals;
using qrv::test::RunCommand;
using qrv::test::UsePlayerFolders;
using qrv::test::WaitFor;

namespace {

struct TRect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const TRect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRect& r)
{
    return out << r.X << "," << r.Y << " " << r.W << "x" << r.H;
}

TRect Geometry(const std::string& window)
{
    TRect r;
    std::istringstream in(RunCommand("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X")
            r.X = value;
        else if (name == "Y")
            r.Y = value;
        else if (name == "WIDTH")
            r.W = value;
        else if (name == "HEIGHT")
            r.H = value;
    }
    return r;
}

class WindowSizesProcessTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "needs xdotool";
        char folder[] = "/tmp/qrv-window-sizes-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        Root = folder;
        UsePlayerFolders(Root, Root / "home", "xcb");
        setenv("LANG", "C", 1);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::ifstream log(Root / "player.log");
            std::cerr << "player's output:\n" << log.rdbuf() << "\n";
        }
        if (Player > 0) {
            kill(Player, SIGTERM);
            if (!WaitFor([&] { return waitpid(Player, nullptr, WNOHANG) == Player; }, 5000ms)) {
                kill(Player, SIGKILL);
                waitpid(Player, nullptr, 0);
            }
        }
        std::error_code ignored;
        if (!Root.empty())
            fs::remove_all(Root, ignored);
    }
    pid_t StartPlayer(std::string recording)
    {
        char* argv[] = {const_cast<char*>(PLAYER_PATH), recording.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // What the player says goes to a file, shown when the test fails.
        const std::string log = (Root / "player.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, PLAYER_PATH, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    fs::path Root;
    pid_t Player = -1;
};

} // namespace

TEST_P(WindowSizesProcessTest, KeysAndClicksSizeAndMoveTheWindow)
{
    const bool windowManager = GetParam();
    PrivateXServer x("1280x720x24");
    ASSERT_TRUE(x.Running()) << "Xvfb did not start";
    if (windowManager && !x.StartWindowManager())
        GTEST_SKIP() << "needs openbox";
    const fs::path recording = Root / "sizes.crd";
    const std::string make = std::string(CRDGEN_PATH) + " --seed 3 --fast --duration 30 --size 320x240 -o '" +
                             recording.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Player = StartPlayer(recording.string());

    // The main window is the one at least as wide as the minimum size (the small window has
    // the recording's name too).
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
        std::istringstream ids(RunCommand("xdotool search --name '^sizes.crd$' 2>/dev/null"));
        for (std::string id; ids >> id;)
            if (Geometry(id).W >= 520) {
                window = id;
                return true;
            }
        return false;
    }, 30000ms)) << "no player window"; // a start on a busy machine may take long
    auto settle = [&] { std::this_thread::sleep_for(600ms); };
    auto key = [&](const char* name) {
        RunCommand("xdotool windowfocus --sync " + window + " key " + name);
        settle();
    };
    auto sizeIs = [&](int w, int h) {
        return WaitFor([&] { const TRect r = Geometry(window); return r.W == w && r.H == h; }, 3000ms);
    };
    const TRect screen{0, 0, 1280, 720};

    key("4");
    EXPECT_TRUE(sizeIs(648, 592)) << Geometry(window);
    key("2");
    EXPECT_TRUE(sizeIs(520, 481)) << Geometry(window);
    key("4");
    EXPECT_TRUE(sizeIs(648, 592)) << Geometry(window);
    const TRect zoomed = Geometry(window);

    key("Return");
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) == screen; }, 3000ms)) << Geometry(window);
    key("Escape");
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) == zoomed; }, 3000ms)) << Geometry(window);

    // The maximise button sits 60 pixels left of the title bar's right end.
    auto clickMaximise = [&] {
        const TRect r = Geometry(window);
        RunCommand("xdotool mousemove " + std::to_string(r.X + r.W - 60) + " " + std::to_string(r.Y + 8) + " click 1");
        settle();
    };
    clickMaximise();
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) == screen; }, 3000ms)) << "the work area: " << Geometry(window);
    clickMaximise();
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) == zoomed; }, 3000ms)) << Geometry(window);

    // A quick click on the title, then the mouse moves on with no button held: the window
    // stays where it is.
    const std::string titleX = std::to_string(zoomed.X + 100), titleY = std::to_string(zoomed.Y + 10);
    RunCommand("xdotool mousemove " + titleX + " " + titleY + " click 1");
    std::this_thread::sleep_for(200ms);
    RunCommand("xdotool mousemove " + std::to_string(zoomed.X + 400) + " " + std::to_string(zoomed.Y + 300));
    settle();
    EXPECT_EQ(Geometry(window), zoomed) << "a click started a move";

    // A drag by the title bar moves the window, by the window manager or by itself.
    RunCommand("xdotool mousemove " + titleX + " " + titleY + " mousedown 1");
    for (int i = 1; i <= 6; ++i) {
        std::this_thread::sleep_for(120ms);
        RunCommand("xdotool mousemove " + std::to_string(zoomed.X + 100 - 30 * i) + " " +
                   std::to_string(zoomed.Y + 10 - 10 * i));
    }
    RunCommand("xdotool mouseup 1");
    settle();
    const TRect moved = Geometry(window);
    EXPECT_LT(moved.X, zoomed.X - 100) << moved;
    EXPECT_LT(moved.Y, zoomed.Y - 30) << moved;
    if (!windowManager) {
        EXPECT_EQ(moved, (TRect{zoomed.X - 180, zoomed.Y - 60, 648, 592})) << "the window follows the mouse exactly";
    }
    // The button is up: moving the mouse moves nothing.
    RunCommand("xdotool mousemove 1000 650");
    settle();
    EXPECT_EQ(Geometry(window), moved);

    // The grip in the bottom-right corner resizes the window.
    RunCommand("xdotool mousemove " + std::to_string(moved.X + moved.W - 6) + " " +
               std::to_string(moved.Y + moved.H - 6) + " mousedown 1");
    for (int i = 1; i <= 6; ++i) {
        std::this_thread::sleep_for(120ms);
        RunCommand("xdotool mousemove " + std::to_string(moved.X + moved.W - 6 + 20 * i) + " " +
                   std::to_string(moved.Y + moved.H - 6 + 10 * i));
    }
    RunCommand("xdotool mouseup 1");
    settle();
    const TRect resized = Geometry(window);
    EXPECT_EQ(resized.X, moved.X);
    EXPECT_EQ(resized.Y, moved.Y);
    EXPECT_GT(resized.W, moved.W + 80) << resized;
    EXPECT_GT(resized.H, moved.H + 30) << resized;
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowSizesProcessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("Openbox") : std::string("NoWindowManager");
                         });
