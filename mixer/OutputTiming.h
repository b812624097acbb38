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
// The latency, measured on every refill that writes queued sound. The device's last period
// was taken at LastPeriodAtMs; with it the device held LeadMs + one period + SdlBufferPeriods
// + LostMs of sound not yet heard (its lead as that period was asked for, the period, SDL's
// own buffers between the callback and the driver, and what stalls cost: the silence a
// server played while it waited), and the
// channel's play cursor stood where the next period starts. Sound written `aheadMs` of
// device time after that cursor is therefore heard at LastPeriodAtMs + held + aheadMs /
// DeviceRatio, and its latency is that less the time its packet arrived. The figure is
// smoothed over the refills (LatencySmoothing) and covers every path the sound takes: the
// wait in the queue, the delay line, sound after a pause written at the end of what the
// device took, and the device itself.
//
// Times are inputs on the steady clock in ms: tests drive it with made-up figures. Not
// thread-safe: the mixer serialises the calls.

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
    static constexpr double LatencySmoothing = 0.1; // weight of one refill's measurement
    // What SDL holds between its callback and the driver, in device periods, as the
    // flash-to-click offset of bench/av_sync.sh shows it with SDL's disk driver (whose file
    // grows by two periods at a time). Through a PulseAudio server the sound comes some
    // 50 ms later still: the server's own buffer, which SDL does not tell.
    static constexpr double SdlBufferPeriods = 1.0;

    // One refill round: the device's figures, all zero before its first period and for a
    // device without an output (nothing is measured then).
    void Round(const DSOUTPUTSTATS& stats);
    // A refill wrote sound that arrived at `arrivalMs` `aheadMs` of device time after the
    // channel's play cursor.
    void Wrote(double arrivalMs, double aheadMs);

    // Device frames per system-clock frame: below 1 when the device runs slow. Exactly 1
    // until MinWindowS of the device's running time has been seen.
    double DeviceRatio() const { return m_ratio; }
    // Arrival to ear, in ms; 0 until the first measurement.
    double LatencyMs() const { return m_latencyMs; }

private:
    struct TSample {
        double RunningMs;
        uint64_t Frames;
    };
    std::deque<TSample> m_samples; // one a second at most, oldest first
    double m_ratio = 1.0;
    bool m_haveDevice = false;
    double m_lastPeriodAtMs = 0;
    double m_heldMs = 0; // sound the device held, not yet heard, at its last period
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
