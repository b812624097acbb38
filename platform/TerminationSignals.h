#pragma once

// Turns the signals that ask a program to end (SIGTERM, SIGHUP, SIGINT: logind at the end
// of a session, `kill`, Ctrl+C) into a call on the Qt event loop's thread, where the
// program can end the way it always ends. The handler only writes a byte into a socket
// pair; the event loop reads it and calls `onSignal` with the signal's number.
//
// Contract: one object per process, made on the thread of the event loop after the
// application object exists; the signals keep going to it until it is destroyed, when
// their former dispositions come back.

#include <functional>
#include <memory>

namespace qrv {

class TTerminationSignals {
public:
    explicit TTerminationSignals(std::function<void(int signal)> onSignal);
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // False when the socket pair could not be made; the signals then keep their defaults.
    bool IsActive() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace qrv
