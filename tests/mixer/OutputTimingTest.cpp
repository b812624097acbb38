// The output's clock ratio and latency, from made-up device figures; the latency report's
// timing.

#include "OutputTiming.h"

#include "AudioMessages.h"
#include "DirectSoundLite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qrv {
namespace {

// The figures of a device at 48 kHz with 4096-frame periods (85.3 ms) that has run
// `runningMs` since its first period at 10 s of the steady clock and taken `ratio` of the
// frames that time holds (plus that first period).
constexpr double PeriodMs = 4096 / 48.0;
constexpr double Held = (1 + TOutputTiming::SdlBufferPeriods) * PeriodMs;

DSOUTPUTSTATS Device(double runningMs, double ratio)
{
    DSOUTPUTSTATS s;
    s.dwSize = sizeof(s);
    s.dwRate = 48000;
    s.dwPeriodFrames = 4096;
    s.RunningMs = runningMs;
    s.LastPeriodAtMs = 10000 + runningMs;
    s.FramesTaken = static_cast<uint64_t>(runningMs * 48 * ratio) + 4096;
    return s;
}

DSOUTPUTSTATS ServerTold(DSOUTPUTSTATS stats, double heardAtMs)
{
    stats.HeardAtMs = heardAtMs;
    return stats;
}

TEST(OutputTiming, TheDeviceClockIsMeasuredOverTheLastSecondsAndRestartsWithTheDevice)
{
    struct Case {
        const char* name;
        double ratio;
        double seconds;  // run this long, a round every 20 ms
        double expected; // DeviceRatio afterwards
    } cases[] = {
        {"system clock", 1.0, 30, 1.0},
        {"disk driver, 93.7 %", 0.937, 30, 0.937},
        {"a card 300 ppm fast", 1.0003, 30, 1.0003},
        {"too short to tell", 0.9, 1.5, 1.0},
        {"broken: held to the limit", 0.2, 30, TOutputTiming::MinRatio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOutputTiming timing;
        for (double t = 0; t <= c.seconds * 1000; t += 20)
            timing.Round(Device(t, c.ratio));
        EXPECT_NEAR(timing.DeviceRatio(), c.expected, 2e-5);
    }

    // A device that slowed down mid-way is followed within the window.
    TOutputTiming timing;
    double frames = 0;
    for (double t = 0; t <= 60000; t += 20) {
        frames += 20 * 48 * (t < 30000 ? 1.0 : 0.95);
        DSOUTPUTSTATS s = Device(t, 1.0);
        s.FramesTaken = static_cast<uint64_t>(frames);
        timing.Round(s);
    }
    EXPECT_NEAR(timing.DeviceRatio(), 0.95, 1e-3);

    // A server that held the new stream back for half a second before it played: the start
    // is not taken for a slow clock.
    TOutputTiming stalled;
    for (double t = 0; t <= 6000; t += 20) {
        DSOUTPUTSTATS s = Device(t, 1.0);
        s.FramesTaken = static_cast<uint64_t>(std::max(0.0, t - 480) * 48) + 4096;
        stalled.Round(s);
    }
    EXPECT_NEAR(stalled.DeviceRatio(), 1.0, 1e-3);

    // A new device (its running time starts again) forgets the old one's clock.
    timing.Round(Device(100, 0.95));
    EXPECT_EQ(timing.DeviceRatio(), 1.0);
}

TEST(OutputTiming, LatencyRunsFromArrivalToWhereTheWriteMeetsTheDevicesClock)
{
    struct Case {
        const char* name;
        DSOUTPUTSTATS stats;
        double arrivalMs, aheadMs;
        double expected;
    } cases[] = {
        {"no device figures", DSOUTPUTSTATS{}, 10000, 200, 0},
        // Last period at 15000; it and SDL's buffer still held then; written 200 ms after
        // the cursor.
        {"arrived 30 ms before that period", Device(5000, 1.0), 14970, 200, 30 + Held + 200},
        {"arrived after it", Device(5000, 1.0), 15050, 200, Held + 200 - 50},
        // The sound server tells when the cursor's sound is heard: that, not the reckoning.
        {"the server's figure", ServerTold(Device(5000, 1.0), 15000 + 333), 14970, 200, 30 + 333 + 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOutputTiming timing;
        timing.Round(c.stats);
        timing.Wrote(c.arrivalMs, c.aheadMs);
        EXPECT_NEAR(timing.LatencyMs(), c.expected, 0.01);
    }

    // A slow device stretches the distance ahead of the cursor in wall-clock time.
    TOutputTiming slow;
    for (double t = 0; t <= 10000; t += 20)
        slow.Round(Device(t, 0.9));
    slow.Wrote(20000, 180);
    EXPECT_NEAR(slow.LatencyMs(), Held + 180 / 0.9, 0.5);

    // The server's figure climbs and falls back as it counts what it was sent: the top of
    // the last periods' figures is taken (their 90th percentile, so that one stray figure
    // does not count).
    TOutputTiming server;
    std::vector<double> told;
    for (int i = 0; i < 19; ++i)
        told.push_back(100 + 5.0 * i); // up to 190
    told.insert(told.begin() + 7, 500.0);
    for (size_t i = 0; i < told.size(); ++i) {
        DSOUTPUTSTATS s = Device(5000 + 100.0 * static_cast<double>(i), 1.0);
        server.Round(ServerTold(s, s.LastPeriodAtMs + told[i]));
    }
    server.Wrote(10000 + 5000 + 100.0 * 19, 0);
    EXPECT_NEAR(server.LatencyMs(), 190, 0.01);

    // Single measurements move the figure by LatencySmoothing of their difference.
    TOutputTiming timing;
    timing.Round(Device(5000, 1.0));
    for (int i = 0; i < 100; ++i)
        timing.Wrote(15000, 200);
    timing.Wrote(15000, 300);
    EXPECT_NEAR(timing.LatencyMs(), Held + 200 + 100 * TOutputTiming::LatencySmoothing, 0.01);
}

TEST(LatencyReport, PostsWhenKnownWhenItMovesAndNowAndThen)
{
    TLatencyReport report;
    struct Step {
        uint32_t latency, tick;
        std::optional<uint32_t> posted;
    } steps[] = {
        {0, 0, std::nullopt},         // not known yet
        {310, 100, 310},              // known
        {311, 350, std::nullopt},     // a wiggle
        {310 + LatencyReportStepMs, 600, 310 + LatencyReportStepMs},
        {300, 850, 300},              // down as well
        {301, 850 + LatencyReportRepeatMs - 1, std::nullopt},
        {301, 850 + LatencyReportRepeatMs, 301}, // again, in case the last was lost
        {0, 5000, std::nullopt},      // never a zero
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tick);
        EXPECT_EQ(report.Next(s.latency, s.tick), s.posted);
    }
}

} // namespace
} // namespace qrv
