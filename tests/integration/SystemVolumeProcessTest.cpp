// The player and the mixer as real processes against a private PulseAudio server: the
// player's first showing unmutes the output and leaves its volume alone, and a new default
// sink ends the running mixer (with its log line) so that the player starts a fresh one.

#include "PrivatePulseServer.h"
#include "PrivateXServer.h"

#include "ProcessTestSupport.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using qrv::test::PrivatePulseServer;
using qrv::test::PrivateXServer;
using namespace std::chrono_literals;
using qrv::test::RunCommand;
using qrv::test::WaitFor;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mixer processes started for this test: their executable is CXMixer and their environment
// names this test's server.
std::vector<pid_t> Mixers(const std::string& server)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError || exe.filename() != "CXMixer")
            continue;
        if (ReadFile(entry.path() / "environ").find("PULSE_SERVER=" + server) == std::string::npos)
            continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        if (stat.find(") Z") != std::string::npos)
            continue; // ended, not yet reaped
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class SystemVolumeProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Server.Start())
            GTEST_SKIP() << Server.Failure();
        Root = Server.Root() / "player";
        qrv::test::UsePlayerFolders(Root, Server.Home(), "offscreen");
    }
    void TearDown() override
    {
        if (Player > 0) {
            kill(Player, SIGTERM);
            if (!WaitFor([&] { return waitpid(Player, nullptr, WNOHANG) == Player; }, 5000ms)) {
                kill(Player, SIGKILL);
                waitpid(Player, nullptr, 0);
            }
        }
        for (pid_t mixer : Mixers(Server.ServerAddress()))
            kill(mixer, SIGKILL);
    }
    pid_t StartPlayer(const std::string& recording = {})
    {
        std::string path = recording;
        char* argv[] = {const_cast<char*>(PLAYER_PATH), path.empty() ? nullptr : path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, PLAYER_PATH, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    PrivatePulseServer Server;
    fs::path Root;
    pid_t Player = -1;
};

} // namespace

TEST_F(SystemVolumeProcessTest, PlayerUnmutesAndANewDefaultSinkRestartsTheMixer)
{
    ASSERT_TRUE(Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"}));
    ASSERT_TRUE(Server.Pactl({"set-sink-mute", PrivatePulseServer::SinkA, "1"}));
    Player = StartPlayer();
    ASSERT_GT(Player, 0);
    ASSERT_TRUE(WaitFor([&] { return Server.Muted(PrivatePulseServer::SinkA) == false; }, 10000ms));
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 40);

    std::vector<pid_t> first;
    ASSERT_TRUE(WaitFor([&] { return !(first = Mixers(Server.ServerAddress())).empty(); }, 10000ms));
    std::this_thread::sleep_for(1500ms); // the mixer's system volume object is made at the end of its start-up
    ASSERT_TRUE(Server.Pactl({"set-default-sink", PrivatePulseServer::SinkB}));
    const pid_t old = first.front();
    EXPECT_TRUE(WaitFor([&] { return kill(old, 0) != 0 || Mixers(Server.ServerAddress()) != first; }, 2000ms))
        << "the mixer did not end within 2 s";
    EXPECT_TRUE(WaitFor([&] {
        const auto now = Mixers(Server.ServerAddress());
        return !now.empty() && now.front() != old;
    }, 5000ms)) << "the player did not start a new mixer";

    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(Root / "data"))
        if (entry.path().string().ends_with(".except.log"))
            log += ReadFile(entry.path());
    EXPECT_NE(log.find("Default Playback Device Changed...."), std::string::npos) << log;
}

