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

// A command packet (the layout above) with `code` at offset 11 and `userData` at 12.
inline std::array<uint8_t, 16> CommandPacket(uint8_t channel, uint8_t code, uint32_t userData)
{
    std::array<uint8_t, 16> packet{};
    packet[0] = 0xE1;
    packet[10] = channel;
    packet[11] = code;
    for (int i = 0; i < 4; ++i)
        packet[static_cast<std::size_t>(12 + i)] = static_cast<uint8_t>(userData >> (8 * i));
    return packet;
}

inline std::array<uint8_t, 16> ChannelGainCommand(uint8_t channel, uint32_t gain)
{
    return CommandPacket(channel, CXCommandChannelGain, gain);
}

// The playback speed, player to mixer, as a command packet like the gain's: command
// CXCommandSpeed, UserData the speed in hundredths (100: real time, MinSpeed to MaxSpeed;
// the mixer holds other values to that range), ChannelID the channel of the packet that
// follows (the speed applies to every channel). Sound that arrives after it is
// time-stretched to play in 100 / speed of its time at its own pitch, so that the stream,
// which the player sends that much faster, keeps the mixer's queues and delay line at their
// real-time length. The player sends it before every data packet while the speed is not 100
// and once when it goes back to 100; a mixer that does not know it consumes it unplayed.
inline constexpr uint8_t CXCommandSpeed = 9;
inline constexpr uint32_t UnitySpeed = 100;
inline constexpr uint32_t MinSpeed = 50;
inline constexpr uint32_t MaxSpeed = 200;

inline std::array<uint8_t, 16> SpeedCommand(uint8_t channel, uint32_t speed)
{
    return CommandPacket(channel, CXCommandSpeed, speed);
}

inline bool IsCommandPacket(const uint8_t* buffer, int32_t count)
{
    return count >= 16 && buffer[0] == 0xE1;
}

} // namespace qrv
