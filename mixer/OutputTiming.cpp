#include "OutputTiming.h"

#include "AudioMessages.h"
#include "DirectSoundLite.h"

#include <algorithm>

namespace qrv {

void TOutputTiming::Round(const DSOUTPUTSTATS& stats)
{
    if (stats.dwRate == 0 || stats.FramesTaken == 0) {
        m_haveDevice = false;
        return;
    }
    // A device that restarted (its running time went back) starts a new measurement.
    if (!m_samples.empty() && stats.RunningMs < m_samples.back().RunningMs) {
        m_samples.clear();
        m_ratio = 1.0;
    }
    // The ratio moves once a second, so that the channels' resamplers are not retuned on
    // every round.
    if (m_samples.empty() || stats.RunningMs - m_samples.back().RunningMs >= 1000.0) {
        m_samples.push_back({stats.RunningMs, stats.FramesTaken});
        while (m_samples.size() > 2 && stats.RunningMs - m_samples[1].RunningMs >= WindowS * 1000.0)
            m_samples.pop_front();
        const TSample& first = m_samples.front();
        const double spanMs = stats.RunningMs - first.RunningMs;
        if (spanMs >= MinWindowS * 1000.0) {
            const double deviceMs = static_cast<double>(stats.FramesTaken - first.Frames) * 1000.0 / stats.dwRate;
            m_ratio = std::clamp(deviceMs / spanMs, MinRatio, MaxRatio);
        }
    }
    m_haveDevice = true;
    m_lastPeriodAtMs = stats.LastPeriodAtMs;
    // The lead is taken as a period is asked for, before it: that period is held as well,
    // and SDL passes what it asks for on to the driver through buffers of its own
    // (SdlBufferPeriods; the disk driver's file, for one, grows by two periods at a time).
    const double periodMs = stats.dwPeriodFrames * 1000.0 / stats.dwRate;
    m_heldMs = std::max(0.0, stats.LeadMs + (1 + SdlBufferPeriods) * periodMs + stats.LostMs);
}

void TOutputTiming::Wrote(double arrivalMs, double aheadMs)
{
    if (!m_haveDevice)
        return;
    const double latency = std::max(0.0, m_lastPeriodAtMs + m_heldMs + aheadMs / m_ratio - arrivalMs);
    m_latencyMs = m_latencyMs == 0 ? latency : m_latencyMs + LatencySmoothing * (latency - m_latencyMs);
}

std::optional<uint32_t> TLatencyReport::Next(uint32_t latencyMs, uint32_t nowTick)
{
    if (latencyMs == 0)
        return std::nullopt;
    const uint32_t moved = latencyMs > m_lastValue ? latencyMs - m_lastValue : m_lastValue - latencyMs;
    if (m_posted && moved < LatencyReportStepMs && nowTick - m_lastTick < LatencyReportRepeatMs)
        return std::nullopt;
    m_posted = true;
    m_lastValue = latencyMs;
    m_lastTick = nowTick;
    return latencyMs;
}

} // namespace qrv
