#pragma once

// TMixerInfo: the one object through which the player and the mixer touch the system's
// sound settings: the output (speaker) volume and mute, the wave-output line, the names of
// the playback and recording devices, and events when a volume or the default device
// changes.
//
// Two back-ends, chosen once at construction. With a sound server (IsVistaOrLater: a
// PulseAudio-compatible server answers) the speaker and microphone are the server's default
// sink and source (MMDeviceApi.h); its change events arrive on libpulse's thread and are
// posted as WM_SPEAKERVOLUME / WM_MICVOLUME to this object's hidden window, and a
// once-a-second poll (CheckDefaultDevices) notices a new default device. Without one, volume
// and mute go through the ALSA mixer of the card named like playback device 0 (WaveMixer.h)
// and device changes come from the process-wide device monitor (AudioDeviceMonitorUnit.h).
// The wave-output line (SetWaveVolume, SetWaveMute) goes through the ALSA mixer on both.
//
// Threads: everything on the thread that creates the object, which runs a Qt event loop;
// no call blocks that thread on the sound server for longer than about 150 ms. With no
// sound device at all the object does nothing and reports 0.

#include "WaveMixer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QSocketNotifier;

namespace qrv {

class TQtMessageWindow;
class TPulseEndpoints;
class TAudioDeviceMonitor;

// Posted to the hidden window when the default sink's or source's volume or mute changed.
inline constexpr uint32_t WM_SPEAKERVOLUME = 10024; // WM_USER + 9000
inline constexpr uint32_t WM_MICVOLUME = 10025;     // WM_USER + 9001

// The unit's version; the programs require at least MixerInfoRequiredVersion at start.
inline constexpr const char* MixerInfoVersion = "1.2.0.8";
inline constexpr const char* MixerInfoRequiredVersion = "1.2.0.8";

// The texts of the device-listing reports (shown only when FShowErrors is set).
inline constexpr const char* NotFoundWaveIn = "Not found WaveIn device.";
inline constexpr const char* NotFoundWaveOut = "Not found WaveOut device.";
inline constexpr const char* CannotGetDeviceInfo = "Can not get infomation from installed Audio devices.";

enum class TMixerBackEnd { Auto, Endpoints, Legacy };

// Volume kinds of OnVolumeChange.
inline constexpr int VolumeKindSpeaker = 0, VolumeKindMicrophone = 1, VolumeKindWaveOut = 2;

class TMixerInfo {
public:
    // `sender` of the device events: the device monitor, or null when the poll raised it.
    using TDeviceEvent = std::function<void(void* sender, int deviceCount, const std::string& deviceName, int deviceId)>;

    // Auto chooses with IsVistaOrLater; the others force a back-end (tests).
    explicit TMixerInfo(TMixerBackEnd backEnd = TMixerBackEnd::Auto);
    ~TMixerInfo();
    TMixerInfo(const TMixerInfo&) = delete;
    TMixerInfo& operator=(const TMixerInfo&) = delete;

    // 0..100; 0 with no playback device.
    int GetSpeakerVolume();
    // Ignored outside 0..100.
    void SetSpeakerVolume(int volume);
    void SetSpeakerMute(bool mute);
    // 0..100 of the default recording device (endpoints only); 0 when there is none.
    int GetMicVolume();
    // The wave-output line of the output card. True when a line was set; false when there
    // is no such card or line, and nothing happened.
    bool SetWaveVolume(int volume);
    bool SetWaveMute(bool mute);

    // The once-a-second poll of the default devices (endpoints); public for tests.
    void CheckDefaultDevices();
    // The session ends: releases everything as the destructor does.
    void WMQueryEndSession();

    bool UsesEndpoints() const { return FUseEndpoints; }
    const std::string& PlaybackName() const { return FPlaybackName; }
    const std::string& RecordName() const { return FRecordName; }
    const std::vector<std::string>& PlaybackNames() const { return FPlaybackNames; }
    const std::vector<std::string>& RecordNames() const { return FRecordNames; }
    uint32_t WindowHandle() const;
    // True while the sound server answers (endpoints), false when it is gone or stalled.
    bool ServerAvailable() const;

    bool FShowErrors = false;
    // Shows a device-listing report when FShowErrors is set; the owner gives its error box.
    std::function<void(const std::string& text)> ShowError;

    std::function<void(TMixerInfo& sender, int& kind, int& value)> OnVolumeChange;
    TDeviceEvent OnPlaybackDeviceChange;
    TDeviceEvent OnRecordDeviceChange;
    std::function<void(TMixerInfo& sender, int count, const std::string& deviceName)> OnRecordDeviceArrival;
    std::function<void(TMixerInfo& sender, const std::string& deviceName)> OnRecordDeviceRemoval;
    std::function<void(TwAudioMixer& sender, TwAudioMixerLine& line, TMixerControlType kind)> OnControlChange;
    std::function<void(TwAudioMixer& sender, TwAudioMixerLine& line)> OnLineChange;

private:
    void WindowMessage(uint32_t msg);
    // Sets the wave-out line of the speakers with `set`; false when there is none or it failed.
    bool SetWaveLine(const std::function<void(TwAudioMixerLine&)>& set);
    bool RefreshRecordDevices();
    bool RefreshPlaybackDevices();
    bool RefreshDevices(bool capture);
    int PlaybackCount() const { return static_cast<int>(FPlaybackNames.size()); }
    int RecordCount() const { return static_cast<int>(FRecordNames.size()); }
    void Report(const std::string& text);
    // The legacy output mixer's speakers destination, or null.
    TwAudioMixerLine* SpeakersDestination();
    int FindOutputMixer();
    TwAudioMixerLine* FirstSource(std::initializer_list<int> components);
    void WatchMixer();
    void LegacyControlChange(TwAudioMixer& mixer, TwAudioMixerLine& line, TMixerControlType kind);
    void Release();

    std::unique_ptr<TQtMessageWindow> FWindow;
    std::unique_ptr<TwAudioMixer> FMixer;
    std::vector<std::unique_ptr<QSocketNotifier>> FMixerWatch;
    std::vector<int> FMixerFds;
    std::unique_ptr<QTimer> FTimer;
    std::unique_ptr<TPulseEndpoints> FEndpoints;
    TAudioDeviceMonitor* FMonitor = nullptr; // the process-wide one, taken over while legacy
    std::string FRecordName;
    std::string FPlaybackName;
    std::string FRecordKey;   // the server's name of the default source (endpoints)
    std::string FPlaybackKey; // and of the default sink
    std::vector<std::string> FPlaybackNames;
    std::vector<std::string> FRecordNames;
    bool FUseEndpoints = false;
    bool FWatchPlayback = true;
    bool FWatchRecord = true;
    bool FReleased = false;
};

} // namespace qrv
