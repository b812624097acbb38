#pragma once

// TOutputTiming: how the channel mixer's output keeps time against the system clock, and how
// long a packet's sound takes from its arrival to the ear.
//
// The device clock. A sound device plays on its own crystal, never exactly on the system
// clock the player paces its records by: a real card differs by some hundred parts per
// million, SDL's disk driver runs several percent slow. The ratio of the two clocks is
// measured over the last WindowS seconds from the frames the device took (DSOUTPUTSTATS);
// the channels resample their queued sound by it, so that what arrives in real time is
// played out in device time, with nothing dropped and no queue growing.
//
// The latency. Sound queued on arrival waits in the channel's queue until the next refill
// (on average the queue's length: Little's law), then one buffer length in the looping
// buffer, less the half push period by which the refill trails the device, and then
// whatever the device holds downstream: the mean of its lead over the last window, plus the
// time it lost in stalls (silence the server played while everyone else waited).
//
// Time is an input: tests drive it with made-up figures. Not thread-safe: the push thread
// owns it; LatencyMs and DeviceRatio are published through atomics by the mixer.

#include <cstdint>
#include <deque>
#include <optional>

namespace qrv {

struct DSOUTPUTSTATS;

class TOutputTiming {
public:
    static constexpr double WindowS = 20.0;    // clock ratio measured over this much device time
    static constexpr double MinWindowS = 2.0;  // and only once this much has run
    static constexpr double MinRatio = 0.5;    // a device outside this is broken, not slow
    static constexpr double MaxRatio = 1.5;
    static constexpr double QueueSmoothing = 0.02; // weight of one refill round's queue length

    // `bufferMs`: the channels' delay line; `pushPeriodMs`: the refill period.
    TOutputTiming(double bufferMs, double pushPeriodMs) : m_bufferMs(bufferMs), m_pushPeriodMs(pushPeriodMs) {}

    // One refill round: the device's figures (all zero before its first period, and for a
    // device without an output) and the longest queue of a playing channel, in ms.
    void Round(const DSOUTPUTSTATS& stats, double queuedMs);

    // Device frames per system-clock frame: below 1 when the device runs slow. Exactly 1
    // until MinWindowS of the device's running time has been seen.
    double DeviceRatio() const { return m_ratio; }
    // Arrival to ear, in ms; 0 until the device has taken its first period.
    double LatencyMs() const { return m_latencyMs; }

private:
    struct TSample {
        double RunningMs;
        uint64_t Frames;
    };
    double m_bufferMs;
    double m_pushPeriodMs;
    std::deque<TSample> m_samples; // one a second at most, oldest first
    double m_queueMs = -1;         // smoothed queue length; negative before the first round
    double m_ratio = 1.0;
    double m_latencyMs = 0;
};

// When the mixer tells the player its latency (WM_AUDIO_LATENCY): as soon as it is known,
// when it moved by LatencyReportStepMs since the last report, and again every
// LatencyReportRepeatMs, so that a message lost to a full queue is made good.
class TLatencyReport {
public:
    // The value to post now, if any; `latencyMs` 0 (not known yet) is never posted.
    std::optional<uint32_t> Next(uint32_t latencyMs, uint32_t nowTick);

private:
    bool m_posted = false;
    uint32_t m_lastValue = 0;
    uint32_t m_lastTick = 0;
};

} // namespace qrv
