// The output's clock ratio and latency, from made-up device figures; the latency report's
// timing.

#include "OutputTiming.h"

#include "AudioMessages.h"
#include "DirectSoundLite.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qrv {
namespace {

// The figures of a device at 48 kHz with 4096-frame periods that has run `runningMs` since
// its first period at 10 s of the steady clock and taken `ratio` of the frames that time
// holds (plus that first period); after its last period it holds `held` ms not yet heard
// (its lead as the period was asked for, plus the period), of which `lost` are stalls.
DSOUTPUTSTATS Device(double runningMs, double ratio, double held = 0, double lost = 0)
{
    constexpr double PeriodMs = 4096 / 48.0;
    DSOUTPUTSTATS s;
    s.dwSize = sizeof(s);
    s.dwRate = 48000;
    s.dwPeriodFrames = 4096;
    s.RunningMs = runningMs;
    s.LastPeriodAtMs = 10000 + runningMs;
    s.FramesTaken = static_cast<uint64_t>(runningMs * 48 * ratio) + 4096;
    s.LeadMs = held - (1 + TOutputTiming::SdlBufferPeriods) * PeriodMs - lost;
    s.LostMs = lost;
    return s;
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
        // Last period at 15000, 128 ms still held then, written 200 ms after the cursor.
        {"arrived 30 ms before that period", Device(5000, 1.0, 128), 14970, 200, 30 + 128 + 200},
        {"arrived after it", Device(5000, 1.0, 128), 15050, 200, 128 + 200 - 50},
        // A stall: the lead fell by what the server played as silence; that is still to come.
        {"after a stall of 200 ms", Device(5000, 1.0, 128, 200), 15000, 200, 128 + 200},
        {"a lead below zero holds nothing", Device(5000, 1.0, -300), 15000, 200, 200},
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
        slow.Round(Device(t, 0.9, 100));
    slow.Wrote(20000, 180);
    EXPECT_NEAR(slow.LatencyMs(), 100 + 180 / 0.9, 0.5);

    // Single measurements move the figure by LatencySmoothing of their difference.
    TOutputTiming timing;
    timing.Round(Device(5000, 1.0, 128));
    for (int i = 0; i < 100; ++i)
        timing.Wrote(15000, 200);
    timing.Wrote(15000, 300);
    EXPECT_NEAR(timing.LatencyMs(), 128 + 200 + 100 * TOutputTiming::LatencySmoothing, 0.01);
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
