// TMixerInfo on the endpoint back-end against a real private PulseAudio server: volume and
// mute read back with pactl, events posted to the window thread, the default-device poll,
// and a server that is missing, frozen or killed and started again.

#include "PrivatePulseServer.h"
#include "ScopedEnv.h"
#include "SysAudioTestSupport.h"
#include "Unit_MixerInfo.h"

#include <gtest/gtest.h>

#include <QThread>

#include <vector>

using namespace qrv;
using qrv::test::PrivatePulseServer;
using qrv::test::PumpUntil;
using qrv::test::ScopedEnv;
using qrv::test::AtOnceMs;
using qrv::test::TimeMs;
using qrv::test::WindowThreadLimitMs;

namespace {

struct TDeviceEvent {
    bool SenderNull;
    int Count;
    std::string Name;
    int Id;
};

class MixerInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Server.Start())
            GTEST_SKIP() << Server.Failure();
    }
    // Records every event of `info`, checking that it runs on this (the window) thread.
    void Record(TMixerInfo& info)
    {
        info.OnPlaybackDeviceChange = [this](void* sender, int count, const std::string& name, int id) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            Playback.push_back({sender == nullptr, count, name, id});
        };
        info.OnRecordDeviceRemoval = [this](TMixerInfo&, const std::string& name) { Removed.push_back(name); };
        info.OnRecordDeviceArrival = [this](TMixerInfo&, int, const std::string& name) { Arrived.push_back(name); };
        info.OnVolumeChange = [this](TMixerInfo&, int& kind, int& value) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            Volumes.push_back({kind, value});
        };
    }
    PrivatePulseServer Server;
    std::vector<TDeviceEvent> Playback;
    std::vector<std::string> Removed;
    std::vector<std::string> Arrived;
    std::vector<std::pair<int, int>> Volumes;
};

} // namespace

TEST_F(MixerInfoTest, ReadsAndSetsTheDefaultSink)
{
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"});
    Server.Pactl({"set-sink-mute", PrivatePulseServer::SinkA, "1"});
    Server.Pactl({"set-sink-mute", PrivatePulseServer::SinkB, "1"});
    TMixerInfo info;
    ASSERT_TRUE(info.UsesEndpoints());
    EXPECT_EQ(info.PlaybackName(), "QrvSinkA");
    EXPECT_EQ(info.PlaybackNames(), (std::vector<std::string>{"QrvSinkA", "QrvSinkB"}));
    EXPECT_EQ(info.RecordName(), "QrvSourceA");
    EXPECT_EQ(info.GetSpeakerVolume(), 40);

    info.SetSpeakerMute(false); // every output device, not only the default
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkA), false);
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkB), false);
    info.SetSpeakerVolume(45);
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
    EXPECT_EQ(info.GetSpeakerVolume(), 45);
    for (int ignored : {101, -1}) {
        info.SetSpeakerVolume(ignored);
        EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
    }
    Server.Pactl({"set-source-volume", PrivatePulseServer::SourceA, "37%"});
    ASSERT_TRUE(PumpUntil([&] { return info.GetMicVolume() == 37; }, 2000));
    // No card beside the server: the wave line does nothing, and says so.
    EXPECT_FALSE(info.SetWaveVolume(100));
}

TEST_F(MixerInfoTest, VolumeChangesArrivePostedToTheWindowThread)
{
    TMixerInfo info;
    Record(info);
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "23%"});
    ASSERT_TRUE(PumpUntil([&] { return !Volumes.empty() && Volumes.back() == std::make_pair(VolumeKindSpeaker, 23); }, 2000));
    Server.Pactl({"set-source-volume", PrivatePulseServer::SourceA, "64%"});
    ASSERT_TRUE(PumpUntil([&] { return !Volumes.empty() && Volumes.back() == std::make_pair(VolumeKindMicrophone, 64); }, 2000));
}

