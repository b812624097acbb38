/*
 * Asks the sound server, through libpulse's threaded main loop, for this process's sink inputs and
 * turns a qualifying answer into the anchor that HeardAtMs extrapolates from. The constructor
 * starts the loop and a context. Ask checks under Mutex whether to reconnect or send a question,
 * then acts under the loop's lock. OnSinkInput gathers the newest own stream's latency and stores
 * the anchor at the list's end, while OnContextState keeps Ready and Failed. TState is passed raw
 * to libpulse as userdata.
 */
#include "SoundServerClock.h"

#include "GetTickCount.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace qrv {

// Everything libpulse's thread touches runs under the loop's lock; the anchor and the
// question's times are also read by the owner's threads, under Mutex.
struct TSoundServerClock::TState {
    std::function<TWritten()> Written;
    pa_threaded_mainloop* Loop = nullptr;
    pa_context* Context = nullptr; // under the loop's lock

    mutable std::mutex Mutex;
    bool Ready = false;         // connected
    bool Failed = false;        // the connection failed or ended
    double FailedAtMs = 0;
    bool Asking = false;        // a question is out
    // Far in the past, so the first Ask is not held back by AskIntervalMs.
    double AskedAtMs = -1e300;
    // The answer being gathered (loop thread only).
    uint32_t BestIndex = 0;
    // Empty until an own stream is seen in the current list; Ask resets it before each question.
    std::optional<double> BestLatencyMs;
    // The anchor: frame AnchorFrame is heard at AnchorHeardAtMs.
    bool HaveAnchor = false;
    uint64_t AnchorFrame = 0;
    double AnchorHeardAtMs = 0;
    // When the anchor was stored; HeardAtMs refuses it once FreshMs old.
    double AnchorAtMs = 0;
};

namespace {

using TState = TSoundServerClock::TState;

bool IsOurs(const pa_sink_input_info& info)
{
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // strtol reads the decimal id; text without digits reads as 0.
    return pid != nullptr && std::strtol(pid, nullptr, 10) == static_cast<long>(getpid());
}

// The list of sink inputs comes one entry a call, then the end (eol 1) or an error (eol < 0).
void OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    if (eol == 0) {
        // The first own entry is taken whatever its index, then any with a higher index replaces
        // it. Latency in microseconds becomes ms, e.g. 40000 + 25000 gives 65.
        if (info != nullptr && IsOurs(*info) && (!state->BestLatencyMs || info->index > state->BestIndex)) {
            state->BestIndex = info->index;
            state->BestLatencyMs = static_cast<double>(info->buffer_usec + info->sink_usec) / 1000.0;
        }
        return;
    }
    // Time and the owner's figures are taken before Mutex, so `written` runs without it held.
    const double answeredAtMs = SteadyMs();
    const TSoundServerClock::TWritten written = state->Written();
    std::lock_guard lock(state->Mutex);
    // Cleared even on an error or when no own stream was listed, so the next Ask can go out.
    state->Asking = false;
    if (eol < 0 || !state->BestLatencyMs)
        return;
    // Example: asked at 1000, answered at 1012, last write at 985: round trip 12 is within 20, 985
    // is not after 990, so frame F is heard at 1000 + 6 + 65 = 1071.
    const double roundTripMs = answeredAtMs - state->AskedAtMs;
    if (roundTripMs > TSoundServerClock::MaxRoundTripMs ||
        written.LastWriteAtMs > state->AskedAtMs - TSoundServerClock::WriteMarginMs)
        return;
    state->HaveAnchor = true;
    state->AnchorFrame = written.Frames;
    state->AnchorHeardAtMs = state->AskedAtMs + roundTripMs / 2 + *state->BestLatencyMs;
    state->AnchorAtMs = answeredAtMs;
}

void OnContextState(pa_context* context, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    const pa_context_state_t now = pa_context_get_state(context);
    std::lock_guard lock(state->Mutex);
    // Ready holds only in the READY state; other states clear it without marking a failure.
    state->Ready = now == PA_CONTEXT_READY;
    if (now == PA_CONTEXT_FAILED || now == PA_CONTEXT_TERMINATED) {
        state->Failed = true;
        state->FailedAtMs = SteadyMs();
        state->Asking = false;
    }
}

