#include "MMDeviceApi.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace qrv {

double VolumeScalar(uint32_t volume)
{
    return std::min(1.0, static_cast<double>(volume) / static_cast<double>(VolumeNorm));
}

int ScalarToPercent(double scalar)
{
    // nearbyint rounds in the current mode, which is to nearest with halves to even.
    const double percent = std::nearbyint(std::clamp(scalar, 0.0, 1.0) * 100.0);
    return static_cast<int>(percent);
}

// Everything libpulse's thread touches. Callbacks run there with the main loop's lock
// held; the owner thread takes that lock only to start an operation, never while waiting.
struct TPulseEndpoints::TState {
    std::function<void(EDataFlow)> Notify;
    pa_threaded_mainloop* Loop = nullptr;
    pa_context* Context = nullptr; // under the loop's lock

    // The published snapshot and the flags below, under Mutex.
    mutable std::mutex Mutex;
    std::condition_variable Published;
    TEndpointSnapshot Current;
    bool Failed = false;  // the connection failed or ended
    bool Stalled = false; // an answer did not come in time

    // The snapshot being gathered (loop thread only).
    TEndpointSnapshot Building;
    std::vector<TEndpointInfo> AllSources; // with monitors, to be filtered
    int PendingLists = 0;
    bool Refreshing = false;
    bool RefreshAgain = false;
};

namespace {

using TState = TPulseEndpoints::TState;

// A sink's or a source's entry (pa_sink_info and pa_source_info share these fields).
template <typename TInfo>
TEndpointInfo EndpointEntry(const TInfo& info)
{
    TEndpointInfo entry;
    entry.Id = info.name != nullptr ? info.name : "";
    entry.Name = info.description != nullptr ? info.description : entry.Id;
    entry.Index = info.index;
    entry.Volume = pa_cvolume_avg(&info.volume);
    entry.Channels = info.volume.channels;
    entry.Muted = info.mute != 0;
    return entry;
}

// Puts the entry named `first` at the front, the rest by index; an unknown `first` leaves
// the order by index and the caller takes the front entry as the default.
void OrderDevices(std::vector<TEndpointInfo>& list, const std::string& first)
{
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.Id == first; });
    if (it != list.end())
        std::rotate(list.begin(), it, it + 1);
}

bool SameLevel(const TEndpointInfo* a, const TEndpointInfo* b)
{
    return a != nullptr && b != nullptr && a->Id == b->Id && (a->Volume != b->Volume || a->Muted != b->Muted);
}

void StartRefresh(TState* state);

// All three answers are in: order the lists, publish, and tell the owner what changed.
void Publish(TState* state)
{
    auto& next = state->Building;
    for (auto& source : state->AllSources)
        next.Sources.push_back(std::move(source));
    state->AllSources.clear();
    OrderDevices(next.Sinks, next.DefaultSink);
    OrderDevices(next.Sources, next.DefaultSource);
    next.DefaultSink = next.Sinks.empty() ? std::string() : next.Sinks.front().Id;
    next.DefaultSource = next.Sources.empty() ? std::string() : next.Sources.front().Id;
    next.Connected = true;

    bool speaker = false;
    bool mic = false;
    {
        std::lock_guard lock(state->Mutex);
        speaker = SameLevel(state->Current.DefaultDevice(EDataFlow::eRender), next.DefaultDevice(EDataFlow::eRender));
        mic = SameLevel(state->Current.DefaultDevice(EDataFlow::eCapture), next.DefaultDevice(EDataFlow::eCapture));
        next.Generation = state->Current.Generation + 1;
        state->Current = std::move(next);
        state->Stalled = false;
        state->Failed = false;
    }
    state->Published.notify_all();
    next = TEndpointSnapshot();
    state->Refreshing = false;
    if (state->Notify) {
        if (speaker)
            state->Notify(EDataFlow::eRender);
        if (mic)
            state->Notify(EDataFlow::eCapture);
    }
    if (state->RefreshAgain) {
        state->RefreshAgain = false;
        StartRefresh(state);
    }
}

void ListDone(TState* state)
{
    if (--state->PendingLists == 0)
        Publish(state);
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    if (eol != 0) {
        ListDone(state);
        return;
    }
    if (info != nullptr)
        state->Building.Sinks.push_back(EndpointEntry(*info));
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    if (eol != 0) {
        ListDone(state);
        return;
    }
    // A sink's monitor is not a recording device.
    if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
        state->AllSources.push_back(EndpointEntry(*info));
}

