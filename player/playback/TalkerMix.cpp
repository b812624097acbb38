/*
 * Filters the packet stream between playback and the next sink using per-channel mute, solo and
 * gain arrays indexed by channel number, and every setter leaves channel 0 alone. SendPacket asks
 * Audible whether to forward a packet. Gain changes reach the next sink as command packets through
 * SendGain.
 */
#include "TalkerMix.h"

#include "AudioMessages.h"

#include <algorithm>

namespace qrv {

void TTalkerMix::SetMuted(uint8_t channel, bool muted)
{
    if (channel != 0)
        m_muted[channel] = muted;
}

void TTalkerMix::SetSolo(uint8_t channel, bool solo)
{
    if (channel == 0 || m_solo[channel] == solo)
        return;
    m_solo[channel] = solo;
    // The early return on an unchanged flag keeps m_soloCount equal to the number of solo flags
    // set.
    m_soloCount += solo ? 1 : -1;
}

void TTalkerMix::SetGain(uint8_t channel, uint32_t gain)
{
    gain = std::min(gain, MaxChannelGain);
    if (channel == 0 || m_gains[channel] == gain)
        return;
    m_gains[channel] = gain;
    SendGain(channel);
}

void TTalkerMix::Reset()
{
    m_muted.fill(false);
    m_solo.fill(false);
    m_soloCount = 0;
    // Going through SetGain means only channels not already at unity send a command.
    for (int channel = 1; channel <= 255; ++channel)
        SetGain(static_cast<uint8_t>(channel), UnityGain);
}

bool TTalkerMix::Audible(uint8_t channel) const
{
    return !m_muted[channel] && (m_soloCount == 0 || m_solo[channel]);
}

bool TTalkerMix::SendPacket(const uint8_t* buffer, int32_t count, int32_t channel)
{
    // A command (the playback speed) is no talker's sound: it reaches the mixer whoever is heard.
    if (channel < 1 || channel > 255 || IsCommandPacket(buffer, count))
        return m_next.SendPacket(buffer, count, channel);
    const auto talker = static_cast<uint8_t>(channel);
    if (!Audible(talker))
        return true;
    if (m_gains[talker] != UnityGain)
        SendGain(talker);
    return m_next.SendPacket(buffer, count, channel);
}

void TTalkerMix::SendGain(uint8_t channel)
{
    const auto command = ChannelGainCommand(channel, m_gains[channel]);
    m_next.SendPacket(command.data(), static_cast<int32_t>(command.size()), channel);
}

} // namespace qrv
