#pragma once

// When the sound this process plays through a PulseAudio-compatible server is heard, as
// the server itself tells it.
//
// SDL's output hands its periods to the server and says nothing of what happens after: the
// server holds a period or more in the stream's buffers and adds its sink's own latency,
// and both move with the server's load. So the clock asks the server, at most every
// AskIntervalMs, for this process's playback stream (the sink input whose
// application.process.id is our pid; the newest when there are several): its buffer and
// sink latencies added are how long the last frame written so far takes to be heard.
//
// An answer is an anchor only when no write can have crossed the question: the owner's
// `written` callback, asked as the answer comes in, gives the frames written so far and when
// the last write was; an answer is dropped when that write came later than WriteMarginMs
// before the question went out (the server may not have read it yet) or when the answer
// took longer than MaxRoundTripMs. The anchor is then "frame F heard at T", with T taken
// halfway through the round trip.
//
// Without a server, or while this process has no stream on it, there is no anchor and the
// owner keeps its own estimate. A lost server is tried again every ReconnectMs.
//
// Threads: Ask and HeardAtMs from any thread; `written` runs on the clock's own thread
// (libpulse's), and must not wait for a thread that is inside Ask. Times are steady-clock ms.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qrv {

class TSoundServerClock {
public:
    static constexpr double AskIntervalMs = 250;
    static constexpr double WriteMarginMs = 10;
    static constexpr double MaxRoundTripMs = 20;
    static constexpr double FreshMs = 3000;     // an anchor older than this is not used
    static constexpr double ReconnectMs = 5000;

    struct TWritten {
        uint64_t Frames = 0;     // frames written to the server so far
        double LastWriteAtMs = 0;
    };

    explicit TSoundServerClock(std::function<TWritten()> written);
    ~TSoundServerClock();
    TSoundServerClock(const TSoundServerClock&) = delete;
    TSoundServerClock& operator=(const TSoundServerClock&) = delete;

    // Sends a question if none is open and the last went out AskIntervalMs ago. Never waits
    // for the server.
    void Ask(double nowMs);

    // When frame `frame` of the stream (counted as `written` counts) is heard, at `rate`
    // frames a second from the anchor; none without a fresh anchor.
    std::optional<double> HeardAtMs(uint64_t frame, uint32_t rate, double nowMs) const;

    struct TState;

private:
    std::shared_ptr<TState> m_state;
};

} // namespace qrv
