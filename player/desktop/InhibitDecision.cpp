/*
 * Keeps three facts (wanted, a request in flight, a handle held) and turns each Want or Answered
 * into at most one step for the caller to carry out.
 */
#include "InhibitDecision.h"

namespace qrv {

TInhibitDecision::TStep TInhibitDecision::Want(bool wanted)
{
    if (wanted == m_wanted)
        return {};
    m_wanted = wanted;
    if (wanted) {
        // While a request is in flight, Answered decides what happens.
        if (m_asking || m_held)
            return {};
        m_asking = true;
        return {TAction::Inhibit, {}};
    }
    if (m_held) {
        TStep step{TAction::Release, *m_held};
        m_held.reset();
        return step;
    }
    return {};
}

TInhibitDecision::TStep TInhibitDecision::Answered(std::optional<std::string> handle)
{
    if (!m_asking)
        return {};
    m_asking = false;
    if (!handle) {
        return {};
    }
    // Wanting stopped meanwhile, so the new handle is given back at once.
    if (!m_wanted)
        return {TAction::Release, *handle};
    m_held = std::move(handle);
    return {};
}

std::optional<std::string> TInhibitDecision::TakeHeld()
{
    std::optional<std::string> held = std::move(m_held);
    m_held.reset();
    return held;
}

} // namespace qrv
