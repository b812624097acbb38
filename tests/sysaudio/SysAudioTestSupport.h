#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace qrv::test {

// Runs the event loop until `done` holds or `ms` passed; answers `done` at the end.
template <typename Done>
bool PumpUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The longest a call on the window thread may take (its own waits are at most 150 ms), with
// room for this machine kind, which deschedules a thread for tens of milliseconds at times.
constexpr long long WindowThreadLimitMs = 350;
// A call that must not wait for the server at all: well under that 150 ms wait.
constexpr long long AtOnceMs = 100;

// Milliseconds a call takes.
template <typename Call>
long long TimeMs(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace qrv::test