void OnServerInfo(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    state->Building = TEndpointSnapshot();
    state->AllSources.clear();
    if (info != nullptr) {
        state->Building.DefaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        state->Building.DefaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    state->PendingLists = 2;
    pa_operation* sinks = pa_context_get_sink_info_list(context, &OnSinkInfo, state);
    pa_operation* sources = pa_context_get_source_info_list(context, &OnSourceInfo, state);
    if (sinks != nullptr)
        pa_operation_unref(sinks);
    else
        --state->PendingLists;
    if (sources != nullptr)
        pa_operation_unref(sources);
    else
        --state->PendingLists;
    if (state->PendingLists == 0)
        state->Refreshing = false; // the connection is going; its state callback follows
}

// Asks for the server's defaults and both device lists; a request while one runs is
// remembered and made once the running one is published.
void StartRefresh(TState* state)
{
    if (state->Context == nullptr || pa_context_get_state(state->Context) != PA_CONTEXT_READY)
        return;
    if (state->Refreshing) {
        state->RefreshAgain = true;
        return;
    }
    if (pa_operation* op = pa_context_get_server_info(state->Context, &OnServerInfo, state)) {
        state->Refreshing = true;
        pa_operation_unref(op);
    }
}

void OnSubscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata)
{
    StartRefresh(static_cast<TState*>(userdata));
}

void OnContextState(pa_context* context, void* userdata)
{
    auto* state = static_cast<TState*>(userdata);
    if (context != state->Context)
        return;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(context, &OnSubscription, state);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        state->Refreshing = false;
        state->RefreshAgain = false;
        StartRefresh(state);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        {
            std::lock_guard lock(state->Mutex);
            const uint64_t generation = state->Current.Generation + 1;
            state->Current = TEndpointSnapshot();
            state->Current.Generation = generation;
            state->Failed = true;
        }
        state->Refreshing = false;
        state->Published.notify_all();
        break;
    }
    default:
        break;
    }
}

// A new context connecting to the server; the old one, if any, is dropped. Loop lock held.
void StartContext(TState* state)
{
    if (state->Context != nullptr) {
        pa_context_set_state_callback(state->Context, nullptr, nullptr);
        pa_context_set_subscribe_callback(state->Context, nullptr, nullptr);
        pa_context_disconnect(state->Context);
        pa_context_unref(state->Context);
        state->Context = nullptr;
    }
    {
        std::lock_guard lock(state->Mutex);
        state->Failed = false;
        state->Stalled = false;
    }
    state->Refreshing = false;
    state->RefreshAgain = false;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(state->Loop), "qrv-system-volume");
    if (context == nullptr) {
        std::lock_guard lock(state->Mutex);
        state->Failed = true;
        return;
    }
    state->Context = context;
    pa_context_set_state_callback(context, &OnContextState, state);
    // The user's server or none: never start one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::lock_guard lock(state->Mutex);
        state->Failed = true;
    }
}

// One write waiting for its answer; owned by the operation's callback until it ran, or by
// the waiter when it cancelled the operation.
struct TAck {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Answered = false;
    bool Success = false;
};

void OnAck(pa_context*, int success, void* userdata)
{
    auto* box = static_cast<std::shared_ptr<TAck>*>(userdata);
    {
        std::lock_guard lock((*box)->Mutex);
        (*box)->Answered = true;
        (*box)->Success = success != 0;
    }
    (*box)->Done.notify_all();
    delete box;
}

} // namespace

TPulseEndpoints::TPulseEndpoints(std::function<void(EDataFlow)> notify) : m_state(std::make_shared<TState>())
{
    m_state->Notify = std::move(notify);
    m_state->Loop = pa_threaded_mainloop_new();
    if (m_state->Loop != nullptr && pa_threaded_mainloop_start(m_state->Loop) < 0) {
        pa_threaded_mainloop_free(m_state->Loop);
        m_state->Loop = nullptr;
    }
}

TPulseEndpoints::~TPulseEndpoints()
{
    TState* state = m_state.get();
    if (state->Loop == nullptr)
        return;
    pa_threaded_mainloop_lock(state->Loop);
    if (state->Context != nullptr) {
        pa_context_set_state_callback(state->Context, nullptr, nullptr);
        pa_context_set_subscribe_callback(state->Context, nullptr, nullptr);
        pa_context_disconnect(state->Context);
    }
    pa_threaded_mainloop_unlock(state->Loop);
    pa_threaded_mainloop_stop(state->Loop);
    if (state->Context != nullptr)
        pa_context_unref(state->Context);
    state->Context = nullptr;
    pa_threaded_mainloop_free(state->Loop);
    state->Loop = nullptr;
}

bool TPulseEndpoints::Connect(int waitMs)
{
    TState* state = m_state.get();
    if (state->Loop == nullptr)
        return false;
    pa_threaded_mainloop_lock(state->Loop);
    StartContext(state);
    pa_threaded_mainloop_unlock(state->Loop);
    std::unique_lock lock(state->Mutex);
    return state->Published.wait_for(lock, std::chrono::milliseconds(waitMs),
                                     [&] { return state->Failed || state->Current.Connected; }) &&
           state->Current.Connected;
}

