// The player as the desktop's media controls see it: a real player process under a private
// X server, with a private sound server and a private session bus, driven through its media
// player interface with Qt D-Bus (and once with playerctl), the way media keys and desktop
// widgets drive it. A stand-in screen saver on the same bus records the inhibitions.

#include "FakeDesktopServices.h"
#include "PrivatePulseServer.h"
#include "PrivateSessionBus.h"
#include "PrivateXServer.h"
#include "ProcessTestSupport.h"
#include "TestPicture.h"
#include "UnitReadMan.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so that StartPlaying can pass it to posix_spawn: the player inherits this process's
// environment as it stands at spawn time, after SetUp has prepared the private folders.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qrv::test::PrivatePulseServer;
using qrv::test::RunCommand;
using qrv::test::WaitWithEvents;

namespace {

// The bus name the player owns. The signal subscriptions in SetUp and every Call are addressed to
// it, and the Quit test relies on it disappearing when the player ends.
constexpr const char* Service = "org.mpris.MediaPlayer2.BrisaPlayer";
constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
// One frame in microseconds (1,000,000 / 25). It is the tolerance for positions, Seeked values and
// burned-in times, so a seek may be off by up to one frame.
constexpr int64_t FrameUs = 40'000; // crdgen's 25 frames a second

// A bus value as plain Qt types: a{sv} arrives as a QDBusArgument inside the variant.
QVariant Plain(const QVariant& value)
{
    // Only a map is unpacked, because metadata arrives as a{sv} and the tests read it as a
    // QVariantMap. Any other value, including a non-map argument, is returned unchanged.
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType)
            return qdbus_cast<QVariantMap>(argument);
    }
    return value;
}

// What the player signalled on the bus.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Each entry is one PropertiesChanged payload of the player interface. Tests clear the list
    // before an action so that Last sees only what followed that action.
    std::vector<QVariantMap> Changes; // PropertiesChanged of the player interface, in order
    // Positions in microseconds from the Seeked signal, in arrival order.
    std::vector<qlonglong> Seeks;
    // The value of `property` in the last change that named it.
    std::optional<QVariant> Last(const QString& property) const
    {
        // Walks from newest to oldest, so a property signalled several times yields its latest
        // value. For example, [{Rate:1.5},{Volume:0.5}] gives 1.5 for Rate.
        for (auto it = Changes.rbegin(); it != Changes.rend(); ++it)
            if (it->contains(property))
                return Plain(it->value(property));
        return std::nullopt;
    }
public slots:
    // The Properties signal also fires for the root interface. Those changes are dropped here, so
    // Changes and Last reflect player properties only.
    void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == QLatin1String(PlayerInterface))
            Changes.push_back(changed);
    }
    void Seeked(qlonglong position) { Seeks.push_back(position); }
};

