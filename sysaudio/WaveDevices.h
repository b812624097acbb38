#pragma once

// The system's wave devices and mixer devices, numbered as the legacy wave API numbers them,
// over ALSA. A device is one ALSA control device that has sound of the direction asked for:
// first the "default" device when it is not simply a card (a sound-server plugin such as
// `pulse`, whose control device opens), then every sound card with a PCM of that direction,
// in card order. A mixer device is one of the same control devices, in the same order, so
// that playback device 0 and mixer device 0 carry the same product name.

#include <string>
#include <vector>

namespace qrv {

// The longest product name a capabilities record holds, in characters.
inline constexpr size_t MaxProductNameLength = 31;

struct TWaveDevice {
    std::string ControlName; // the ALSA control device: "default" or "hw:<card>"
    bool Readable = false;   // its capabilities (the card's information) could be read
    std::string ProductName; // the card's name, at most MaxProductNameLength characters
    std::string LongName;    // the card's long name, as a device enumerator shows it
};

// Playback (wave-out) or recording (wave-in) devices, in device-number order.
std::vector<TWaveDevice> ListWaveDevices(bool capture);
// Every control device that can hold a mixer, in mixer-number order.
std::vector<TWaveDevice> ListMixerDevices();

int waveOutGetNumDevs();
int waveInGetNumDevs();

// ALSA writes its errors to standard error unless told otherwise; the programs keep quiet.
void SilenceAlsaErrors();

} // namespace qrv
