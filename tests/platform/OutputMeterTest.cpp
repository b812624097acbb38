// OutputMeter: how a device's periods, taken against the clock, show underruns and the
// time lost to them, driven by a script of period times instead of a real device.

#include "OutputMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qrv {
namespace {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kPeriod = 1024;                       // frames
constexpr double kPeriodMs = kPeriod * 1000.0 / kRate;   // 64 ms

// When the device asks for period `k`, in ms; the script runs until `untilMs`.
struct Case {
    std::string Name;
    std::function<double(int k)> AtMs;
    double UntilMs;
    uint32_t Underruns;       // expected count, give or take UnderrunSlack
    double LostMs;            // expected time lost
    double LostToleranceMs;
    uint32_t UnderrunSlack = 0;
};

// A small deterministic wobble of a few ms, as a scheduler gives.
double Jitter(int k)
{
    return 3.0 * std::sin(k * 1.7);
}

TEST(OutputMeter, CountsTheTimeADeviceFallsBehindRealTime)
{
    const double stallAtMs = 5000;
    const std::vector<Case> cases = {
        {"steady device", [](int k) { return 100 + k * kPeriodMs + Jitter(k); }, 20000, 0, 0, 0.5},
        {"fills its buffers in a burst at the start, then steady",
         [](int k) { return k < 4 ? 100.0 : 100 + (k - 3) * kPeriodMs + Jitter(k); }, 20000, 0, 0, 0.5},
        {"one period 40 ms late, made up at once",
         [](int k) { return 100 + k * kPeriodMs + (k == 80 ? 40.0 : 0.0); }, 20000, 0, 0, 0.5},
        {"stalls once for 50 ms",
         [&](int k) {
             const double t = 100 + k * kPeriodMs + Jitter(k);
             return t < stallAtMs ? t : t + 50;
         },
         20000, 1, 50, 6},
        {"stalls three times for 20 ms, seconds apart",
         [](int k) { return 100 + k * kPeriodMs + 20.0 * (k / 60) + Jitter(k); }, 14000, 3, 60, 10},
        {"plays at 93.7 % of real time",
         // One fall per window from the third on: about 17 windows of a little over a second.
         [](int k) { return 100 + k * kPeriodMs / 0.937; }, 20000, 17, 0.063 * 17500, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOutputMeter meter(kRate);
        double last = 0;
        for (int k = 0;; ++k) {
            const double at = c.AtMs(k);
            if (at > c.UntilMs)
                break;
            meter.Took(kPeriod, at);
            last = at;
        }
        const TOutputMeterFigures f = meter.Figures();
        EXPECT_NEAR(f.Underruns, c.Underruns, c.UnderrunSlack);
        EXPECT_NEAR(f.LostMs, c.LostMs, c.LostToleranceMs);
        EXPECT_NEAR(f.RunningMs, last - c.AtMs(0), 1e-9);
        EXPECT_GT(f.WindowTopMs, f.WindowBottomMs - 1e-9);
    }
}

TEST(OutputMeter, LeadIsWhatWasTakenAheadOfTheClock)
{
    TOutputMeter meter(kRate);
    EXPECT_EQ(meter.Figures().FramesTaken, 0u);
    meter.Took(kPeriod, 1000);
    meter.Took(kPeriod, 1000);   // a second period at once: the device fills its buffer
    EXPECT_DOUBLE_EQ(meter.Figures().LeadMs, kPeriodMs);
    meter.Took(kPeriod, 1000 + 3 * kPeriodMs); // a period late: behind by one
    EXPECT_DOUBLE_EQ(meter.Figures().LeadMs, -kPeriodMs);
    EXPECT_EQ(meter.Figures().FramesTaken, 3u * kPeriod);
}

} // namespace
} // namespace qrv
