// The endpoint back-end against a real private PulseAudio server: what it reads, what it
// sets (read back with pactl), its change notices, and its bounds when the server is
// missing, frozen or killed.

#include "MMDeviceApi.h"
#include "PrivatePulseServer.h"
#include "ScopedEnv.h"
#include "SysAudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qrv;
using qrv::test::PrivatePulseServer;
using qrv::test::PumpUntil;
using qrv::test::AtOnceMs;
using qrv::test::TimeMs;
using qrv::test::WindowThreadLimitMs;

// ScalarToPercent rounds a 0–1 level to a whole percent, halves going to the even neighbour, and
// clamps to 0..100; VolumeScalar turns a raw volume into that level, with VolumeNorm reading as 1.
TEST(VolumeScalar, PercentRoundsToNearestWithHalvesToEven)
{
    struct TCase {
        double Scalar;
        int Percent;
    };
    // Worked cases: 0.125 gives 12.5, which goes to the even 12; 0.375 gives 37.5, which goes to
    // the even 38; 0.454 gives 45.4, which rounds to 45; 1.7 clamps to 100 and -0.2 to 0.
    const TCase cases[] = {{0.125, 12}, {0.375, 38}, {0.0, 0}, {1.0, 100}, {0.454, 45}, {1.7, 100}, {-0.2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scalar);
        EXPECT_EQ(ScalarToPercent(c.Scalar), c.Percent);
    }
    EXPECT_DOUBLE_EQ(VolumeScalar(VolumeNorm / 2), 0.5);
    EXPECT_DOUBLE_EQ(VolumeScalar(VolumeNorm * 2), 1.0); // amplified reads as full
}

// Each test gets its own fixture and so its own fresh private PulseAudio server; a machine that
// cannot start one skips the test.
class PulseEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Server.Start())
            GTEST_SKIP() << Server.Failure();
    }
    PrivatePulseServer Server;
};

TEST_F(PulseEndpointsTest, SnapshotHasTheDefaultsFirstAndLeavesMonitorsOut)
{
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"});
    // A null callback means this instance posts no change notices.
    TPulseEndpoints endpoints(nullptr);
    ASSERT_TRUE(endpoints.Connect(2000));
    auto snapshot = endpoints.Snapshot();
    ASSERT_EQ(snapshot.Sinks.size(), 2u);
    EXPECT_EQ(snapshot.DefaultSink, PrivatePulseServer::SinkA);
    EXPECT_EQ(snapshot.Sinks.front().Name, "QrvSinkA");
    EXPECT_EQ(ScalarToPercent(VolumeScalar(snapshot.Sinks.front().Volume)), 40);
    // Besides SourceA, the server also lists a monitor source for each of the two sinks.
    ASSERT_EQ(snapshot.Sources.size(), 1u); // the two sinks' monitors are not recording devices
    EXPECT_EQ(snapshot.Sources.front().Id, PrivatePulseServer::SourceA);

    // A new default comes first in the next snapshot.
    Server.Pactl({"set-default-sink", PrivatePulseServer::SinkB});
    // The snapshot follows the server's change only once its notice has come in, so the test pumps
    // rather than reading at once.
    ASSERT_TRUE(PumpUntil([&] { return endpoints.Snapshot().DefaultSink == PrivatePulseServer::SinkB; }, 2000));
    EXPECT_EQ(endpoints.Snapshot().Sinks.front().Id, PrivatePulseServer::SinkB);
}

TEST_F(PulseEndpointsTest, VolumeAndMuteReachTheServerOnEveryChannel)
{
    TPulseEndpoints endpoints(nullptr);
    ASSERT_TRUE(endpoints.Connect(2000));
    EXPECT_TRUE(endpoints.SetVolume(EDataFlow::eRender, PrivatePulseServer::SinkA, 0.45f));
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SinkA), 45);
    // pactl lists a front-right channel, so the 45% read back covers more than the first channel
    // of a stereo sink.
    const auto text = Server.Pactl({"get-sink-volume", PrivatePulseServer::SinkA});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("front-right"), std::string::npos);
    EXPECT_EQ(text->find("/  40%"), std::string::npos);
    // The snapshot shows the new value at once.
    EXPECT_EQ(ScalarToPercent(VolumeScalar(endpoints.Snapshot().Sinks.front().Volume)), 45);

    EXPECT_TRUE(endpoints.SetVolume(EDataFlow::eCapture, PrivatePulseServer::SourceA, 0.3));
    EXPECT_EQ(Server.VolumePercent(PrivatePulseServer::SourceA, true), 30);

    // SetAllMute reaches both sinks, while SetMute then unmutes only the one named.
    EXPECT_TRUE(endpoints.SetAllMute(EDataFlow::eRender, true));
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkA), true);
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkB), true);
    EXPECT_TRUE(endpoints.SetMute(EDataFlow::eRender, PrivatePulseServer::SinkB, false));
    EXPECT_EQ(Server.Muted(PrivatePulseServer::SinkB), false);

    // An unknown sink name gives false and sets nothing.
    EXPECT_FALSE(endpoints.SetVolume(EDataFlow::eRender, "no_such_sink", 0.5));
}

