// The ALSA mixer back-end against a real ALSA mixer: the `pulse` plugin in front of a private
// PulseAudio server, configured by an .asoundrc in a scratch home; pactl reads back what the
// mixer set. The pure rules (MulDiv, name matching) are checked on tables.

#include "AudioDeviceMonitorUnit.h"
#include "PrivatePulseServer.h"
#include "ScopedEnv.h"
#include "SysAudioTestSupport.h"
#include "Unit_MixerInfo.h"
#include "WaveDevices.h"
#include "WaveMixer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace qrv;
using qrv::test::PrivatePulseServer;
using qrv::test::PumpUntil;
using qrv::test::ScopedEnv;

TEST(MulDiv, RoundsToTheNearestInteger)
{
    struct TCase {
        int64_t A, B, C, Result;
    };
    const TCase cases[] = {
        {32768, 100, 65535, 50}, {65535, 50, 100, 32768}, {65535, 100, 100, 65535}, {1, 1, 3, 0},
        {2, 1, 3, 1},            {-3, 1, 2, -2},          {5, 5, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.A << " * " << c.B << " / " << c.C);
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Result);
    }
}

TEST(MatchWaveDevice, ComparesTheShorterLengthIgnoringCase)
{
    std::vector<TWaveDevice> devices(3);
    devices[0] = {"hw:0", false, "", ""};                      // capabilities unreadable: never matches
    devices[1] = {"hw:1", true, "USB Audio CODEC Long Name Here", ""};
    devices[2] = {"hw:2", true, "HDA Intel PCH", ""};
    struct TCase {
        std::string Friendly;
        int Id;
    };
    const TCase cases[] = {
        {"usb audio codec long name here and more words", 1}, // 40+ characters, first 31 agree
        {"HDA INTEL PCH at 0xf7f10000 irq 33", 2},
        {"", 1}, // an empty name matches the first readable device
        {"Other Card", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Friendly);
        EXPECT_EQ(MatchWaveDevice(c.Friendly, devices), c.Id);
    }
}

// A private server with the ALSA default devices routed to it through the `pulse` plugin.
class AlsaPulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Server.Start())
            GTEST_SKIP() << Server.Failure();
        std::ofstream(Server.Home() / ".asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        Home = std::make_unique<ScopedEnv>("HOME", Server.Home().string());
        snd_config_update_free_global(); // ALSA reads its configuration anew
    }
    void TearDown() override
    {
        Home.reset();
        snd_config_update_free_global();
    }
    PrivatePulseServer Server;
    std::unique_ptr<ScopedEnv> Home;
};

TEST_F(AlsaPulseTest, MasterIsTheSpeakersDestinationAndSetsTheServersVolume)
{
    const auto playback = ListWaveDevices(false);
    ASSERT_FALSE(playback.empty());
    EXPECT_EQ(playback[0].ControlName, "default");
    EXPECT_EQ(playback[0].ProductName, "PulseAudio");

    TwAudioMixer mixer;
    ASSERT_EQ(mixer.OpenResult(), 0);
    EXPECT_EQ(mixer.MixerName(), "PulseAudio");
    EXPECT_EQ(mixer.DestinationCount(), 2);
    TwAudioMixerLine* master = mixer.Destination();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->Name(), "Master");
    EXPECT_EQ(master->ComponentKind(), ComponentDstSpeakers);
    EXPECT_EQ(master->TargetKind(), TargetWaveOut);
    EXPECT_TRUE(HasControl(master->Controls(), mcVolume));
    EXPECT_TRUE(HasControl(master->Controls(), mcMute));
    EXPECT_EQ(mixer.SourceCount(), 0); // the plugin has no PCM element

    struct TCase {
        int Set;
        int Shown;
    };
    for (const TCase c : {TCase{45, 45}, TCase{150, 100}, TCase{-5, 0}, TCase{70, 70}}) {
        SCOPED_TRACE(c.Set);
        master->SetLineVolume(c.Set);
        EXPECT_EQ(master->LastError(), 0);
        EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), c.Shown);
        EXPECT_EQ(master->GetLineVolume(), c.Shown);
    }
    master->SetLineMute(true);
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkA), true);
    master->SetLineMute(false);
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkA), false);

    // The recording destination is the Capture element, a voice-input line.
    mixer.SetDestinationID(1);
    EXPECT_EQ(mixer.Destination()->Name(), "Capture");
    EXPECT_EQ(mixer.Destination()->ComponentKind(), ComponentDstVoiceIn);
    mixer.SetDestinationID(7); // beyond the count: destination 0
    EXPECT_EQ(mixer.DestinationID(), 0);
}

TEST_F(AlsaPulseTest, ControlChangesArriveFromThePollDescriptors)
{
    TwAudioMixer mixer;
    ASSERT_EQ(mixer.OpenResult(), 0);
    ASSERT_FALSE(mixer.PollDescriptors().empty());
    int changes = 0;
    std::string line;
    mixer.OnControlChange = [&](TwAudioMixer&, TwAudioMixerLine& changed, TMixerControlType kind) {
        if (kind == mcVolume)
            ++changes;
        line = changed.Name();
    };
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "25%"});
    ASSERT_TRUE(PumpUntil([&] {
        mixer.HandleEvents();
        return changes > 0;
    }, 3000));
    EXPECT_EQ(line, "Master");
    EXPECT_EQ(mixer.Destination()->GetLineVolume(), 25);
}

TEST_F(AlsaPulseTest, LegacySystemVolumeUsesTheMixerNamedLikePlaybackDeviceZero)
{
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"});
    Server.Pactl({"set-sink-mute", PrivatePulseServer::SinkA, "1"});
    TMixerInfo info(TMixerBackEnd::Legacy);
    EXPECT_FALSE(info.UsesEndpoints());
    EXPECT_EQ(info.PlaybackName(), "PulseAudio");
    EXPECT_EQ(info.GetSpeakerVolume(), 40);
    info.SetSpeakerMute(false);
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkA), false);
    info.SetSpeakerVolume(45);
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
    info.SetSpeakerVolume(101);
    info.SetSpeakerVolume(-1);
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
    // No wave-output line on this mixer: nothing is set, and the result says so.
    EXPECT_FALSE(info.SetWaveVolume(100));
    EXPECT_FALSE(info.SetWaveMute(false));

    // A volume change made elsewhere reaches OnVolumeChange through the mixer's events.
    int kind = -1;
    int value = -1;
    info.OnVolumeChange = [&](TMixerInfo&, int& k, int& v) {
        kind = k;
        value = v;
    };
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "60%"});
    ASSERT_TRUE(PumpUntil([&] { return value == 60; }, 3000));
    EXPECT_EQ(kind, VolumeKindSpeaker);
}

TEST(LegacySystemVolume, WithoutAnyDeviceEverythingIsZeroAndQuiet)
{
    // No server and no card: ALSA's default control opens nothing.
    ScopedEnv config("ALSA_CONFIG_PATH", "/dev/null");
    snd_config_update_free_global();
    {
        TMixerInfo info(TMixerBackEnd::Legacy);
        EXPECT_TRUE(info.PlaybackNames().empty());
        EXPECT_EQ(info.PlaybackName(), "");
        EXPECT_EQ(info.GetSpeakerVolume(), 0);
        info.SetSpeakerVolume(50);
        info.SetSpeakerMute(true);
        EXPECT_FALSE(info.SetWaveVolume(100));
        EXPECT_FALSE(info.SetWaveMute(false));
        EXPECT_EQ(info.GetMicVolume(), 0);
    }
    snd_config_update_free_global();
}