namespace {

// The loudness (RMS of 16-bit samples) of what reaches the sink during `ms`.
double SinkLoudness(const char* sink, int ms)
{
    const std::string raw = RunCommand("timeout " + std::to_string(ms / 1000.0) + " parec -d " + sink +
                                ".monitor --format=s16le --rate=16000 --channels=1 --raw | od -An -v -td2 -w2");
    std::istringstream samples(raw);
    double sum = 0;
    size_t count = 0;
    for (long v; samples >> v; ++count)
        sum += static_cast<double>(v) * static_cast<double>(v);
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// How far, on average, a window rectangle's colour values lie from mid-grey (127): the
// picture settings move every value away from it, bright ones brighter and dark ones darker.
// From xwd's 32-bit ZPixmap dump of the window; -1 when it cannot be read.
double SpreadFromGrey(const std::string& window, int x, int y, int w, int h)
{
    const std::optional<qrv::test::WindowPicture> picture = qrv::test::GrabWindow(window);
    if (!picture)
        return -1;
    double sum = 0;
    size_t count = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            const uint8_t* pixel = picture->At(uint32_t(col), uint32_t(row));
            if (pixel == nullptr)
                return -1;
            for (int channel = 0; channel < 3; ++channel)
                sum += std::abs(int(pixel[channel]) - 127) / 3.0;
            ++count;
        }
    return count == 0 ? -1 : sum / static_cast<double>(count);
}

} // namespace

// The player under X with real key presses (XTEST, as a keyboard gives them), its sound
// through the private server: Up moves the system volume by 5, M silences what reaches the
// server and M again brings it back, E brightens the picture (its bright parts brighter, its
// dark parts darker) and Q restores it.
TEST_F(SystemVolumeProcessTest, KeysUnderXMoveTheSystemVolumeMuteTheSoundAndAdjustThePicture)
{
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0 ||
        access("/usr/bin/parec", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool, xwd (x11-apps) and parec (pulseaudio-utils)";
    PrivateXServer x;
    ASSERT_TRUE(x.Running()) << "Xvfb did not start";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    const fs::path recording = Root / "keys.crd";
    const std::string make = std::string(CRDGEN_PATH) + " --seed 3 --duration 60 --size 320x240 --channels 2 -o '" +
                             recording.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "50%"}));

    Player = StartPlayer(recording.string());
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = RunCommand("xdotool search --name '^keys.crd$' | head -1")).empty(); }, 15000ms))
        << "no player window; alive: " << (kill(Player, 0) == 0) << "; DISPLAY " << (getenv("DISPLAY") ? getenv("DISPLAY") : "-") << "; windows: "
        << RunCommand("xdotool search --name . getwindowname %@ 2>&1 | head -5; pgrep -a Xvfb");
    ASSERT_TRUE(WaitFor([&] { return SinkLoudness(PrivatePulseServer::SinkA, 1000) > 200; }, 15000ms))
        << "no sound reached the server";
    auto key = [&](const char* name) {
        RunCommand("xdotool windowfocus --sync " + window + " key " + name);
        std::this_thread::sleep_for(300ms);
    };

    key("Up");
    EXPECT_TRUE(WaitFor([&] { return Server.VolumePercent(PrivatePulseServer::SinkA) == 55; }, 3000ms))
        << Server.VolumePercent(PrivatePulseServer::SinkA);

    key("m");
    std::this_thread::sleep_for(700ms); // what the mixer queued before plays out
    EXPECT_LT(SinkLoudness(PrivatePulseServer::SinkA, 1500), 20) << "muted: silence at the server";
    key("m");
    EXPECT_TRUE(WaitFor([&] { return SinkLoudness(PrivatePulseServer::SinkA, 1000) > 200; }, 5000ms))
        << "unmuted: the talkers are heard again";

    // The colour bars in the lower third of the picture stay put while the clip plays (the
    // picture fills the 512 x 369 display area of the smallest window below its 27-pixel
    // title bar).
    const int left = 4 + 100, top = 27 + 300, width = 300, height = 40;
    const double before = SpreadFromGrey(window, left, top, width, height);
    ASSERT_GT(before, 0);
    for (int i = 0; i < 6; ++i)
        key("e");
    std::this_thread::sleep_for(500ms);
    const double brighter = SpreadFromGrey(window, left, top, width, height);
    EXPECT_GT(brighter, before + 10) << before << " -> " << brighter;
    key("q");
    std::this_thread::sleep_for(500ms);
    const double restored = SpreadFromGrey(window, left, top, width, height);
    EXPECT_NEAR(restored, before, 4) << before << " -> " << restored;
}
