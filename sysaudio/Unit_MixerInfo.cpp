/*
 * Gives the player one view of the system's speaker, microphone and wave-output settings over one
 * of two back-ends chosen at construction: the sound server's endpoints (TPulseEndpoints) or the
 * ALSA mixer with the process-wide device monitor. Server change events are posted from libpulse's
 * thread to a hidden window and turned into OnVolumeChange on the owner thread. A one-second timer
 * re-reads the default devices and raises the arrival, removal and change events. The ALSA mixer
 * runs in both modes for the wave-output line; its descriptors are watched by Qt socket notifiers,
 * which route its callbacks into LegacyControlChange. Release tears all of this down once, from
 * the destructor or at session end.
 */
#include "Unit_MixerInfo.h"

#include "AudioDeviceMonitorUnit.h"
#include "MMDeviceApi.h"
#include "TQtMessageWindow.h"
#include "WaveDevices.h"
#include "_QRV_Utils.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>

namespace qrv {

namespace {

// The window the sound server's change events are posted to: the newest TMixerInfo's.
std::atomic<uint32_t> g_MixerInfoWindow{0};

// How long construction waits for the sound server's first answer, in ms.
constexpr int FirstAnswerWaitMs = 150;
// The poll of the default devices, in ms.
constexpr int CheckDevicesIntervalMs = 1000;

} // namespace

TMixerInfo::TMixerInfo(TMixerBackEnd backEnd)
{
    // The window's callback passes only the message number on; both extra parameters are ignored.
    FWindow = std::make_unique<TQtMessageWindow>([this](uint32_t msg, uint32_t, uint32_t) { WindowMessage(msg); });
    // The newest instance takes the global over; the libpulse callback reads it each time it
    // posts, so it never touches `this`.
    g_MixerInfoWindow = FWindow->Handle();
    FUseEndpoints = backEnd == TMixerBackEnd::Auto ? IsVistaOrLater() : backEnd == TMixerBackEnd::Endpoints;

    if (FUseEndpoints) {
        // The server's events come on libpulse's thread: they only post to the window.
        FEndpoints = std::make_unique<TPulseEndpoints>([](EDataFlow flow) {
            // Only the global handle is used here, so this thread never reaches the object, even
            // while it is being released.
            PostMessage(g_MixerInfoWindow.load(), flow == EDataFlow::eRender ? WM_SPEAKERVOLUME : WM_MICVOLUME, 0, 0);
        });
        // The result is not checked: when the first snapshot comes late, the lists start empty and
        // the one-second poll fills them in later.
        FEndpoints->Connect(FirstAnswerWaitMs);
    }

    // The ALSA mixer; beside a sound server only the cards, as the server's own volume is
    // the endpoint's.
    FMixer = std::make_unique<TwAudioMixer>(FUseEndpoints);
    // Forwarded through a lambda so the owner can set or clear OnLineChange at any time after
    // construction.
    FMixer->OnLineChange = [this](TwAudioMixer& mixer, TwAudioMixerLine& line) {
        if (OnLineChange)
            OnLineChange(mixer, line);
    };
    FMixer->OnControlChange = [this](TwAudioMixer& mixer, TwAudioMixerLine& line, TMixerControlType kind) {
        LegacyControlChange(mixer, line, kind);
    };

    // Playback is listed only when listing the recording devices did not throw; otherwise
    // PlaybackCount stays 0 and the speaker calls do nothing.
    if (RefreshRecordDevices())
        RefreshPlaybackDevices();

    if (FUseEndpoints) {
        FTimer = std::make_unique<QTimer>();
        FTimer->setInterval(CheckDevicesIntervalMs);
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] { CheckDefaultDevices(); });
        FTimer->start();
    } else if ((FMonitor = AudioDeviceMonitor()) != nullptr) {
        FMonitor->OnPlaybackDeviceChange = [this](void* sender, int count, const std::string& name, int id) {
            RefreshPlaybackDevices();
            // A playback change is passed on only while at least one playback device remains after
            // the refresh; a recording change is passed on in every case.
            if (PlaybackCount() > 0 && OnPlaybackDeviceChange)
                OnPlaybackDeviceChange(sender, count, name, id);
        };
        FMonitor->OnRecordDeviceChange = [this](void* sender, int count, const std::string& name, int id) {
            RefreshRecordDevices();
            if (OnRecordDeviceChange)
                OnRecordDeviceChange(sender, count, name, id);
        };
        FMonitor->SetActive(true);
    }
    // Starts watching the descriptors of the mixer opened above, so that its control changes reach
    // LegacyControlChange.
    WatchMixer();
}

