/*
 * Keeps a playback list and a recording list of sound devices and reports when the first entry of
 * either changes. Each list's Refresh names the devices of its direction and matches each name to
 * a wave device number; Rebuild keeps only the matched names, in order, and compares the new first
 * entry with the old one. The hidden message window receives the device-change message and calls
 * DeviceChanged, which refreshes both lists and calls the subscribers. An inotify watch posts that
 * message when device nodes come or go. Activate builds the window and the watch and takes the
 * initial lists; Deactivate tears both down.
 */
#include "AudioDeviceMonitorUnit.h"

#include "TQtMessageWindow.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace qrv {

int MatchWaveDevice(const std::string& friendlyName, const std::vector<TWaveDevice>& devices)
{
    // An exception thrown while comparing gives -1, the same as no match.
    try {
        for (size_t id = 0; id < devices.size(); ++id) {
            const TWaveDevice& device = devices[id];
            if (!device.Readable)
                continue;
            // Only the shorter length is compared, so "USB Audio" matches a product name "USB
            // Audio Device"; the first readable device in order wins.
            const size_t n = std::min(friendlyName.size(), device.ProductName.size());
            bool equal = true;
            for (size_t i = 0; i < n && equal; ++i)
                equal = std::tolower(static_cast<unsigned char>(friendlyName[i])) ==
                        std::tolower(static_cast<unsigned char>(device.ProductName[i]));
            if (equal)
                return static_cast<int>(id);
        }
    } catch (...) {
    }
    return -1;
}

const TDeviceInfo* TAudioDeviceBase::Item(int index) const
{
    // Indexes out of range, negative ones included, give null instead of reading past the vector.
    if (index < 0 || index >= Count())
        return nullptr;
    return &FItems[static_cast<size_t>(index)];
}

void TAudioDeviceBase::Rebuild(const std::vector<std::string>& friendlyNames, const std::vector<TWaveDevice>& devices)
{
    FChanged = false;
    // An empty list is remembered as a number no device has, so that the first device to
    // arrive counts as a change.
    const int oldId = FItems.empty() ? INT_MAX : FItems.front().DeviceId;
    const std::string oldName = FItems.empty() ? std::string() : FItems.front().Name;
    FItems.clear();
    for (const auto& name : friendlyNames) {
        const int id = MatchWaveDevice(name, devices);
        // Names without a matching wave device are dropped, so Count can be smaller than the
        // enumerator's list.
        if (id >= 0)
            FItems.push_back({id, name});
    }
    // Example: a first entry of {2, "USB"} before and {0, "HDA"} after counts as a change; the
    // same id and name after later entries moved counts as none.
    if (!FItems.empty())
        FChanged = FItems.front().DeviceId != oldId || FItems.front().Name != oldName;
}

namespace {

// The device enumerator: every control device of the direction, by its long name.
std::vector<std::string> FriendlyNames(bool capture)
{
    std::vector<std::string> names;
    for (const auto& device : ListWaveDevices(capture))
        names.push_back(device.Readable ? device.LongName : std::string());
    return names;
}

} // namespace

void TPlaybackDeviceList::Refresh() { Rebuild(FriendlyNames(false), ListWaveDevices(false)); }
void TRecordDeviceList::Refresh() { Rebuild(FriendlyNames(true), ListWaveDevices(true)); }

// The inotify watch that turns device nodes coming and going into "winmm_devicechange".
struct TAudioDeviceMonitor::TWatch {
    int Fd = -1;
    int Watch = -1;
    bool WatchingDev = false; // /dev, until /dev/snd exists
    std::unique_ptr<QSocketNotifier> Notifier;

    ~TWatch()
    {
        // The notifier is destroyed before the descriptor is closed, so it never watches a closed
        // descriptor.
        Notifier.reset();
        if (Fd >= 0)
            ::close(Fd);
    }
    void Arm()
    {
        // The old watch is dropped first, so at most one watch is live on the descriptor.
        if (Watch >= 0)
            inotify_rm_watch(Fd, Watch);
        Watch = inotify_add_watch(Fd, "/dev/snd", IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_ATTRIB);
        // When /dev/snd cannot be watched, /dev is watched instead so that the creation of snd is
        // noticed.
        WatchingDev = Watch < 0;
        if (WatchingDev)
            Watch = inotify_add_watch(Fd, "/dev", IN_CREATE | IN_DELETE);
    }
};

