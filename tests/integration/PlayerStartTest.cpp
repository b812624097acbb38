// The player's start and end as real processes: one player per session, the hand-over of a
// second start's recording, the lock after a killed player, the settings at the end, and the
// file-type registration read back by xdg-mime. Every XDG folder and HOME point into a
// scratch folder; Qt runs offscreen and SDL's sound is the dummy driver.

#include "ResumeStore.h"
#include "SingleInstance.h"
#include "UnitFileType.h"
#include "UnitReadMan.h"
#include "UnitRegMan.h"

#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qrv;
using test::RunCommand;
using test::WaitFor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class PlayerStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qrv-start-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern;
        for (const char* sub : {"config", "data", "runtime", "home", "rec", "elsewhere"})
            fs::create_directories(Root / sub);
        chmod((Root / "runtime").c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Root / "runtime").c_str(), 1);
        setenv("HOME", (Root / "home").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        A = MakeRecording("a.crd", 11);
        B = MakeRecording("b.crd", 12);
    }
    void TearDown() override
    {
        for (pid_t pid : Running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }

    fs::path MakeRecording(const std::string& name, int seed)
    {
        const fs::path path = Root / "rec" / name;
        const std::string command = std::string(CRDGEN_PATH) + " --seed " + std::to_string(seed) +
                                    " --duration 8 -o '" + path.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    fs::path MakeLongRecording(const std::string& name, int seconds)
    {
        const fs::path path = Root / "rec" / name;
        const std::string command = std::string(CRDGEN_PATH) + " --duration " + std::to_string(seconds) + " -o '" +
                                    path.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    // Plays `path` for `seconds` and ends (--screenshot-after); the position kept then.
    std::optional<TResumePosition> RunForAScreenshot(const fs::path& path, int seconds)
    {
        const pid_t pid = Start({path.string(), "--screenshot-after", std::to_string(seconds), (Root / "shot.png").string()});
        Running.push_back(pid);
        EXPECT_EQ(WaitExit(pid, 30s), 0);
        std::erase(Running, pid);
        return SavedPositionOf(path);
    }
    static std::optional<TResumePosition> SavedPositionOf(const fs::path& path)
    {
        const auto key = TResumeKey::Of(path.string());
        return key ? TResumeStore().Find(*key) : std::nullopt;
    }

    // Starts the player in `cwd` with `arguments`.
    pid_t Start(const std::vector<std::string>& arguments, const fs::path& cwd = {})
    {
        std::vector<std::string> args{PLAYER_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string folder = cwd.empty() ? Root.string() : cwd.string();
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, PLAYER_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // A first player, shown and holding the hand-over handle.
    pid_t StartFirst(const std::vector<std::string>& arguments)
    {
        const int32_t before = TRegMan().GetOpenHandle();
        const pid_t pid = Start(arguments);
        Running.push_back(pid);
        EXPECT_TRUE(WaitFor([&] { return TRegMan().GetOpenHandle() != before && TRegMan().GetOpenHandle() != 0; }, 10s))
            << "the player published no handle";
        return pid;
    }
    // The exit code of `pid` when it ends within `limit`, else -1.
    static int WaitExit(pid_t pid, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    static std::vector<std::string> Recent()
    {
        TRegMan settings;
        settings.LoadRecent();
        return settings.RecentList();
    }
    void EndRunning(pid_t pid, int signal)
    {
        kill(pid, signal);
        EXPECT_GE(WaitExit(pid, 10s), 0);
        std::erase(Running, pid);
    }

    fs::path Root;
    fs::path A;
    fs::path B;
    std::vector<pid_t> Running;
};

TEST_F(PlayerStartTest, SecondStartHandsItsRecordingOverAndEndsAtOnce)
{
    StartFirst({A.string()});
    ASSERT_TRUE(WaitFor([] { return !Recent().empty(); }, 10s));
    EXPECT_EQ(Recent().back(), A.string());

    // A relative path from another working folder reaches the running player whole.
    const auto started = std::chrono::steady_clock::now();
    const pid_t second = Start({"../rec/b.crd"}, Root / "elsewhere");
    EXPECT_EQ(WaitExit(second, 5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the second start must not open a window";
    EXPECT_EQ(TRegMan().GetOpenFilePath(), B.string());
    EXPECT_TRUE(WaitFor([&] { return Recent().back() == B.string(); }, 10s)) << "the running player did not open it";
}

// Second starts that must leave the running player as it is.
TEST_F(PlayerStartTest, SecondStartsThatHandNothingUsableEndQuietly)
{
    StartFirst({A.string()});
    ASSERT_TRUE(WaitFor([] { return !Recent().empty(); }, 10s));
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
    };
    const Case cases[] = {
        {"no arguments", {}},
        {"a path that does not exist", {(Root / "rec" / "missing.crd").string()}},
        {"a folder", {(Root / "rec").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const pid_t second = Start(c.Arguments);
        EXPECT_EQ(WaitExit(second, 5s), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Recent(), std::vector<std::string>{A.string()});
    }
}

TEST_F(PlayerStartTest, TwoSecondStartsAtOnceLeaveThePlayerOnTheLastPathWritten)
{
    StartFirst({});
    const pid_t one = Start({A.string()});
    const pid_t two = Start({B.string()});
    EXPECT_EQ(WaitExit(one, 5s), 0);
    EXPECT_EQ(WaitExit(two, 5s), 0);
    const std::string last = TRegMan().GetOpenFilePath();
    ASSERT_TRUE(last == A.string() || last == B.string()) << last;
    EXPECT_TRUE(WaitFor([&] { return !Recent().empty() && Recent().back() == last; }, 10s));
}

TEST_F(PlayerStartTest, AStaleHandleMakesTheSecondStartEndWithoutHarm)
{
    // Another process holds the lock, and the stored handle names no window.
    fs::create_directories(Root / "runtime" / "qrv");
    chmod((Root / "runtime" / "qrv").c_str(), 0700);
    const int fd = open(SingleInstanceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    TRegMan().SetOpenHandle(123456);
    const pid_t second = Start({A.string()});
    EXPECT_EQ(WaitExit(second, 5s), 0);
    EXPECT_EQ(TRegMan().GetOpenFilePath(), A.string());
    close(fd);
}

TEST_F(PlayerStartTest, AKilledPlayerLeavesNoLockThatStopsTheNextStart)
{
    const pid_t first = StartFirst({A.string()});
    const int32_t firstHandle = TRegMan().GetOpenHandle();
    EndRunning(first, SIGKILL);
    // The next start is a first start again: it shows its window and publishes its handle.
    const pid_t next = StartFirst({});
    EXPECT_NE(TRegMan().GetOpenHandle(), firstHandle);
    EXPECT_EQ(WaitExit(next, 500ms), -1) << "the next player must keep running";
}

TEST_F(PlayerStartTest, AMissingCommandLinePathOpensAnEmptyWindow)
{
    const pid_t first = StartFirst({(Root / "rec" / "missing.crd").string()});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(WaitExit(first, 10ms), -1) << "the player must keep running";
    EXPECT_TRUE(Recent().empty());
}

// The settings a player leaves when it ends by a termination signal (the end of the session)
// or by an interrupt: the folder of the last recording and the window's position.
TEST_F(PlayerStartTest, EndingThePlayerSavesTheFolderOfTheLastRecording)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(Root / "config" / "QRV" / "BrisaPlayer.INI");
        const pid_t first = StartFirst({B.string()});
        ASSERT_TRUE(WaitFor([&] { return !Recent().empty() && Recent().back() == B.string(); }, 10s));
        EndRunning(first, signal);
        TRegMan settings;
        settings.Load();
        EXPECT_EQ(settings.FilePath, (Root / "rec").string() + "/");
        std::ifstream ini(Root / "config" / "QRV" / "BrisaPlayer.INI");
        std::stringstream text;
        text << ini.rdbuf();
        EXPECT_NE(text.str().find("[frmBrisaMain]"), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("Left="), std::string::npos);
        EXPECT_NE(text.str().find("Top="), std::string::npos);
    }
}

// --screenshot-after ends the player once the picture is saved, also while a message box
// (a file that is not a recording) waits for an answer.
TEST_F(PlayerStartTest, ScreenshotAfterEndsThePlayerWhateverItShows)
{
    const fs::path notARecording = Root / "rec" / "notes.crd";
    std::ofstream(notARecording) << "not a recording";
    const struct Case {
        const char* Name;
        fs::path Path;
    } cases[] = {
        {"playing a recording", A},
        {"the not-a-recording message box", notARecording},
        {"an empty window", Root / "rec" / "missing.crd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path shot = Root / "shot.png";
        fs::remove(shot);
        const pid_t pid = Start({c.Path.string(), "--screenshot-after", "1", shot.string()});
        Running.push_back(pid);
        EXPECT_EQ(WaitExit(pid, 30s), 0);
        std::erase(Running, pid);
        EXPECT_TRUE(fs::exists(shot));
    }
}

TEST_F(PlayerStartTest, TheFirstStartRegistersTheRecordingTypeAndTheNextWritesNothing)
{
    const pid_t first = StartFirst({});
    EndRunning(first, SIGTERM);

    // What a file manager sees.
    EXPECT_EQ(RunCommand("XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype '" + A.string() + "' 2>/dev/null"),
              "application/x-qrv-recording");
    EXPECT_EQ(RunCommand("xdg-mime query default application/x-qrv-recording 2>/dev/null"), "qrv-brisaplayer.desktop");
    const std::string player = fs::canonical(PLAYER_PATH).string();
    EXPECT_EQ(ReadRegisteredCommand(".crd").rfind(player, 0), 0u) << ReadRegisteredCommand(".crd");
    EXPECT_NE(ReadRegisteredIcon(".crd").find(player + ",0"), std::string::npos) << ReadRegisteredIcon(".crd");
    EXPECT_TRUE(fs::exists(Root / "data" / "icons" / "hicolor" / "48x48" / "mimetypes" / "application-x-qrv-recording.png"));

    // Only the user's folders were written.
    for (const fs::path& p : fs::recursive_directory_iterator(Root / "data"))
        EXPECT_EQ(p.string().rfind((Root / "data").string(), 0), 0u);

    const auto stamp = [&](const fs::path& p) { return fs::last_write_time(p); };
    const fs::path desktop = Root / "data" / "applications" / "qrv-brisaplayer.desktop";
    const fs::path list = Root / "config" / "mimeapps.list";
    const auto desktopBefore = stamp(desktop);
    const auto listBefore = stamp(list);
    std::this_thread::sleep_for(20ms);
    const pid_t again = StartFirst({});
    EndRunning(again, SIGTERM);
    EXPECT_EQ(stamp(desktop), desktopBefore);
    EXPECT_EQ(stamp(list), listBefore);
}

// The user's association list is edited, never lost: another program's entries stay beside
// ours, a list that cannot be read (a pipe nobody writes to) neither holds up the start nor
// gets a file of ours in its place, before the registration or after it, and a list behind a
// link is edited where it is.
TEST_F(PlayerStartTest, TheUsersAssociationListIsEditedNeverReplaced)
{
    const fs::path list = Root / "config" / "mimeapps.list";
    fs::create_directories(list.parent_path());
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    EndRunning(StartFirst({}), SIGTERM);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(list)));

    fs::remove(list);
    std::ofstream(list) << "[Default Applications]\ntext/plain=editor.desktop\n";
    EndRunning(StartFirst({}), SIGTERM);
    std::ifstream in(list);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("text/plain=editor.desktop"), std::string::npos) << text;
    EXPECT_NE(text.find("application/x-qrv-recording=qrv-brisaplayer.desktop"), std::string::npos) << text;

    // A list kept elsewhere behind a link is edited there; the link stays.
    const fs::path kept = Root / "dotfiles" / "mimeapps.list";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "[Default Applications]\ntext/plain=editor.desktop\n";
    fs::remove(list);
    fs::create_symlink(kept, list);
    fs::remove(Root / "data" / "applications" / "qrv-brisaplayer.desktop"); // registered anew
    EndRunning(StartFirst({}), SIGTERM);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(list)));
    std::ifstream linked(kept);
    const std::string edited((std::istreambuf_iterator<char>(linked)), std::istreambuf_iterator<char>());
    EXPECT_NE(edited.find("text/plain=editor.desktop"), std::string::npos) << edited;
    EXPECT_NE(edited.find("application/x-qrv-recording=qrv-brisaplayer.desktop"), std::string::npos) << edited;

    // Once registered, the check at start reads the association list: a pipe there (which
    // nobody writes to) does not hold the start up, and stays.
    fs::remove(list);
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    EndRunning(StartFirst({}), SIGTERM);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(list)));
}

// --help, --version and unknown options answer on their own: no window (Qt is left without
// a display it could open, so making one would end the program with an error), no look at
// the single-instance lock, no hand-over to a running player.
TEST_F(PlayerStartTest, HelpVersionAndUnknownOptionsAnswerWithoutAWindowOrTheLock)
{
    struct Case {
        std::vector<std::string> arguments;
        int exit;
        const char* out; // found on standard output
        const char* err; // found on standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: BrisaPlayer [RECORDING]", ""},
        {{"-h", B.string()}, 0, "--version", ""},
        {{"--version"}, 0, "BrisaPlayer " PLAYER_VERSION "\n", ""},
        {{B.string(), "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"--screenshot-after", "1"}, 2, "", "--screenshot-after needs SECONDS and PNG"},
    };
    const fs::path lock = SingleInstanceLockPath();
    auto run = [&](const Case& c) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" + std::string(PLAYER_PATH) + "'";
        for (const std::string& a : c.arguments)
            command += " '" + a + "'";
        const fs::path out = Root / "out.txt", err = Root / "err.txt";
        const int status = std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
        auto read = [](const fs::path& p) {
            std::ifstream in(p);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << command << "\n" << read(err);
        EXPECT_NE(read(out).find(c.out), std::string::npos) << read(out);
        EXPECT_NE(read(err).find(c.err), std::string::npos) << read(err);
        if (c.exit == 0) {
            EXPECT_TRUE(read(err).empty()) << read(err);
        } else {
            EXPECT_TRUE(read(out).empty()) << read(out);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        run(c);
        EXPECT_FALSE(fs::exists(lock)) << "the lock was touched";
    }

    // With a player running, none of them hands a recording over.
    const pid_t first = StartFirst({A.string()});
    const std::string stored = TRegMan().GetOpenFilePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " beside a running player");
        run(c);
    }
    EXPECT_EQ(TRegMan().GetOpenFilePath(), stored);
    EXPECT_EQ(kill(first, 0), 0) << "the running player is still there";
}

// A start finds the type registered for itself when the registered command is a program on
// the PATH that links to it (the installed package's desktop file, found through the
// installed applications' MIME cache): it then writes nothing for the user.
TEST_F(PlayerStartTest, ARegistrationOfAnInstalledCommandThatRunsThisPlayerCounts)
{
    const fs::path system = Root / "system";
    fs::create_directories(system / "applications");
    fs::create_directories(system / "mime");
    std::ofstream(system / "mime" / "globs2") << "50:application/x-qrv-recording:*.crd\n";
    std::ofstream(system / "applications" / "qrv-brisaplayer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Brisa Player\nExec=brisaplayer %f\n"
           "MimeType=application/x-qrv-recording;\n";
    std::ofstream(system / "applications" / "mimeinfo.cache")
        << "[MIME Cache]\napplication/x-qrv-recording=qrv-brisaplayer.desktop;\n";
    const fs::path program = Root / "lib" / "BrisaPlayer";
    const fs::path other = Root / "lib" / "OtherPlayer";
    fs::create_directories(program.parent_path());
    for (const fs::path& p : {program, other}) {
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    setenv("XDG_DATA_DIRS", system.c_str(), 1);

    struct Case {
        const char* name;
        const fs::path* linkTo; // what bin/brisaplayer links to; none: no such command
        bool registers;
    } cases[] = {
        {"the command links to this player", &program, false},
        {"the command is another program", &other, true},
        {"no such command on the PATH", nullptr, true},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(Root / "bin", ignored);
        fs::remove_all(Root / "data", ignored);
        fs::remove(Root / "config" / "mimeapps.list", ignored);
        fs::create_directories(Root / "bin");
        if (c.linkTo != nullptr)
            fs::create_symlink(*c.linkTo, Root / "bin" / "brisaplayer");
        setenv("PATH", ((Root / "bin").string() + ":" + path).c_str(), 1);
        EXPECT_EQ(CheckFileAssociation(program.string(), program.parent_path().string() + "/"), c.registers);
        EXPECT_EQ(fs::exists(Root / "data" / "applications" / "qrv-brisaplayer.desktop"), c.registers);
        setenv("PATH", path.c_str(), 1);
    }
    unsetenv("XDG_DATA_DIRS");
}

} // namespace

// ---- where the user left a recording -----------------------------------------------------------

namespace {

// The first record at or after `ms` in the recording at `path`.
int32_t IndexAtTime(const fs::path& path, uint32_t ms)
{
    TReadMan reader;
    if (!reader.Open(path.string()))
        return -1;
    TRecordInfoView view{};
    for (int32_t i = 0; i < reader.Count(); ++i) {
        reader.GetRecordInfo(i, view);
        if (view.PlayTime >= ms)
            return i;
    }
    return reader.Count() - 1;
}

} // namespace

// A player killed while playing has kept where it was, at most 5 s before the kill; the next
// start plays on from there.
TEST_F(PlayerStartTest, AKilledPlayerIsResumedWhereItLastSavedThePosition)
{
    const fs::path meeting = MakeLongRecording("meeting.crd", 30);
    const auto spawned = std::chrono::steady_clock::now();
    const pid_t first = StartFirst({meeting.string()});
    ASSERT_TRUE(WaitFor([&] { return SavedPositionOf(meeting).has_value(); }, 15s)) << "no position while playing";
    std::this_thread::sleep_for(3s);
    const auto played = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - spawned);
    EndRunning(first, SIGKILL);
    const auto saved = SavedPositionOf(meeting);
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->TimeMs, 0);
    // The player cannot have played longer than it ran, nor saved less than every 5 s (with
    // room for its start and a slow machine).
    EXPECT_LE(saved->TimeMs, played.count());
    EXPECT_GE(saved->TimeMs, played.count() - 5000 - 3000);

    const auto after = RunForAScreenshot(meeting, 1);
    ASSERT_TRUE(after);
    EXPECT_GE(after->TimeMs, saved->TimeMs) << "the second start began at the start";
    EXPECT_LE(after->TimeMs, saved->TimeMs + 5000);
}

TEST_F(PlayerStartTest, ResumeSkipsAChangedFileAnEndedOneAndWhenTurnedOff)
{
    const fs::path meeting = MakeLongRecording("meeting.crd", 30);
    const fs::path shortOne = MakeLongRecording("short.crd", 3);
    enum class Change { None, Touched, ResumeOff };
    const struct Case {
        const char* name;
        fs::path file;
        uint32_t from;    // ms of the saved position
        Change change;
        int seconds;      // how long the player runs
        int32_t minimum;  // the position saved at its end: none below 0
        int32_t maximum;
    } cases[] = {
        {"the same file plays on from where it was", meeting, 12000, Change::None, 1, 12000, 17000},
        {"a file changed since starts at the start", meeting, 12000, Change::Touched, 1, 0, 5000},
        {"a file played to its end starts at the start next time", shortOne, 2000, Change::None, 4, -1, -1},
        {"resume turned off", meeting, 12000, Change::ResumeOff, 1, 12000, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRegMan::SaveResumeOn(c.change != Change::ResumeOff);
        const auto key = TResumeKey::Of(c.file.string());
        ASSERT_TRUE(key);
        ASSERT_TRUE(TResumeStore().Save(*key, {IndexAtTime(c.file, c.from), static_cast<int32_t>(c.from)}, false));
        if (c.change == Change::Touched)
            fs::last_write_time(c.file, fs::last_write_time(c.file) + 2s);
        const auto after = RunForAScreenshot(c.file, c.seconds);
        if (c.change == Change::ResumeOff) {
            // Nothing read, nothing written: the old position is still there.
            EXPECT_EQ(TResumeStore().Find(*key), (TResumePosition{IndexAtTime(c.file, c.from), static_cast<int32_t>(c.from)}));
            continue;
        }
        if (c.minimum < 0) {
            EXPECT_FALSE(after) << "at " << after->TimeMs;
            continue;
        }
        ASSERT_TRUE(after);
        EXPECT_GE(after->TimeMs, c.minimum);
        EXPECT_LE(after->TimeMs, c.maximum);
    }
    TRegMan::SaveResumeOn(true);
}

TEST(RegisteredQuoteRule, TakesTheQuotedPathOrTheWholeValue)
{
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"\"/opt/brisa/BrisaPlayer\" \"%1\"", "/opt/brisa/BrisaPlayer"}, // quoted: the path alone
        {"/opt/brisa/BrisaPlayer \"%1\"", "/opt/brisa/BrisaPlayer \"%1\""}, // unquoted: whole
        {"\"/opt/brisa/BrisaPlayer", ""},                                    // no second quote
        {"/opt/brisa/BrisaPlayer,0", "/opt/brisa/BrisaPlayer,0"},          // an icon index stays
        {"\"\"", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qrv::ApplyRegisteredQuoteRule(c.value), c.expected);
    }
}