void DropContext(TState* state)
{
    if (state->Context == nullptr)
        return;
    // The callback is removed first, so OnContextState does not run for the dropped context.
    pa_context_set_state_callback(state->Context, nullptr, nullptr);
    pa_context_disconnect(state->Context);
    pa_context_unref(state->Context);
    state->Context = nullptr;
}

// Loop lock held.
void StartContext(TState* state)
{
    DropContext(state);
    {
        std::lock_guard lock(state->Mutex);
        state->Ready = false;
        state->Failed = false;
        state->Asking = false;
    }
    state->Context = pa_context_new(pa_threaded_mainloop_get_api(state->Loop), "qrv-output-clock");
    if (state->Context == nullptr) {
        std::lock_guard lock(state->Mutex);
        state->Failed = true;
        state->FailedAtMs = SteadyMs();
        return;
    }
    pa_context_set_state_callback(state->Context, &OnContextState, state);
    // The server SDL plays through, or none: never start one.
    if (pa_context_connect(state->Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::lock_guard lock(state->Mutex);
        state->Failed = true;
        state->FailedAtMs = SteadyMs();
    }
}

} // namespace

// When the loop cannot be made or started, Loop stays null: Ask and the destructor do nothing, and
// HeardAtMs has no anchor to use.
TSoundServerClock::TSoundServerClock(std::function<TWritten()> written) : m_state(std::make_shared<TState>())
{
    TState* state = m_state.get();
    state->Written = std::move(written);
    state->Loop = pa_threaded_mainloop_new();
    if (state->Loop == nullptr)
        return;
    if (pa_threaded_mainloop_start(state->Loop) < 0) {
        pa_threaded_mainloop_free(state->Loop);
        state->Loop = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(state->Loop);
    StartContext(state);
    pa_threaded_mainloop_unlock(state->Loop);
}

TSoundServerClock::~TSoundServerClock()
{
    TState* state = m_state.get();
    if (state->Loop == nullptr)
        return;
    pa_threaded_mainloop_lock(state->Loop);
    // The context is dropped under the loop's lock, and only then is the loop stopped and freed.
    DropContext(state);
    pa_threaded_mainloop_unlock(state->Loop);
    pa_threaded_mainloop_stop(state->Loop);
    pa_threaded_mainloop_free(state->Loop);
}

void TSoundServerClock::Ask(double nowMs)
{
    TState* state = m_state.get();
    if (state->Loop == nullptr)
        return;
    bool reconnect = false;
    {
        std::lock_guard lock(state->Mutex);
        // After a failure only the passing of ReconnectMs starts a new context; when connected, a
        // question needs no open one and AskIntervalMs since the last.
        if (state->Failed) {
            reconnect = nowMs - state->FailedAtMs >= ReconnectMs;
            if (!reconnect)
                return;
        } else if (!state->Ready || state->Asking || nowMs - state->AskedAtMs < AskIntervalMs) {
            return;
        }
    }
    pa_threaded_mainloop_lock(state->Loop);
    if (reconnect) {
        StartContext(state);
    } else if (state->Context != nullptr) {
        // Reset under the loop's lock, where OnSinkInput writes it; AskedAtMs uses a fresh
        // SteadyMs reading, not nowMs.
        state->BestLatencyMs.reset();
        {
            std::lock_guard lock(state->Mutex);
            state->Asking = true;
            state->AskedAtMs = SteadyMs();
        }
        if (pa_operation* op = pa_context_get_sink_input_info_list(state->Context, &OnSinkInput, state))
            pa_operation_unref(op);
        else {
            // libpulse refused the operation, so no end-of-list call will clear Asking.
            std::lock_guard lock(state->Mutex);
            state->Asking = false;
        }
    }
    pa_threaded_mainloop_unlock(state->Loop);
}

std::optional<double> TSoundServerClock::HeardAtMs(uint64_t frame, uint32_t rate, double nowMs) const
{
    if (rate == 0)
        return std::nullopt;
    std::lock_guard lock(m_state->Mutex);
    if (!m_state->HaveAnchor || nowMs - m_state->AnchorAtMs > FreshMs)
        return std::nullopt;
    // Signed difference, so frames before the anchor give earlier times: 4800 frames past it at
    // 48000 Hz are heard 100 ms after AnchorHeardAtMs.
    const double frames = static_cast<double>(frame) - static_cast<double>(m_state->AnchorFrame);
    return m_state->AnchorHeardAtMs + frames * 1000.0 / rate;
}

} // namespace qrv