// Each test gets its own sound server, session bus and X server, and is skipped when one of them
// cannot start. TearDown ends any player still running.
class MprisProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Built once per test process. The long recording carries the summary the metadata test
        // expects as xesam:comment and is long enough for seeks up to 45 s.
        s_long = Make("long.crd", "--duration 60 --seed 4 --summary 'Weekly review'");
        s_short = Make("short.crd", "--duration 6 --seed 5");
    }
    // The recording `name` made by crdgen with `options`, kept in the build folder for the next
    // test process (ctest runs each case alone) and made again when crdgen is newer; written
    // under a temporary name and renamed, so that cases running at once never read half a file.
    static fs::path Make(const std::string& name, const std::string& options)
    {
        const fs::path folder = MPRIS_FIXTURE_DIR;
        const fs::path path = folder / name;
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Regenerates when the file is missing or older than the generator binary.
        if (fs::exists(path, ec) && fs::last_write_time(path, ec) >= fs::last_write_time(CRDGEN_PATH, ec))
            return path;
        // The pid in the temporary name keeps concurrent processes from writing the same file. The
        // rename then puts the finished file in place in one step.
        const fs::path temp = folder / (name + ".new-" + std::to_string(getpid()));
        const std::string command =
            std::string(CRDGEN_PATH) + " " + options + " --channels 1 -o '" + temp.string() + "' >/dev/null 2>&1";
        // A failing generator marks the test as failed but still returns the path. The rename's
        // error code is not checked.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        fs::rename(temp, path, ec);
        return path;
    }

    void SetUp() override
    {
        // A missing service skips the test instead of failing it. Sound must start first because
        // Root is derived from its folder.
        if (!Sound.Start())
            GTEST_SKIP() << Sound.Failure();
        if (!Bus.Start())
            GTEST_SKIP() << Bus.Failure();
        X.emplace();
        if (!X->Running())
            GTEST_SKIP() << "Xvfb did not start";
        Root = Sound.Root() / "player";
        // Must run before StartPlaying, which spawns the player with this process's environment.
        qrv::test::UsePlayerFolders(Root, Sound.Home(), "xcb");
        // A named connection to the private bus, so calls never reach players on the real session
        // bus. TearDown disconnects it by the same name.
        Connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(Bus.Address()), ConnectionName()));
        ASSERT_TRUE(Connection->isConnected());
        // Subscriptions are made before any player runs and are filtered by the player's bus name
        // and object path. PropertiesChanged comes from the standard Properties interface, Seeked
        // from the player interface.
        for (const char* name : {"PropertiesChanged", "Seeked"}) {
            const bool properties = std::string(name) == "PropertiesChanged";
            ASSERT_TRUE(Connection->connect(QLatin1String(Service), QLatin1String(ObjectPath),
                                            QLatin1String(properties ? "org.freedesktop.DBus.Properties" : PlayerInterface),
                                            QLatin1String(name), &Log,
                                            properties ? SLOT(PropertiesChanged(QString, QVariantMap, QStringList))
                                                       : SLOT(Seeked(qlonglong))));
        }
    }
    void TearDown() override
    {
        // Sends SIGTERM first and waits up to 10 s with events running, then falls back to
        // SIGKILL. Tests that have already reaped the player set Player to -1, so no stale pid is
        // signalled.
        if (Player > 0) {
            kill(Player, SIGTERM);
            if (!WaitWithEvents([&] { return waitpid(Player, nullptr, WNOHANG) == Player; }, 10s)) {
                kill(Player, SIGKILL);
                waitpid(Player, nullptr, 0);
            }
        }
        Connection.reset();
        QDBusConnection::disconnectFromBus(ConnectionName());
    }
    static QString ConnectionName() { return QStringLiteral("mpris-test"); }

    // Starts the player on `recording` and waits until it plays it and its interface answers.
    void StartPlaying(const fs::path& recording)
    {
        // argv needs mutable char pointers, so the path is copied into a local string whose buffer
        // outlives the posix_spawn call.
        std::string path = recording.string();
        char* argv[] = {const_cast<char*>(PLAYER_PATH), path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the child's standard output and error are redirected to /dev/null; its standard
        // input is inherited.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&Player, PLAYER_PATH, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Get returns an invalid variant until the player owns its name. This poll therefore also
        // waits for the bus interface to come up.
        ASSERT_TRUE(WaitWithEvents([&] { return Get("PlaybackStatus").toString() == "Playing"; }, 20s))
            << "the player did not come up playing on the bus";
    }

    // Blocks up to 5 s for the reply. An error or timeout comes back as an error message, which
    // callers detect by checking the reply type.
    QDBusMessage Call(const char* interface, const char* method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(ObjectPath),
                                                          QLatin1String(interface), QLatin1String(method));
        call.setArguments(arguments);
        return Connection->call(call, QDBus::Block, 5000);
    }
    // A property of the player interface (or of `interface`); invalid when it cannot be read.
    QVariant Get(const char* property, const char* interface = PlayerInterface)
    {
        // Reads through the standard Properties Get method, then unwraps the QDBusVariant answer
        // and passes it through Plain.
        const QDBusMessage reply = Call("org.freedesktop.DBus.Properties", "Get",
                                        {QLatin1String(interface), QLatin1String(property)});
        // An error reply, for example when the name has no owner, yields an invalid QVariant. The
        // Quit test relies on this to see that the player is gone.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return Plain(reply.arguments().front().value<QDBusVariant>().variant());
    }
    bool Set(const char* property, const QVariant& value)
    {
        // The value must be wrapped in a QDBusVariant so it is marshalled as a variant, as the Set
        // method's signature requires.
        return Call("org.freedesktop.DBus.Properties", "Set",
                    {QLatin1String(PlayerInterface), QLatin1String(property), QVariant::fromValue(QDBusVariant(value))})
                   .type() == QDBusMessage::ReplyMessage;
    }
    QVariantMap Metadata() { return Get("Metadata").toMap(); }
    int64_t Position() { return Get("Position").toLongLong(); }

    // The play time burned into the picture the player shows now (the display area of a
    // window sized to a 640 x 480 video); none when it cannot be read.
    std::optional<uint32_t> ShownPlayTime(const std::string& title)
    {
        // Takes the first window whose whole title matches; callers pass the recording's file
        // name.
        const std::string window = RunCommand("xdotool search --name '^" + title + "$' | head -1");
        if (window.empty())
            return std::nullopt;
        const std::optional<qrv::test::WindowPicture> shot = qrv::test::GrabWindow(window);
        if (!shot)
            return std::nullopt;
        constexpr int Left = 4, Top = 27, Width = 640, Height = 480; // the frame's left border, title bar
        qrv::TBitmap24 display(Width, Height);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                // A null pixel means the capture does not cover the expected display area, so no
                // time is read rather than a partial picture.
                const uint8_t* pixel = shot->At(uint32_t(Left + x), uint32_t(Top + y));
                if (pixel == nullptr)
                    return std::nullopt;
                // Copies three bytes per pixel, row by row, keeping the byte order of the grab
                // unchanged.
                std::copy(pixel, pixel + 3, display.Row(y) + 3 * x);
            }
        return qrv::tools::ReadBurnedInTime(display);
    }

    static inline fs::path s_long;
    static inline fs::path s_short;

    PrivatePulseServer Sound;
    qrv::test::PrivateSessionBus Bus;
    std::optional<qrv::test::PrivateXServer> X;
    fs::path Root;
    std::unique_ptr<QDBusConnection> Connection;
    SignalLog Log;
    // -1 means there is no player to end; TearDown signals only a positive pid.
    pid_t Player = -1;
};

