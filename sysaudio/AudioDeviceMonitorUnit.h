#pragma once

// TAudioDeviceMonitor: notices that sound devices came or went and tells its subscriber when
// the first playback or the first recording device changed.
//
// Its two lists come from the device enumerator (the ALSA control devices' long names, see
// WaveDevices.h), each name matched to a wave device number by the product-name rule below.
// Changes arrive as the "winmm_devicechange" message on the monitor's hidden window: an
// inotify watch on /dev/snd (or on /dev until /dev/snd exists) posts it when a device node
// comes or goes, and anyone else (the sound server's events) may post it too.
//
// Threads: the thread that activates the monitor, which must run a Qt event loop.

#include "WaveDevices.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrv {

class TQtMessageWindow;

struct TDeviceInfo {
    int DeviceId = -1;
    std::string Name;
};

// The device number a friendly name belongs to: the first device whose capabilities can be
// read and whose product name agrees with the friendly name over the shorter one's length,
// ignoring ASCII case; -1 when none does.
int MatchWaveDevice(const std::string& friendlyName, const std::vector<TWaveDevice>& devices);

class TAudioDeviceBase {
public:
    virtual ~TAudioDeviceBase() = default;
    virtual void Refresh() {}

    int Count() const { return static_cast<int>(FItems.size()); }
    const TDeviceInfo* Item(int index) const;
    int FirstDeviceId() const { return FItems.empty() ? -1 : FItems.front().DeviceId; }
    std::string FirstName() const { return FItems.empty() ? std::string() : FItems.front().Name; }
    bool Changed() const { return FChanged; }

protected:
    // The refresh of both lists: `friendlyNames` in enumeration order, matched to `devices`.
    void Rebuild(const std::vector<std::string>& friendlyNames, const std::vector<TWaveDevice>& devices);

    std::vector<TDeviceInfo> FItems;
    bool FChanged = false;
};

class TPlaybackDeviceList : public TAudioDeviceBase {
public:
    void Refresh() override;
};

class TRecordDeviceList : public TAudioDeviceBase {
public:
    void Refresh() override;
};

using TDeviceChangeEvent =
    std::function<void(void* sender, int deviceCount, const std::string& deviceName, int deviceId)>;

class TAudioDeviceMonitor {
public:
    TAudioDeviceMonitor();
    ~TAudioDeviceMonitor();
    TAudioDeviceMonitor(const TAudioDeviceMonitor&) = delete;
    TAudioDeviceMonitor& operator=(const TAudioDeviceMonitor&) = delete;

    bool Active() const { return FActive; }
    void SetActive(bool active);

    TPlaybackDeviceList& Playback() { return FPlayback; }
    TRecordDeviceList& Record() { return FRecord; }
    // The hidden window's handle while active (0 otherwise); "winmm_devicechange" posted to
    // it refreshes the lists.
    uint32_t WindowHandle() const;
    static constexpr uint32_t DeviceChangeMessage = 0xC0DE; // the registered message's number

    TDeviceChangeEvent OnRecordDeviceChange;
    TDeviceChangeEvent OnPlaybackDeviceChange;

    // The handler of "winmm_devicechange".
    void DeviceChanged();

private:
    void Activate();
    void Deactivate();

    TPlaybackDeviceList FPlayback;
    TRecordDeviceList FRecord;
    std::unique_ptr<TQtMessageWindow> FWindow;
    struct TWatch;
    std::unique_ptr<TWatch> FWatch;
    bool FActive = false;
};

// The process-wide monitor: made on first use; none when it could not be made.
TAudioDeviceMonitor* AudioDeviceMonitor();

} // namespace qrv