TMixerInfo::~TMixerInfo() { Release(); }

void TMixerInfo::WMQueryEndSession() { Release(); }

void TMixerInfo::Release()
{
    // The destructor and WMQueryEndSession both come here; the flag makes the second call do
    // nothing.
    if (FReleased)
        return;
    FReleased = true;
    try {
        // The global is cleared only when it still names this window, so a newer instance keeps
        // its own handle.
        if (FWindow && g_MixerInfoWindow == FWindow->Handle())
            g_MixerInfoWindow = 0;
        FWindow.reset();
    } catch (...) {
    }
    try {
        FPlaybackNames.clear();
        FRecordNames.clear();
    } catch (...) {
    }
    try {
        // The notifiers go before the mixer so none can call HandleEvents on a destroyed mixer.
        FMixerWatch.clear();
        if (FMixer) {
            FMixer->OnLineChange = nullptr;
            FMixer->OnControlChange = nullptr;
        }
        FMixer.reset();
    } catch (...) {
    }
    if (FUseEndpoints) {
        try {
            // The timer stops before the endpoints are destroyed, so no poll runs against them
            // afterwards.
            if (FTimer)
                FTimer->stop();
            FTimer.reset();
        } catch (...) {
        }
        try {
            FEndpoints.reset();
        } catch (...) {
        }
    } else if (FMonitor != nullptr) {
        try {
            FMonitor->SetActive(false);
            FMonitor->OnPlaybackDeviceChange = nullptr;
            FMonitor->OnRecordDeviceChange = nullptr;
        } catch (...) {
        }
        // The monitor is process-wide and not owned here: it is only deactivated and let go.
        FMonitor = nullptr;
    }
}

uint32_t TMixerInfo::WindowHandle() const { return FWindow ? FWindow->Handle() : 0; }

bool TMixerInfo::ServerAvailable() const
{
    if (!FEndpoints)
        return false;
    // Both parts come from the snapshot and the stall flag, so the call never waits for the
    // server.
    return FEndpoints->Snapshot().Connected && !FEndpoints->Stalled();
}

void TMixerInfo::Report(const std::string& text)
{
    if (FShowErrors && ShowError)
        ShowError(text);
}

bool TMixerInfo::RefreshRecordDevices() { return RefreshDevices(true); }
bool TMixerInfo::RefreshPlaybackDevices() { return RefreshDevices(false); }

// Rebuilds the name list and the default device's name and key for one direction. It returns false
// only when listing throws; an empty list still returns true and sends the "not found" report.
bool TMixerInfo::RefreshDevices(bool capture)
{
    auto& names = capture ? FRecordNames : FPlaybackNames;
    auto& name = capture ? FRecordName : FPlaybackName;
    auto& key = capture ? FRecordKey : FPlaybackKey;
    const char* prefix = capture ? "WaveIn Device #" : "WaveOut Device #";
    try {
        names.clear();
        // The key is cleared first; only the endpoint branch sets it again, so in legacy mode it
        // stays empty.
        key.clear();
        if (FUseEndpoints) {
            // The server's devices, its default first.
            const TEndpointSnapshot snapshot = FEndpoints ? FEndpoints->Snapshot() : TEndpointSnapshot();
            for (const auto& device : capture ? snapshot.Sources : snapshot.Sinks)
                names.push_back(Trim(device.Name));
            // A snapshot with any devices has a default, because DefaultDevice returns the front
            // of the list.
            if (const TEndpointInfo* first = snapshot.DefaultDevice(capture ? EDataFlow::eCapture : EDataFlow::eRender)) {
                name = Trim(first->Name);
                key = first->Id;
            }
        } else {
            const auto devices = ListWaveDevices(capture);
            for (size_t i = 0; i < devices.size(); ++i)
                names.push_back(devices[i].Readable ? Trim(devices[i].ProductName) : prefix + std::to_string(i));
            if (!devices.empty())
                name = devices[0].Readable ? Trim(devices[0].ProductName) : std::string();
        }
        if (names.empty()) {
            name.clear();
            Report(capture ? NotFoundWaveIn : NotFoundWaveOut);
        }
        return true;
    } catch (...) {
        name.clear();
        Report(CannotGetDeviceInfo);
        return false;
    }
}

