#include "OutputMeter.h"

#include <algorithm>

namespace qrv {

void TOutputMeter::Took(uint32_t frames, double nowMs)
{
    if (!m_started) {
        m_started = true;
        m_startMs = nowMs;
        m_windowStartMs = nowMs;
    }
    // The lead as the period is asked for: what was taken before it, against the clock.
    const double takenMs = static_cast<double>(m_figures.FramesTaken) * 1000.0 / m_rate;
    const double lead = takenMs - (nowMs - m_startMs);

    if (nowMs - m_windowStartMs >= WindowMs && m_haveWindow) {
        // A window is complete: compare its top with the top of the one before. The first
        // window holds the device's start (it fills its own buffers in a burst), so it is
        // not compared with; the second sets the level.
        ++m_windowsDone;
        if (m_windowsDone >= 3 && m_previousTop - m_windowTop > FallToleranceMs) {
            ++m_figures.Underruns;
            m_figures.LostMs += m_previousTop - m_windowTop;
        }
        m_figures.WindowTopMs = m_windowTop;
        m_figures.WindowBottomMs = m_windowBottom;
        m_previousTop = m_windowTop;
        m_haveWindow = false;
        m_windowStartMs = nowMs;
    }
    if (!m_haveWindow) {
        m_haveWindow = true;
        m_windowTop = lead;
        m_windowBottom = lead;
    } else {
        m_windowTop = std::max(m_windowTop, lead);
        m_windowBottom = std::min(m_windowBottom, lead);
    }
    m_figures.FramesTaken += frames;
    m_figures.RunningMs = nowMs - m_startMs;
    m_figures.LastPeriodAtMs = nowMs;
    m_figures.LeadMs = lead;
}

} // namespace qrv