TAudioDeviceMonitor::TAudioDeviceMonitor() = default;

TAudioDeviceMonitor::~TAudioDeviceMonitor()
{
    try {
        SetActive(false);
    } catch (...) {
    }
}

uint32_t TAudioDeviceMonitor::WindowHandle() const { return FWindow ? FWindow->Handle() : 0; }

void TAudioDeviceMonitor::SetActive(bool active)
{
    // Setting the current state again does nothing, so a second activation builds no second window
    // or watch.
    if (active == FActive)
        return;
    // Failures in Activate, such as the window not being made, end here without reaching the
    // caller.
    try {
        if (active)
            Activate();
        else
            Deactivate();
    } catch (...) {
    }
    FActive = active;
}

void TAudioDeviceMonitor::Activate()
{
    // Only the device-change message refreshes the lists; other messages to the window are
    // ignored.
    FWindow = std::make_unique<TQtMessageWindow>([this](uint32_t msg, uint32_t, uint32_t) {
        if (msg == DeviceChangeMessage)
            DeviceChanged();
    });
    if (!FWindow->IsValid())
        throw std::runtime_error("AllocateHWnd Fail");
    FWatch = std::make_unique<TWatch>();
    FWatch->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without an inotify descriptor there is no watch, and changes arrive only through messages
    // posted by others.
    if (FWatch->Fd >= 0) {
        FWatch->Arm();
        FWatch->Notifier = std::make_unique<QSocketNotifier>(FWatch->Fd, QSocketNotifier::Read);
        QObject::connect(FWatch->Notifier.get(), &QSocketNotifier::activated, [this] {
            alignas(inotify_event) char buffer[4096];
            bool relevant = false;
            ssize_t got = 0;
            // The descriptor is non-blocking, so reading stops once it is drained. One read can
            // hold several events, each followed by event->len bytes of name.
            while ((got = ::read(FWatch->Fd, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    const std::string name = event->len > 0 ? event->name : "";
                    // While watching /dev/snd every event counts. While watching /dev, only an
                    // entry named snd or the loss of the watch counts.
                    relevant = relevant || !FWatch->WatchingDev || name == "snd" ||
                               (event->mask & (IN_DELETE_SELF | IN_IGNORED)) != 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (!relevant)
                return;
            FWatch->Arm(); // /dev/snd may have come or gone
            if (FWindow)
                PostMessage(FWindow->Handle(), DeviceChangeMessage, 0, 0);
        });
    }
    // Taking the lists now means the first later message compares against the devices present at
    // activation.
    FPlayback.Refresh();
    FRecord.Refresh();
}

void TAudioDeviceMonitor::Deactivate()
{
    // The watch goes first, so its notifier stops before the window it posts to is destroyed.
    FWatch.reset();
    FWindow.reset();
}

void TAudioDeviceMonitor::DeviceChanged()
{
    try {
        FPlayback.Refresh();
        FRecord.Refresh();
        // Each subscriber hears only about its own list, and only when that list's first entry
        // changed.
        if (FPlayback.Changed() && OnPlaybackDeviceChange)
            OnPlaybackDeviceChange(this, FPlayback.Count(), FPlayback.FirstName(), FPlayback.FirstDeviceId());
        if (FRecord.Changed() && OnRecordDeviceChange)
            OnRecordDeviceChange(this, FRecord.Count(), FRecord.FirstName(), FRecord.FirstDeviceId());
    } catch (...) {
    }
}

TAudioDeviceMonitor* AudioDeviceMonitor()
{
    // The monitor is built once, on the first call; if construction fails, every later call also
    // gets null.
    static std::unique_ptr<TAudioDeviceMonitor> monitor = []() -> std::unique_ptr<TAudioDeviceMonitor> {
        try {
            return std::make_unique<TAudioDeviceMonitor>();
        } catch (...) {
            return nullptr;
        }
    }();
    return monitor.get();
}

} // namespace qrv
