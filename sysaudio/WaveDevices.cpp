#include "WaveDevices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace qrv {

namespace {

void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// True when the control device has a PCM device of the direction.
bool HasPcm(snd_ctl_t* control, bool capture)
{
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_alloca(&info);
    int device = -1;
    while (snd_ctl_pcm_next_device(control, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(info, 0);
        snd_pcm_info_set_stream(info, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
        if (snd_ctl_pcm_info(control, info) == 0)
            return true;
    }
    return false;
}

struct TControlDevice {
    TWaveDevice Device;
    int Card = -1;        // the card behind it, -1 for a plugin
    bool Playback = false;
    bool Capture = false;
};

bool ReadControl(const std::string& name, TControlDevice& out)
{
    snd_ctl_t* control = nullptr;
    out.Device.ControlName = name;
    if (snd_ctl_open(&control, name.c_str(), SND_CTL_NONBLOCK) < 0)
        return false;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(control, info) == 0) {
        out.Device.Readable = true;
        std::string product = snd_ctl_card_info_get_name(info);
        if (product.size() > MaxProductNameLength)
            product.resize(MaxProductNameLength);
        out.Device.ProductName = product;
        out.Device.LongName = snd_ctl_card_info_get_longname(info);
        out.Card = snd_ctl_card_info_get_card(info);
    }
    if (name == "default") {
        // A plugin such as the sound server's has no PCM devices to ask: it does both.
        out.Playback = out.Capture = true;
    } else {
        out.Playback = HasPcm(control, false);
        out.Capture = HasPcm(control, true);
    }
    snd_ctl_close(control);
    return true;
}

std::vector<TControlDevice> ListControls()
{
    SilenceAlsaErrors();
    std::vector<TControlDevice> controls;
    TControlDevice fallback;
    const bool hasDefault = ReadControl("default", fallback) && fallback.Device.Readable;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        TControlDevice device;
        if (!ReadControl("hw:" + std::to_string(card), device)) {
            // A card whose control cannot be opened is still a device; its name is unknown.
            device.Device.Readable = false;
            device.Playback = device.Capture = true;
        }
        device.Card = card;
        controls.push_back(device);
    }
    // The default device counts on its own only when it is not one of the cards (a plugin
    // reports a card number of its own choosing, so the long name tells).
    const bool isCard = std::any_of(controls.begin(), controls.end(), [&](const TControlDevice& c) {
        return c.Device.Readable && c.Device.LongName == fallback.Device.LongName;
    });
    if (hasDefault && !isCard)
        controls.insert(controls.begin(), fallback);
    return controls;
}

} // namespace

void SilenceAlsaErrors()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietErrorHandler); });
}

std::vector<TWaveDevice> ListWaveDevices(bool capture)
{
    std::vector<TWaveDevice> devices;
    for (auto& control : ListControls())
        if (capture ? control.Capture : control.Playback)
            devices.push_back(std::move(control.Device));
    return devices;
}

std::vector<TWaveDevice> ListMixerDevices()
{
    std::vector<TWaveDevice> devices;
    for (auto& control : ListControls())
        devices.push_back(std::move(control.Device));
    return devices;
}

int waveOutGetNumDevs() { return static_cast<int>(ListWaveDevices(false).size()); }
int waveInGetNumDevs() { return static_cast<int>(ListWaveDevices(true).size()); }

} // namespace qrv