// The last two steps cover stopping and then playing again from the stopped state.
TEST_F(MprisProcessTest, PlayPauseAndStopChangeTheStatusAndEachChangeIsSignalled)
{
    StartPlaying(s_long);
    EXPECT_EQ(RunCommand("playerctl -p BrisaPlayer status 2>/dev/null"), "Playing") << "playerctl sees the player";

    const struct {
        const char* method;
        const char* status;
    } steps[] = {{"Pause", "Paused"},   {"Play", "Playing"}, {"PlayPause", "Paused"},
                 {"PlayPause", "Playing"}, {"Stop", "Stopped"}, {"Play", "Playing"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method);
        // Cleared before each call so that the wait matches the signal this call caused, not an
        // earlier one with the same status.
        Log.Changes.clear();
        EXPECT_EQ(Call(PlayerInterface, step.method).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(WaitWithEvents([&] { return Log.Last("PlaybackStatus") == QVariant(step.status); }, 5s))
            << "no PropertiesChanged with PlaybackStatus " << step.status;
        EXPECT_EQ(Get("PlaybackStatus").toString(), step.status);
    }
    // Both commands run in one shell, and only the status printed after the pause is compared.
    EXPECT_EQ(RunCommand("playerctl -p BrisaPlayer pause 2>/dev/null; playerctl -p BrisaPlayer status 2>/dev/null"),
              "Paused");
}

TEST_F(MprisProcessTest, TheScreenSaverIsHeldOffWhilePlayingAndReleasedAtPauseStopAndExit)
{
    // A second named connection on the private bus serves the screen saver, so its service runs on
    // a different bus peer from the test's calls.
    auto desktop = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(Bus.Address()), QStringLiteral("mpris-desktop")));
    qrv::test::FakeScreenSaver saver;
    ASSERT_TRUE(saver.Serve(*desktop));

    StartPlaying(s_long);
    // Exactly one inhibition is expected per start of playing; Cookies counts the requests the
    // player made.
    ASSERT_TRUE(WaitWithEvents([&] { return saver.Cookies.size() == 1; }, 5s)) << "not inhibited while playing";
    EXPECT_TRUE(saver.Released.empty());
    Call(PlayerInterface, "Pause");
    // Pausing must release the one cookie handed out so far, and nothing else.
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released == std::vector<uint>{100}; }, 5s)) << "kept at pause";
    Call(PlayerInterface, "Play");
    ASSERT_TRUE(WaitWithEvents([&] { return saver.Cookies.size() == 2; }, 5s)) << "not inhibited again";
    Call(PlayerInterface, "Stop");
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released == std::vector<uint>({100, 101}); }, 5s)) << "kept at stop";
    // The player ends while its last inhibition is still being answered: that one comes back too.
    saver.HoldAnswers = true;
    Call(PlayerInterface, "Play");
    ASSERT_TRUE(WaitWithEvents([&] { return saver.Cookies.size() == 3; }, 5s));
    kill(Player, SIGTERM);
    std::this_thread::sleep_for(300ms); // the answer comes while the player is already ending
    saver.AnswerHeld();
    EXPECT_TRUE(WaitWithEvents([&] { return waitpid(Player, nullptr, WNOHANG) == Player; }, 10s));
    // Already reaped here, so TearDown must not signal this pid again.
    Player = -1;
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released.size() == 3 && saver.Released.back() == 102; }, 5s))
        << "kept after the end";
    desktop.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-desktop"));
}