void TMixerInfo::WindowMessage(uint32_t msg)
{
    try {
        // The handler takes kind and value by reference, so they are locals; any change the
        // handler makes to them is dropped.
        if (msg == WM_SPEAKERVOLUME) {
            int kind = VolumeKindSpeaker;
            // These messages are posted only by the endpoint callback; in legacy mode the value
            // stays 0.
            int value = FUseEndpoints ? GetSpeakerVolume() : 0;
            if (OnVolumeChange)
                OnVolumeChange(*this, kind, value);
        } else if (msg == WM_MICVOLUME) {
            int kind = VolumeKindMicrophone;
            int value = GetMicVolume();
            if (OnVolumeChange)
                OnVolumeChange(*this, kind, value);
        }
    } catch (...) {
    }
}

// ---- volume and mute ----------------------------------------------------------------------

int TMixerInfo::GetSpeakerVolume()
{
    try {
        if (FUseEndpoints) {
            // The name list, not the snapshot, decides whether a device exists, so the volume
            // reads 0 until the lists have been refreshed.
            if (PlaybackCount() == 0 || !FEndpoints)
                return 0;
            const auto snapshot = FEndpoints->Snapshot();
            const TEndpointInfo* sink = snapshot.DefaultDevice(EDataFlow::eRender);
            // For example a sink volume of 0x8000 gives the scalar 0.5 and so 50; an amplified
            // 0x18000 reads as 1.0, which is 100.
            return sink != nullptr ? ScalarToPercent(VolumeScalar(sink->Volume)) : 0;
        }
        // Legacy: the speakers destination gives the level when it has no select control and has a
        // volume or mute; otherwise the first speaker source on the mixer does.
        TwAudioMixerLine* destination = SpeakersDestination();
        if (destination == nullptr)
            return 0;
        const TMixerControls controls = destination->Controls();
        if (!HasControl(controls, mcSelect) && (HasControl(controls, mcVolume) || HasControl(controls, mcMute)))
            // A line with a mute but no volume has no level to show: 0, not -1.
            return std::max(destination->GetLineVolume(), 0);
        TwAudioMixerLine* source = FirstSource({ComponentDstSpeakers});
        return source != nullptr ? std::max(source->GetLineVolume(), 0) : 0;
    } catch (...) {
        return 0;
    }
}

void TMixerInfo::SetSpeakerVolume(int volume)
{
    if (volume < 0 || volume > 100)
        return;
    try {
        if (FUseEndpoints) {
            const auto snapshot = FEndpoints ? FEndpoints->Snapshot() : TEndpointSnapshot();
            const TEndpointInfo* sink = snapshot.DefaultDevice(EDataFlow::eRender);
            if (PlaybackCount() > 0 && sink != nullptr)
                FEndpoints->SetVolume(EDataFlow::eRender, sink->Id, static_cast<float>(volume) / 100.0f);
            return;
        }
        TwAudioMixerLine* destination = SpeakersDestination();
        if (destination == nullptr)
            return;
        const TMixerControls controls = destination->Controls();
        // Legacy writes to both the qualifying destination and the first speaker source, whereas
        // the read takes only one of them.
        if (!HasControl(controls, mcSelect) && (HasControl(controls, mcVolume) || HasControl(controls, mcMute)))
            destination->SetLineVolume(volume);
        if (TwAudioMixerLine* source = FirstSource({ComponentDstSpeakers}))
            source->SetLineVolume(volume);
    } catch (...) {
    }
}

