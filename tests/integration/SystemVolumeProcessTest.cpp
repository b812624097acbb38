// The player and the mixer as real processes against a private PulseAudio server: the
// player's first showing unmutes the output and leaves its volume alone, and a new default
// sink ends the running mixer (with its log line) so that the player starts a fresh one.

#include "PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <chrono>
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
using namespace std::chrono_literals;

namespace {

template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    return done();
}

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
        for (const char* sub : {"config", "data", "runtime"})
            fs::create_directories(Root / sub);
        fs::permissions(Root / "runtime", fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Root / "runtime").c_str(), 1);
        setenv("HOME", Server.Home().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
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
    pid_t StartPlayer()
    {
        char* argv[] = {const_cast<char*>(PLAYER_PATH), nullptr};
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