TEST_F(MixerInfoTest, DefaultDeviceChangesAreNoticedByThePoll)
{
    TMixerInfo info;
    Record(info);
    Server.Pactl({"set-default-sink", PrivatePulseServer::SinkB});
    // The timer polls once a second: the event follows within about one.
    ASSERT_TRUE(PumpUntil([&] { return !Playback.empty(); }, 2500));
    EXPECT_TRUE(Playback[0].SenderNull);
    EXPECT_EQ(Playback[0].Count, 2);
    EXPECT_EQ(Playback[0].Name, "QrvSinkB");
    EXPECT_EQ(Playback[0].Id, 0);
    EXPECT_EQ(info.PlaybackName(), "QrvSinkB");

    // The only recording device goes, then comes back.
    const auto modules = Server.Pactl({"list", "short", "modules"});
    ASSERT_TRUE(modules);
    std::string sourceModule;
    for (size_t at = 0; at < modules->size();) {
        const size_t end = modules->find('\n', at);
        const std::string line = modules->substr(at, end - at);
        if (line.find("module-null-source") != std::string::npos)
            sourceModule = line.substr(0, line.find('\t'));
        at = end == std::string::npos ? modules->size() : end + 1;
    }
    ASSERT_FALSE(sourceModule.empty());
    Server.Pactl({"unload-module", sourceModule});
    ASSERT_TRUE(PumpUntil([&] { return !Removed.empty(); }, 2500));
    EXPECT_EQ(Removed[0], "QrvSourceA");
    EXPECT_EQ(info.GetMicVolume(), 0);
    Server.Pactl({"load-module", "module-null-source", "source_name=qrv_source_c",
                  "description=QrvSourceC"});
    ASSERT_TRUE(PumpUntil([&] { return !Arrived.empty(); }, 2500));
    EXPECT_EQ(Arrived[0], "QrvSourceC");
}

TEST_F(MixerInfoTest, SurvivesTheServerBeingFrozenKilledAndRestarted)
{
    TMixerInfo info;
    Record(info);
    ASSERT_EQ(info.PlaybackName(), "QrvSinkA");

    Server.Stop();
    // The window thread is never held longer than 200 ms by a server that does not answer.
    EXPECT_LT(TimeMs([&] { info.SetSpeakerVolume(30); }), WindowThreadLimitMs);
    EXPECT_LT(TimeMs([&] { info.SetSpeakerMute(false); }), WindowThreadLimitMs);
    EXPECT_LT(TimeMs([&] { info.GetSpeakerVolume(); }), WindowThreadLimitMs);
    EXPECT_LT(TimeMs([&] { info.CheckDefaultDevices(); }), WindowThreadLimitMs);
    EXPECT_FALSE(info.ServerAvailable());
    Server.Continue();

    Server.Kill();
    ASSERT_TRUE(PumpUntil([&] { return info.PlaybackNames().empty(); }, 2500));
    EXPECT_EQ(info.GetSpeakerVolume(), 0);
    EXPECT_LT(TimeMs([&] { info.SetSpeakerVolume(50); }), WindowThreadLimitMs);
    EXPECT_EQ(Removed, (std::vector<std::string>{"QrvSourceA"}));
    EXPECT_TRUE(Playback.empty()); // no playback device left: nothing to switch to

    ASSERT_TRUE(Server.Restart());
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "55%"});
    ASSERT_TRUE(PumpUntil([&] { return !Playback.empty(); }, 4000));
    EXPECT_EQ(Playback.back().Name, "QrvSinkA");
    EXPECT_EQ(info.GetSpeakerVolume(), 55);
    info.SetSpeakerVolume(45);
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
}

TEST(MixerInfoWithoutServer, ChoosesTheLegacyBackEndAndStaysHarmless)
{
    // PULSE_SERVER names a socket nobody listens on (the tests' main sets it).
    long long ms = 0;
    std::unique_ptr<TMixerInfo> info;
    ms = TimeMs([&] { info = std::make_unique<TMixerInfo>(); });
    EXPECT_LT(ms, WindowThreadLimitMs);
    EXPECT_FALSE(info->UsesEndpoints());
    EXPECT_EQ(info->GetMicVolume(), 0);
    EXPECT_NE(info->WindowHandle(), 0u);
    // A forced endpoint back-end with no server: nothing is there, and nothing waits long.
    ms = TimeMs([&] { info = std::make_unique<TMixerInfo>(TMixerBackEnd::Endpoints); });
    EXPECT_LT(ms, WindowThreadLimitMs);
    EXPECT_EQ(info->GetSpeakerVolume(), 0);
    EXPECT_TRUE(info->PlaybackNames().empty());
    info->WMQueryEndSession();
    info->SetSpeakerVolume(50); // after the release: nothing, no crash
    info.reset();
}