void TMixerInfo::SetSpeakerMute(bool mute)
{
    try {
        if (FUseEndpoints) {
            if (PlaybackCount() > 0 && FEndpoints)
                FEndpoints->SetAllMute(EDataFlow::eRender, mute);
            return;
        }
        TwAudioMixerLine* target = SpeakersDestination();
        if (target == nullptr)
            return;
        const TMixerControls controls = target->Controls();
        // The same test the volume read uses: a destination that has a select control, or neither
        // volume nor mute, hands the mute on to the first speaker source.
        if (HasControl(controls, mcSelect) || !(HasControl(controls, mcVolume) || HasControl(controls, mcMute)))
            target = FirstSource({ComponentDstSpeakers});
        if (target != nullptr)
            target->SetLineMute(mute);
    } catch (...) {
    }
}

int TMixerInfo::GetMicVolume()
{
    try {
        // There is no legacy path: without endpoints FEndpoints is null and the result is 0.
        if (RecordCount() == 0 || !FEndpoints)
            return 0;
        const auto snapshot = FEndpoints->Snapshot();
        const TEndpointInfo* source = snapshot.DefaultDevice(EDataFlow::eCapture);
        return source != nullptr ? ScalarToPercent(VolumeScalar(source->Volume)) : 0;
    } catch (...) {
        return 0;
    }
}

bool TMixerInfo::SetWaveLine(const std::function<void(TwAudioMixerLine&)>& set)
{
    try {
        // Called for its side effect: it selects the output mixer and its speakers destination,
        // whose source lines are searched next.
        if (SpeakersDestination() == nullptr)
            return false;
        TwAudioMixerLine* line = FirstSource({ComponentDstSpeakers, ComponentSrcWaveOut});
        if (line == nullptr)
            return false;
        set(*line);
        // The line records the result of the setter, so a control that is missing or refused gives
        // false.
        return line->LastError() == 0;
    } catch (...) {
        return false;
    }
}

bool TMixerInfo::SetWaveVolume(int volume)
{
    return SetWaveLine([volume](TwAudioMixerLine& line) { line.SetLineVolume(volume); });
}

bool TMixerInfo::SetWaveMute(bool mute)
{
    return SetWaveLine([mute](TwAudioMixerLine& line) { line.SetLineMute(mute); });
}

// ---- the legacy mixer ---------------------------------------------------------------------

int TMixerInfo::FindOutputMixer()
{
    // Returns the id of the first mixer whose product name matches the current playback name once
    // both are trimmed, or -1. When no mixer matches, the mixer stays on the last id it tried.
    if (PlaybackCount() == 0 || !FMixer)
        return -1;
    const std::string wanted = Trim(FPlaybackName);
    const int count = FMixer->MixerCount();
    int found = -1;
    for (int id = 0; id < count && found < 0; ++id) {
        FMixer->SetMixerID(id);
        // SetMixerID ignores ids out of range, so the id is read back before the name is trusted.
        if (FMixer->MixerID() == id && Trim(FMixer->MixerName()) == wanted)
            found = id;
    }
    // Changing the mixer reopens its handle and may change its descriptors, so the watch is
    // brought up to date.
    WatchMixer();
    return found;
}

TwAudioMixerLine* TMixerInfo::SpeakersDestination()
{
    if (FindOutputMixer() < 0)
        return nullptr;
    for (int destination = 0; destination < FMixer->DestinationCount(); ++destination) {
        // Each change of destination rebuilds the mixer's source lines, so source pointers taken
        // earlier are no longer valid.
        FMixer->SetDestinationID(destination);
        TwAudioMixerLine* line = FMixer->Destination();
        if (line != nullptr && line->ComponentKind() == ComponentDstSpeakers)
            return line;
    }
    return nullptr;
}

