#pragma once

// What the user set for a recording's talkers: names, volumes, mutes and solos, kept per
// recording in `<config>/QRV/talkers/<hash of the path>.txt` (RegistryFolder()), written
// whole (temp file + rename). The file holds the recording's path on its first line, so a
// hash shared by two paths never hands one recording's talkers to the other. A talker left
// as it starts (no name, 100, not muted, not soloed) is not stored; a recording with none
// left has no file.
//
// The file is text, one talker per line: channel, volume, muted (0/1), soloed (0/1) and
// the name, separated by tabs. Lines that do not read are skipped; values are held to
// their ranges.

#include <cstdint>
#include <map>
#include <string>

namespace qrv::talkers {

struct TTalkerSetting {
    std::string Name; // UTF-8; empty: the default name
    uint32_t Gain = 100;
    bool Muted = false;
    bool Solo = false;
    bool IsDefault() const { return Name.empty() && Gain == 100 && !Muted && !Solo; }
    bool operator==(const TTalkerSetting&) const = default;
};

using TTalkerSettings = std::map<uint8_t, TTalkerSetting>; // by channel 1..255

// The folder for the current user.
std::string DefaultTalkerSettingsFolder();

TTalkerSettings LoadTalkerSettings(const std::string& folder, const std::string& recordingPath);
// False when the file could not be written or removed.
bool SaveTalkerSettings(const std::string& folder, const std::string& recordingPath, const TTalkerSettings& settings);

} // namespace qrv::talkers
