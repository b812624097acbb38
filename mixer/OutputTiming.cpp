#include "OutputTiming.h"

#include "AudioMessages.h"
#include "DirectSoundLite.h"

#include <algorithm>
#include <vector>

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
    if (stats.RunningMs >= SettleS * 1000.0 &&
        (m_samples.empty() || stats.RunningMs - m_samples.back().RunningMs >= 1000.0)) {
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
    // Where a sound server tells when the device's next frame is heard, that is the figure,
    // once the stream has settled.
    if (stats.HeardAtMs > 0 && stats.RunningMs >= SettleS * 1000.0) {
        if (stats.LastPeriodAtMs != m_lastServerPeriodAtMs) {
            m_lastServerPeriodAtMs = stats.LastPeriodAtMs;
            m_serverHeld.push_back(stats.HeardAtMs - stats.LastPeriodAtMs);
            if (m_serverHeld.size() > ServerHeldPeriods)
                m_serverHeld.pop_front();
            std::vector<double> sorted(m_serverHeld.begin(), m_serverHeld.end());
            const auto high = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 9 / 10);
            std::nth_element(sorted.begin(), high, sorted.end());
            m_serverHeldMs = *high;
        }
        m_cursorHeardAtMs = stats.LastPeriodAtMs + m_serverHeldMs;
        return;
    }
    // Otherwise it is reckoned: as the device took its last period, it still held that
    // period and SDL's buffer after it.
    const double periodMs = stats.dwPeriodFrames * 1000.0 / stats.dwRate;
    const double heldMs = (1 + SdlBufferPeriods) * periodMs;
    m_cursorHeardAtMs = stats.LastPeriodAtMs + heldMs;
}

void TOutputTiming::Wrote(double arrivalMs, double aheadMs)
{
    if (!m_haveDevice)
        return;
    const double latency = std::max(0.0, m_cursorHeardAtMs + aheadMs / m_ratio - arrivalMs);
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