TEST_F(PulseEndpointsTest, NotifiesOnlyWhenTheDefaultDeviceChangesLevel)
{
    std::atomic<int> speaker{0};
    std::atomic<int> mic{0};
    // The callback only bumps a counter for its flow, and the counters are atomic so that it may
    // bump them from whatever thread calls it.
    TPulseEndpoints endpoints([&](EDataFlow flow) { ++(flow == EDataFlow::eRender ? speaker : mic); });
    ASSERT_TRUE(endpoints.Connect(2000));
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "33%"});
    ASSERT_TRUE(PumpUntil([&] { return speaker.load() > 0; }, 2000));
    Server.Pactl({"set-source-mute", PrivatePulseServer::SourceA, "1"});
    ASSERT_TRUE(PumpUntil([&] { return mic.load() > 0; }, 2000));
    const int before = speaker.load();
    Server.Pactl({"set-sink-volume", PrivatePulseServer::SinkB, "20%"}); // not the default
    // A condition that never holds makes PumpUntil wait the full 300 ms, which gives a notice for
    // the non-default SinkB time to show up if one were sent.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(speaker.load(), before);
}

TEST_F(PulseEndpointsTest, MissingFrozenAndKilledServersCostBoundedTime)
{
    {
        // Only inside this block does PULSE_SERVER name a socket nobody listens on, so Connect
        // fails within the window-thread limit.
        qrv::test::ScopedEnv none("PULSE_SERVER", "unix:/nonexistent/qrv/native");
        TPulseEndpoints endpoints(nullptr);
        bool connected = true;
        EXPECT_LT(TimeMs([&] { connected = endpoints.Connect(150); }), WindowThreadLimitMs);
        EXPECT_FALSE(connected);
        EXPECT_FALSE(endpoints.SetVolume(EDataFlow::eRender, PrivatePulseServer::SinkA, 0.5));
    }

    TPulseEndpoints endpoints(nullptr);
    ASSERT_TRUE(endpoints.Connect(2000));
    // Stop freezes the server, so the write below waits for an answer that never comes.
    Server.Stop();
    bool set = true;
    EXPECT_LT(TimeMs([&] { set = endpoints.SetVolume(EDataFlow::eRender, PrivatePulseServer::SinkA, 0.5); }), WindowThreadLimitMs);
    EXPECT_FALSE(set);
    EXPECT_TRUE(endpoints.Stalled());
    // Once stalled, later writes give up at once instead of waiting again.
    EXPECT_LT(TimeMs([&] { endpoints.SetAllMute(EDataFlow::eRender, true); }), AtOnceMs);
    Server.Continue();
    // Revive takes effect only after the server answers again, so the test pumps until Stalled
    // clears.
    endpoints.Revive();
    ASSERT_TRUE(PumpUntil([&] { return !endpoints.Stalled(); }, 2000));
    EXPECT_TRUE(endpoints.SetVolume(EDataFlow::eRender, PrivatePulseServer::SinkA, 0.5));

    // Once the server is killed, the snapshot reports it as not connected and drops every sink,
    // and Revive returns at once with nothing to reach.
    Server.Kill();
    ASSERT_TRUE(PumpUntil([&] { return !endpoints.Snapshot().Connected; }, 2000));
    EXPECT_TRUE(endpoints.Snapshot().Sinks.empty());
    EXPECT_LT(TimeMs([&] { endpoints.Revive(); }), AtOnceMs);
    ASSERT_TRUE(Server.Restart());
    // The restarted server needs time before it listens, so Revive is called on every pump round
    // instead of once; it comes back with SinkA as the default again.
    ASSERT_TRUE(PumpUntil([&] {
        endpoints.Revive();
        return endpoints.Snapshot().Connected;
    }, 5000));
    EXPECT_EQ(endpoints.Snapshot().DefaultSink, PrivatePulseServer::SinkA);
}