TwAudioMixerLine* TMixerInfo::FirstSource(std::initializer_list<int> components)
{
    // Sources are scanned in mixer order, and the first line whose kind is any of the listed kinds
    // wins; the order of the list does not set a priority. FMixer must be open, which
    // SpeakersDestination makes sure of.
    for (int i = 0; i < FMixer->SourceCount(); ++i) {
        TwAudioMixerLine* line = FMixer->Source(i);
        for (int component : components)
            if (line != nullptr && line->ComponentKind() == component)
                return line;
    }
    return nullptr;
}

// Watches the open mixer's descriptors in the event loop, anew when they changed.
void TMixerInfo::WatchMixer()
{
    const std::vector<int> fds = FMixer ? FMixer->PollDescriptors() : std::vector<int>();
    // FindOutputMixer calls this on every speaker call; when the descriptors are unchanged the
    // notifiers are kept rather than made anew.
    if (fds == FMixerFds)
        return;
    FMixerWatch.clear();
    FMixerFds = fds;
    for (int fd : fds) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            if (FMixer)
                FMixer->HandleEvents();
        });
        FMixerWatch.push_back(std::move(notifier));
    }
}

void TMixerInfo::LegacyControlChange(TwAudioMixer& mixer, TwAudioMixerLine& line, TMixerControlType kind)
{
    // Every control change is passed on; only volume changes also raise OnVolumeChange.
    if (OnControlChange)
        OnControlChange(mixer, line, kind);
    if (kind != mcVolume)
        return;
    if (line.TargetKind() == TargetWaveOut && PlaybackCount() > 0) {
        // On the playback side a wave-out source reports as WaveOut, while the destination or any
        // other playback line reports as Speaker.
        int volumeKind = line.ComponentKind() == ComponentSrcWaveOut ? VolumeKindWaveOut : VolumeKindSpeaker;
        int value = line.GetLineVolume();
        if (OnVolumeChange)
            OnVolumeChange(*this, volumeKind, value);
    } else if (line.TargetKind() == TargetWaveIn && line.ComponentKind() == ComponentDstVoiceIn && RecordCount() > 0) {
        int volumeKind = VolumeKindMicrophone;
        int value = line.GetLineVolume();
        if (OnVolumeChange)
            OnVolumeChange(*this, volumeKind, value);
    }
}

// ---- the poll -----------------------------------------------------------------------------

void TMixerInfo::CheckDefaultDevices()
{
    if (!FUseEndpoints || FReleased)
        return;
    try {
        // A server that went away is called again; one that stalled is asked for news.
        if (FEndpoints)
            FEndpoints->Revive();
        const std::string oldRecord = FRecordName;
        const std::string oldRecordKey = FRecordKey;
        const std::string oldPlayback = FPlaybackName;
        const std::string oldPlaybackKey = FPlaybackKey;
        // Both name and key are compared: two devices with the same description but different
        // server names still count as a change.
        if (FWatchRecord && RefreshRecordDevices() && (FRecordName != oldRecord || FRecordKey != oldRecordKey)) {
            // No devices or no key means the default source is gone: removal, with the old name.
            if (RecordCount() == 0 || FRecordKey.empty()) {
                if (OnRecordDeviceRemoval)
                    OnRecordDeviceRemoval(*this, oldRecord);
            } else if (oldRecordKey.empty()) {
                if (OnRecordDeviceArrival)
                    OnRecordDeviceArrival(*this, 0, FRecordName);
            } else if (OnRecordDeviceChange) {
                OnRecordDeviceChange(nullptr, RecordCount(), FRecordName, 0);
            }
        }
        if (FWatchPlayback && RefreshPlaybackDevices() &&
            (FPlaybackName != oldPlayback || FPlaybackKey != oldPlaybackKey)) {
            // Playback has only a change event: when the default sink disappears, nothing is
            // raised.
            if (PlaybackCount() > 0 && !FPlaybackKey.empty() && OnPlaybackDeviceChange)
                OnPlaybackDeviceChange(nullptr, PlaybackCount(), FPlaybackName, 0);
        }
    } catch (...) {
    }
}

} // namespace qrv
