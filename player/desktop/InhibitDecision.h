#pragma once

// When to take and when to give back the desktop's screen-saver inhibition, with the
// requests in flight: an inhibition is asked for asynchronously, so the player may pause (or
// play again) before the answer comes. The rules:
//
//   - Want(true) while nothing is held or asked for: ask (Inhibit).
//   - Want(false) while one is held: give it back (Release with its handle).
//   - An answer that comes while it is still wanted is kept; one that comes after it stopped
//     being wanted is given back at once; a failed one leaves nothing held (and nothing is
//     asked for again until the next Want(true) after a Want(false)).
//   - Everything else does nothing: never two requests at once, never two holds.
//
// Qt-free; handles are texts (a cookie number, or a request's object path).

#include <optional>
#include <string>

namespace qrv {

class TInhibitDecision {
public:
    enum class TAction { None, Inhibit, Release };
    struct TStep {
        TAction Action = TAction::None;
        std::string Handle; // for Release: the handle to give back
        bool operator==(const TStep&) const = default;
    };

    // The player starts or stops needing the screen awake.
    TStep Want(bool wanted);
    // The answer to the Inhibit asked for: its handle, or none when it failed.
    TStep Answered(std::optional<std::string> handle);

    bool Wanted() const { return m_wanted; }
    bool Asking() const { return m_asking; }
    // The handle held now; none when nothing is held.
    const std::optional<std::string>& Held() const { return m_held; }
    // Forgets the handle held (it was given back some other way) and returns it.
    std::optional<std::string> TakeHeld();

private:
    bool m_wanted = false;
    bool m_asking = false;
    std::optional<std::string> m_held;
};

} // namespace qrv
