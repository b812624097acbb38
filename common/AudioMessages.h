#pragma once

// The window messages that cross between the player and the mixer (posted, never sent).

#include <array>
#include <cstddef>
#include <cstdint>

namespace qrv {

// Mixer to player, once per frame of a processed data packet: wParam SyncTime, lParam UserData.
inline constexpr uint32_t WM_AUDIO_FRAME = 24024;
// Mixer to player, once per data packet when its sound is heard: wParam SyncTime, lParam SyncTag.
inline constexpr uint32_t WM_AUDIO_SYNC = 33871;
// Mixer to player, whenever it changes by LatencyReportStepMs and at least every
// LatencyReportRepeatMs while the mixer plays: wParam the ms from a packet's arrival at the
// mixer to its sound leaving the speakers, lParam 0.
inline constexpr uint32_t WM_AUDIO_LATENCY = 33872;
inline constexpr uint32_t LatencyReportStepMs = 3;
inline constexpr uint32_t LatencyReportRepeatMs = 2000;
// An audio-play window registers with the player's audio server: wParam its handle.
inline constexpr uint32_t WM_APLAY_REGISTER = 34049;
// An audio-play window withdraws (the mixer, as it ends): wParam its handle.
inline constexpr uint32_t WM_APLAY_UNREGISTER = 34050;

// A talker's volume, player to mixer, as a command packet in the audio stream (in order
// with the sound it applies to, to whichever mixer is connected):
//
//   0 Marker 0xE1 (command)   1 AudioCodec 0   2 DataSize 0   4 SyncTag 0   6 SyncTime 0
//   10 ChannelID 1 to 255     11 command CXCommandChannelGain  12 UserData the gain in
//   hundredths (100: as recorded, 0: silent, at most MaxChannelGain)
//
// Codec type 0 makes a mixer that does not know the command consume it unplayed, without
// a codec switch: it changes nothing there. Only a talker whose volume is not 100 ever
// causes one (and one more when it goes back to 100).
inline constexpr uint8_t CXCommandChannelGain = 8;
inline constexpr uint32_t UnityChannelGain = 100;
inline constexpr uint32_t MaxChannelGain = 200;

inline std::array<uint8_t, 16> ChannelGainCommand(uint8_t channel, uint32_t gain)
{
    std::array<uint8_t, 16> packet{};
    packet[0] = 0xE1;
    packet[10] = channel;
    packet[11] = CXCommandChannelGain;
    for (int i = 0; i < 4; ++i)
        packet[static_cast<std::size_t>(12 + i)] = static_cast<uint8_t>(gain >> (8 * i));
    return packet;
}

} // namespace qrv
