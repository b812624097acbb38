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
// The latency, measured on every refill that writes queued sound. The channels' play cursor
// stands where the device's next period starts; when that sound is heard comes from the
// sound server where one tells it (DSOUTPUTSTATS::HeardAtMs: the 90th percentile over the
// last ServerHeldPeriods periods of how long after a period the server said its end is
// heard; the server's figure lags behind what it holds as its buffer fills, and is right at
// its top). Otherwise it is reckoned: the device took its last period at LastPeriodAtMs and
// still held that period and SdlBufferPeriods more. Sound written `aheadMs` of device time
// after the cursor is heard aheadMs / DeviceRatio later than the cursor's sound, and its
// latency is that less the time its packet arrived. The figure is smoothed over the refills (LatencySmoothing)
// and covers every path the sound takes: the wait in the queue, the delay line, sound after
// a pause written at the end of what the device took, and the device itself.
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
    // The device's first seconds are not measured: a device fills its buffers as it starts,
    // and a sound server may hold a new stream back for half a second or more before it
    // plays (its figures then tell of that, not of the stream as it goes on).
    static constexpr double SettleS = 2.0;
    static constexpr double MinRatio = 0.5;    // a device outside this is broken, not slow
    static constexpr double MaxRatio = 1.5;
    static constexpr double LatencySmoothing = 0.1; // weight of one refill's measurement
    static constexpr size_t ServerHeldPeriods = 80;   // about 10 s at 128 ms periods
    // What SDL holds after the period its callback just filled, in periods: its own buffer
    // between the callback and the driver (the disk driver's file, for one, grows by two
    // periods at a time, so the period after the cursor is written a period later still).
    static constexpr double SdlBufferPeriods = 1.0;

    // One refill round: the device's figures, all zero before its first period and for a
    // device without an output (nothing is measured then).
    void Round(const DSOUTPUTSTATS& stats);
    // A refill wrote sound that arrived at `arrivalMs` `aheadMs` of device time after the
    // channel's play cursor.
    void Wrote(double arrivalMs, double aheadMs);

    // Device frames per system-clock frame: below 1 when the device runs slow. Exactly 1
    // until MinWindowS of the device's running time after SettleS has been seen.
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
    std::deque<double> m_serverHeld; // the server's figures, oldest first
    double m_serverHeldMs = 0;       // their 90th percentile
    double m_lastServerPeriodAtMs = 0;
    double m_cursorHeardAtMs = 0; // when the sound at the channels' play cursor is heard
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