void TPulseEndpoints::Revive()
{
    TState* state = m_state.get();
    if (state->Loop == nullptr)
        return;
    bool failed = false;
    bool stalled = false;
    {
        std::lock_guard lock(state->Mutex);
        failed = state->Failed;
        stalled = state->Stalled;
    }
    if (!failed && !stalled)
        return;
    pa_threaded_mainloop_lock(state->Loop);
    if (failed)
        StartContext(state);
    else
        StartRefresh(state);
    pa_threaded_mainloop_unlock(state->Loop);
}

TEndpointSnapshot TPulseEndpoints::Snapshot() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->Current;
}

bool TPulseEndpoints::Stalled() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->Stalled;
}

namespace {

// Starts one write with `start` (which gets the callback and its box) and waits for its
// answer, at most ReplyTimeoutMs. An unanswered write is cancelled, so its callback never
// runs, and marks the server stalled.
template <typename Start>
bool WriteAndWait(TState* state, Start start)
{
    if (state->Loop == nullptr)
        return false;
    {
        std::lock_guard lock(state->Mutex);
        if (state->Stalled || state->Failed || !state->Current.Connected)
            return false;
    }
    auto ack = std::make_shared<TAck>();
    auto* box = new std::shared_ptr<TAck>(ack);
    pa_threaded_mainloop_lock(state->Loop);
    pa_operation* op = nullptr;
    if (state->Context != nullptr && pa_context_get_state(state->Context) == PA_CONTEXT_READY)
        op = start(state->Context, box);
    pa_threaded_mainloop_unlock(state->Loop);
    if (op == nullptr) {
        delete box;
        return false;
    }
    bool answered = false;
    {
        std::unique_lock lock(ack->Mutex);
        answered = ack->Done.wait_for(lock, std::chrono::milliseconds(TPulseEndpoints::ReplyTimeoutMs),
                                      [&] { return ack->Answered; });
    }
    if (!answered) {
        pa_threaded_mainloop_lock(state->Loop);
        // Under the lock the callback either ran already (the box is gone) or never will.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(op);
            delete box;
        }
        pa_threaded_mainloop_unlock(state->Loop);
        std::lock_guard lock(ack->Mutex);
        answered = ack->Answered;
    }
    pa_threaded_mainloop_lock(state->Loop);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(state->Loop);
    if (!answered) {
        std::lock_guard lock(state->Mutex);
        state->Stalled = true;
        return false;
    }
    std::lock_guard lock(ack->Mutex);
    return ack->Success;
}

// The snapshot's entry `id` of `flow`; updated in place by `change` so that a read right
// after a confirmed write sees the new value before the server's event arrives.
template <typename Change>
void UpdateEntry(TState* state, EDataFlow flow, const std::string& id, Change change)
{
    std::lock_guard lock(state->Mutex);
    auto& list = flow == EDataFlow::eRender ? state->Current.Sinks : state->Current.Sources;
    for (auto& entry : list)
        if (entry.Id == id)
            change(entry);
}

} // namespace

bool TPulseEndpoints::SetVolume(EDataFlow flow, const std::string& id, double scalar)
{
    uint8_t channels = 0;
    {
        const auto snapshot = Snapshot();
        for (const auto& entry : flow == EDataFlow::eRender ? snapshot.Sinks : snapshot.Sources)
            if (entry.Id == id)
                channels = entry.Channels;
    }
    if (channels == 0 || id.empty())
        return false;
    const auto volume = static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0, 1.0) * VolumeNorm));
    pa_cvolume levels;
    pa_cvolume_set(&levels, channels, volume);
    const bool ok = WriteAndWait(m_state.get(), [&](pa_context* context, std::shared_ptr<TAck>* box) {
        return flow == EDataFlow::eRender
                   ? pa_context_set_sink_volume_by_name(context, id.c_str(), &levels, &OnAck, box)
                   : pa_context_set_source_volume_by_name(context, id.c_str(), &levels, &OnAck, box);
    });
    if (ok)
        UpdateEntry(m_state.get(), flow, id, [&](TEndpointInfo& entry) { entry.Volume = volume; });
    return ok;
}

bool TPulseEndpoints::SetMute(EDataFlow flow, const std::string& id, bool mute)
{
    if (id.empty())
        return false;
    const bool ok = WriteAndWait(m_state.get(), [&](pa_context* context, std::shared_ptr<TAck>* box) {
        return flow == EDataFlow::eRender
                   ? pa_context_set_sink_mute_by_name(context, id.c_str(), mute ? 1 : 0, &OnAck, box)
                   : pa_context_set_source_mute_by_name(context, id.c_str(), mute ? 1 : 0, &OnAck, box);
    });
    if (ok)
        UpdateEntry(m_state.get(), flow, id, [&](TEndpointInfo& entry) { entry.Muted = mute; });
    return ok;
}

bool TPulseEndpoints::SetAllMute(EDataFlow flow, bool mute)
{
    const auto snapshot = Snapshot();
    bool last = false;
    for (const auto& entry : flow == EDataFlow::eRender ? snapshot.Sinks : snapshot.Sources)
        last = SetMute(flow, entry.Id, mute);
    return last;
}

} // namespace qrv
