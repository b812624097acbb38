#pragma once

// Each talker's share of what the player sends to the mixer: mute and solo, done here by
// not sending the channel's packets at all, and volume, done by the mixer on the player's
// word (the channel-gain command, AudioMessages.h).
//
// TTalkerMix sits between the playback engine and the audio output. With nobody muted or
// soloed and every talker at 100 it hands every packet on untouched and adds nothing, so
// the mixer receives exactly what the recording holds. A talker whose volume is not 100
// has the command sent before each of its packets, so that a mixer started afresh (a
// device change) or one that dropped its first second of input still plays it right; a
// change is also sent at once, to be heard from the mixer's next refill.
//
// Window thread only.

#include "PlaybackEngine.h"

#include <array>
#include <cstdint>

namespace qrv {

class TTalkerMix final : public IAudioPacketSink {
public:
    explicit TTalkerMix(IAudioPacketSink& next) : m_next(next) { m_gains.fill(UnityGain); }

    static constexpr uint32_t UnityGain = 100;

    // `channel` 1 to 255; others are ignored.
    void SetMuted(uint8_t channel, bool muted);
    void SetSolo(uint8_t channel, bool solo);
    // In hundredths, held to 0..200.
    void SetGain(uint8_t channel, uint32_t gain);
    // Nobody muted or soloed, everyone at 100 (the mixer is told for those that were not).
    void Reset();

    bool Muted(uint8_t channel) const { return m_muted[channel]; }
    bool Solo(uint8_t channel) const { return m_solo[channel]; }
    uint32_t Gain(uint8_t channel) const { return m_gains[channel]; }
    // Heard: not muted, and soloed when anyone is.
    bool Audible(uint8_t channel) const;

    // Drops the packets of a talker that is not audible; the gain command goes first for
    // one whose volume is not 100. Command packets go on untouched. True when the packet was dropped or handed on and the
    // next sink took it.
    bool SendPacket(const uint8_t* buffer, int32_t count, int32_t channel) override;

private:
    void SendGain(uint8_t channel);

    IAudioPacketSink& m_next;
    std::array<bool, 256> m_muted{};
    std::array<bool, 256> m_solo{};
    std::array<uint32_t, 256> m_gains{};
    int m_soloCount = 0;
};

} // namespace qrv