TEST_F(MprisProcessTest, SetPositionAndSeekGoToTheRecordOfThatTimeAndShowItsPicture)
{
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool and xwd (x11-apps)";
    StartPlaying(s_long);
    // Paused, the picture stays still, so the burned-in time can be compared with the position.
    Call(PlayerInterface, "Pause");
    ASSERT_TRUE(WaitWithEvents([&] { return Get("PlaybackStatus").toString() == "Paused"; }, 5s));
    // SetPosition needs the current track id; the end of this test checks that a call with a
    // different id is ignored.
    const QDBusObjectPath track = Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();
    ASSERT_FALSE(track.path().isEmpty());

    // Seek is relative to the current position. Starting at 30 s, back 10 s gives 20 s, then on 25
    // s gives 45 s, all within the 60 s recording.
    const struct {
        const char* name;
        const char* method;
        QVariantList arguments;
        int64_t expectedUs;
    } seeks[] = {
        {"SetPosition 30 s", "SetPosition", {QVariant::fromValue(track), qlonglong(30'000'000)}, 30'000'000},
        {"Seek back 10 s", "Seek", {qlonglong(-10'000'000)}, 20'000'000},
        {"Seek on 25 s", "Seek", {qlonglong(25'000'000)}, 45'000'000},
    };
    for (const auto& seek : seeks) {
        SCOPED_TRACE(seek.name);
        Log.Seeks.clear();
        ASSERT_EQ(Call(PlayerInterface, seek.method, seek.arguments).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(WaitWithEvents([&] { return !Log.Seeks.empty(); }, 5s)) << "no Seeked";
        // Guarded so that back() is never read from an empty list after a timed-out wait.
        if (!Log.Seeks.empty()) {
            EXPECT_NEAR(Log.Seeks.back(), seek.expectedUs, FrameUs);
        }
        EXPECT_NEAR(Position(), seek.expectedUs, FrameUs);
        std::optional<uint32_t> shown;
        // Polls until the picture shows a time within one frame of the target. The burned-in time
        // is in ms, so 30000 ms becomes 30,000,000 µs for the comparison.
        EXPECT_TRUE(WaitWithEvents([&] {
            shown = ShownPlayTime(s_long.filename().string());
            return shown && std::abs(int64_t(*shown) * 1000 - seek.expectedUs) <= FrameUs;
        }, 5s)) << "the picture shows " << (shown ? std::to_string(*shown) + " ms" : "no readable time");
        // Seeking must not resume playback.
        EXPECT_EQ(Get("PlaybackStatus").toString(), "Paused");
    }

    // Stale track ids, positions beyond the end and seeks past it are ignored.
    const int64_t before = Position();
    // None of these three calls may move the position: an id that is not the current track, an
    // absolute one hour beyond the 60 s end, and a relative seek of one hour.
    Call(PlayerInterface, "SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/Track/999")),
                                          qlonglong(10'000'000)});
    Call(PlayerInterface, "SetPosition", {QVariant::fromValue(track), qlonglong(3'600'000'000)});
    Call(PlayerInterface, "Seek", {qlonglong(3'600'000'000)});
    EXPECT_EQ(Position(), before);
}

TEST_F(MprisProcessTest, VolumeSetsTheSystemVolumeThroughTheVolumeSlider)
{
    // The sink starts at 40%, so the first check shows the slider read the system volume rather
    // than a default.
    ASSERT_TRUE(Sound.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"}));
    StartPlaying(s_long);
    EXPECT_TRUE(WaitWithEvents([&] { return std::abs(Get("Volume").toDouble() - 0.4) < 1e-9; }, 5s))
        << "the slider read the system volume: " << Get("Volume").toDouble();

    // Volume 0.123 lands on 12 % because the system volume is kept in whole percent, and the
    // reported value then follows it back as 0.12. A negative volume ends at 0 %.
    const struct {
        double volume;
        int percent;
    } cases[] = {{0.5, 50}, {0.123, 12}, {1.0, 100}, {-0.5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        Log.Changes.clear();
        ASSERT_TRUE(Set("Volume", c.volume));
        EXPECT_TRUE(WaitWithEvents([&] { return Sound.VolumePercent(PrivatePulseServer::SinkA) == c.percent; }, 5s))
            << "system volume " << Sound.VolumePercent(PrivatePulseServer::SinkA);
        // The signalled and read-back Volume are the percent divided by 100, not the value that
        // was set.
        EXPECT_TRUE(WaitWithEvents([&] { return Log.Last("Volume") == QVariant(c.percent / 100.0); }, 5s));
        EXPECT_DOUBLE_EQ(Get("Volume").toDouble(), c.percent / 100.0);
    }
}

TEST_F(MprisProcessTest, RateSetsThePlaybackSpeedWithinItsRangeAndEachChangeIsSignalled)
{
    StartPlaying(s_long);
    EXPECT_DOUBLE_EQ(Get("Rate").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(Get("MinimumRate").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(Get("MaximumRate").toDouble(), 2.0);
    // Out-of-range rates 2.5 and 0.25 leave the previous 0.75 in place. That is why the expected
    // value repeats, and why no signal is awaited for those cases.
    const struct {
        double rate;
        double expected; // outside the range: ignored
    } cases[] = {{1.5, 1.5}, {0.75, 0.75}, {2.5, 0.75}, {0.25, 0.75}, {2.0, 2.0}, {1.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Log.Changes.clear();
        ASSERT_TRUE(Set("Rate", c.rate));
        EXPECT_TRUE(WaitWithEvents([&] { return std::abs(Get("Rate").toDouble() - c.expected) < 1e-9; }, 5s))
            << Get("Rate").toDouble();
        if (c.rate == c.expected) {
            EXPECT_TRUE(WaitWithEvents([&] { return Log.Last("Rate") == QVariant(c.expected); }, 5s));
        }
    }
    EXPECT_EQ(Get("PlaybackStatus").toString(), "Playing") << "a speed change does not pause";
}

TEST_F(MprisProcessTest, MetadataDescribesTheRecordingAndOpenUriOpensAnother)
{
    StartPlaying(s_long);
    auto expectTrack = [&](const fs::path& path, const char* comment) {
        qrv::TReadMan reader;
        ASSERT_TRUE(reader.Open(path.string()));
        const QVariantMap metadata = Metadata();
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString().toStdString(), path.filename().string());
        // The expected length is the recording's total time read directly from the file, converted
        // from ms to µs by multiplying by 1000.
        EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), int64_t(reader.TotalTime()) * 1000);
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString(),
                  QUrl::fromLocalFile(QString::fromStdString(path.string())).toString());
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:comment")).toStringList(),
                  comment ? QStringList{QString::fromUtf8(comment)} : QStringList{});
    };
    expectTrack(s_long, "Weekly review");
    // The generator was asked for 60 s; the length may differ from that by up to 100 ms.
    EXPECT_NEAR(Metadata().value(QStringLiteral("mpris:length")).toLongLong(), 60'000'000, 100'000);
    const QString firstTrack = Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();

    // Cleared so that the wait below sees only the metadata change caused by OpenUri.
    Log.Changes.clear();
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(s_short.string())).toString();
    ASSERT_EQ(Call(PlayerInterface, "OpenUri", {uri}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitWithEvents([&] {
        const std::optional<QVariant> metadata = Log.Last("Metadata");
        return metadata && metadata->toMap().value(QStringLiteral("xesam:title")).toString() == "short.crd";
    }, 10s)) << "no PropertiesChanged with the new track";
    expectTrack(s_short, nullptr);
    // Opening another recording must give it a new track id, so an id from the old track no longer
    // matches.
    EXPECT_NE(Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), firstTrack);
    EXPECT_TRUE(WaitWithEvents([&] { return Get("PlaybackStatus").toString() == "Playing"; }, 5s));
}

TEST_F(MprisProcessTest, TheRootInterfaceNamesThePlayerAndQuitEndsIt)
{
    StartPlaying(s_short);
    EXPECT_FALSE(Get("Identity", RootInterface).toString().isEmpty());
    // The desktop entry name is fixed, and the player accepts only file URIs of its own recording
    // type.
    EXPECT_EQ(Get("DesktopEntry", RootInterface).toString(), "qrv-brisaplayer");
    EXPECT_EQ(Get("SupportedUriSchemes", RootInterface).toStringList(), QStringList{"file"});
    EXPECT_EQ(Get("SupportedMimeTypes", RootInterface).toStringList(), QStringList{"application/x-qrv-recording"});
    EXPECT_TRUE(Get("CanQuit", RootInterface).toBool());
    EXPECT_TRUE(Get("CanControl").toBool());
    // Only one recording is open at a time, so there is no next track to go to.
    EXPECT_FALSE(Get("CanGoNext").toBool());
    EXPECT_DOUBLE_EQ(Get("Rate").toDouble(), 1.0);
    EXPECT_EQ(Call(RootInterface, "Raise").type(), QDBusMessage::ReplyMessage);

    ASSERT_EQ(Call(RootInterface, "Quit").type(), QDBusMessage::ReplyMessage);
    int status = -1;
    EXPECT_TRUE(WaitWithEvents([&] { return waitpid(Player, &status, WNOHANG) == Player; }, 10s)) << "still running";
    Player = -1;
    // Quit must end the player with exit status 0, not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Once the process has exited, its name has no owner, so Get fails and returns an invalid
    // variant.
    EXPECT_FALSE(Get("PlaybackStatus").isValid()) << "the name is gone with the player";
}

} // namespace

int main(int argc, char** argv)
{
    // QCoreApplication is created before any test runs because the fixture's bus connections and
    // event waits need it. It also removes Qt's own options before gtest parses the rest.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "MprisProcessTest.moc"
