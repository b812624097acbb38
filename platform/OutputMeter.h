#pragma once

// Watches whether a sound device takes its sound in real time.
//
// A device that plays in real time takes, over any stretch of time, exactly as many frames
// as that time holds. Its "lead" (frames taken, as milliseconds, less the milliseconds
// that have passed since its first period) then stays level: it wiggles by about one
// period as the device takes a period at a time, but keeps the same top. When the device
// stalls (a sound server that ran dry plays silence and waits for the stream to fill
// again), the lead drops by the length of the stall and stays there: from then on
// everything is heard that much later. A device that plays slower than real time (SDL's
// disk driver) loses lead steadily.
//
// The meter compares the top of the lead in each window of time with the window before:
// a top that fell by more than a few milliseconds counts as an underrun, and the fall is
// added to the time lost. Single late periods that the device makes up at once do not
// lower the top and are not counted.
//
// Time is an input: Took receives the clock reading, so tests drive the meter without
// sleeping. Not thread-safe; the owner serialises calls.

#include <cstdint>

namespace qrv {

struct TOutputMeterFigures {
    uint64_t FramesTaken = 0;   // since the first period
    double RunningMs = 0;       // from the first period to the last
    double LastPeriodAtMs = 0;  // the clock reading of the last period
    double LeadMs = 0;          // lead at the last period
    double WindowTopMs = 0;     // highest lead in the last complete window
    double WindowBottomMs = 0;  // lowest lead in the last complete window
    uint32_t Underruns = 0;     // windows whose top fell below the one before
    double LostMs = 0;          // what those falls add up to: time behind real time
};

class TOutputMeter {
public:
    static constexpr double WindowMs = 1000.0;      // length of a comparison window
    static constexpr double FallToleranceMs = 5.0;  // falls up to this are clock jitter

    explicit TOutputMeter(uint32_t rate) : m_rate(rate) {}

    // The device took `frames` frames (one period) at `nowMs` (any monotonic ms clock).
    void Took(uint32_t frames, double nowMs);

    TOutputMeterFigures Figures() const { return m_figures; }
    uint32_t Rate() const { return m_rate; }

private:
    uint32_t m_rate;
    bool m_started = false;
    double m_startMs = 0;
    double m_windowStartMs = 0;
    bool m_haveWindow = false;  // the current window has a lead
    double m_windowTop = 0;
    double m_windowBottom = 0;
    uint32_t m_windowsDone = 0;
    double m_previousTop = 0;   // top of the last complete window
    TOutputMeterFigures m_figures;
};

} // namespace qrv
