/*
 * Routes termination signals to the event loop through a nonblocking Unix socket pair. The handler
 * writes the signal's number as one byte to one end, and a QSocketNotifier on the other end drains
 * the bytes on the loop's thread, calling the callback once per byte. The write end is kept in a
 * global so that the handler can reach it.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qrv {

namespace {

constexpr std::array<int, 3> Signals = {SIGTERM, SIGHUP, SIGINT};

// The write end of the socket pair; the handler may only make async-signal-safe calls.
volatile sig_atomic_t g_writeEnd = -1;

void OnSignal(int signal)
{
    // When the pair is full, the nonblocking write fails, so the signal is dropped rather than
    // blocking inside the handler.
    const char byte = static_cast<char>(signal);
    if (g_writeEnd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
}

} // namespace

struct TTerminationSignals::TImpl {
    int Pair[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> Notifier;
    std::array<struct sigaction, Signals.size()> Former{};
};

TTerminationSignals::TTerminationSignals(std::function<void(int signal)> onSignal) : m_impl(std::make_unique<TImpl>())
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_impl->Pair) != 0)
        return;
    g_writeEnd = m_impl->Pair[1];
    m_impl->Notifier = std::make_unique<QSocketNotifier>(m_impl->Pair[0], QSocketNotifier::Read);
    QObject::connect(m_impl->Notifier.get(), &QSocketNotifier::activated,
                     [fd = m_impl->Pair[0], onSignal = std::move(onSignal)] {
                         char received[16];
                         ssize_t got;
                         // Reads until the nonblocking socket is empty, so several signals that
                         // arrived together are each delivered.
                         while ((got = ::read(fd, received, sizeof received)) > 0)
                             for (ssize_t i = 0; i < got; ++i)
                                 if (onSignal)
                                     onSignal(received[i]);
                     });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < Signals.size(); ++i)
        sigaction(Signals[i], &action, &m_impl->Former[i]);
}

TTerminationSignals::~TTerminationSignals()
{
    if (m_impl->Pair[0] < 0)
        return;
    // The former dispositions come back and the global is cleared before the ends are closed, so a
    // later signal finds the old handler or a cleared end rather than a closed descriptor.
    for (size_t i = 0; i < Signals.size(); ++i)
        sigaction(Signals[i], &m_impl->Former[i], nullptr);
    g_writeEnd = -1;
    m_impl->Notifier.reset();
    ::close(m_impl->Pair[0]);
    ::close(m_impl->Pair[1]);
}

bool TTerminationSignals::IsActive() const { return m_impl->Pair[0] >= 0; }

} // namespace qrv
