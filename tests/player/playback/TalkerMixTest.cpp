// Mute, solo and volume on the way from the playback engine to the mixer: which packets
// go, and that the recording's own packets go untouched.

#include "AudioMessages.h"
#include "TalkerMix.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qrv {
namespace {

// One captured send: the bytes copied out of the caller's buffer, and the channel they were sent
// on.
struct TSent {
    std::vector<uint8_t> Bytes;
    int32_t Channel;
};

class RecordingSink final : public IAudioPacketSink {
public:
    // The bytes are copied because callers pass short-lived local vectors. It always reports
    // success, so the value TTalkerMix::SendPacket returns is not changed by the sink.
    bool SendPacket(const uint8_t* buffer, int32_t count, int32_t channel) override
    {
        Sent.push_back({{buffer, buffer + count}, channel});
        return true;
    }
    std::vector<TSent> Sent;
};

// A packet of channel `channel` whose bytes tell it apart.
std::vector<uint8_t> Packet(uint8_t channel)
{
    // 40 bytes, each set to the channel number except the first. The size alone keeps it apart
    // from a 16-byte gain command in Through.
    std::vector<uint8_t> p(40, channel);
    p[0] = 0xF1;
    p[10] = channel;
    return p;
}

// As a vector, so it compares directly with a captured TSent::Bytes.
std::vector<uint8_t> GainBytes(uint8_t channel, uint32_t gain)
{
    const auto c = ChannelGainCommand(channel, gain);
    return {c.begin(), c.end()};
}

// One packet of each of channels 1, 2 and 3 through the mix; what arrives, in order, as
// "c" for a channel's packet (checked byte for byte) and "c:g" for a gain command.
std::vector<std::string> Through(TTalkerMix& mix, RecordingSink& sink)
{
    sink.Sent.clear();
    for (uint8_t channel : {1, 2, 3}) {
        const auto p = Packet(channel);
        EXPECT_TRUE(mix.SendPacket(p.data(), static_cast<int32_t>(p.size()), channel));
    }
    std::vector<std::string> arrived;
    for (const TSent& s : sink.Sent) {
        // A gain command is 16 bytes, with the command at byte 11, the channel at byte 10 and a
        // little-endian 16-bit gain in bytes 12 and 13 (gain 200 is 200, 0). Rebuilding it with
        // GainBytes checks every byte.
        if (s.Bytes.size() == 16 && s.Bytes[11] == CXCommandChannelGain) {
            EXPECT_EQ(s.Bytes, GainBytes(s.Bytes[10], s.Bytes[12] | s.Bytes[13] << 8));
            arrived.push_back(std::to_string(s.Channel) + ":" + std::to_string(s.Bytes[12] | s.Bytes[13] << 8));
        } else {
            // Anything that is not a gain command must be its channel's packet, byte for byte.
            EXPECT_EQ(s.Bytes, Packet(static_cast<uint8_t>(s.Channel))) << "a recording's packet goes unchanged";
            arrived.push_back(std::to_string(s.Channel));
        }
    }
    return arrived;
}

TEST(TalkerMix, MuteSoloAndGainDecideWhatReachesTheMixer)
{
    using Steps = std::function<void(TTalkerMix&)>;
    // The expected list gives every send in order: first what the steps sent at once, then what
    // went with the packets. For "gain held to 200", SetGain(1, 999) sends "1:200" at once, and
    // "1:200" comes again before channel 1's packet.
    struct Case {
        const char* name;
        Steps steps;
        std::vector<std::string> expected;
    } cases[] = {
        {"everyone at 100: exactly the recording", [](TTalkerMix&) {}, {"1", "2", "3"}},
        {"a muted talker is not sent", [](TTalkerMix& m) { m.SetMuted(2, true); }, {"1", "3"}},
        {"solo: only the soloed", [](TTalkerMix& m) { m.SetSolo(3, true); }, {"3"}},
        {"two soloed", [](TTalkerMix& m) { m.SetSolo(3, true); m.SetSolo(1, true); }, {"1", "3"}},
        {"muted wins over solo", [](TTalkerMix& m) { m.SetSolo(3, true); m.SetMuted(3, true); }, {}},
        {"solo undone", [](TTalkerMix& m) { m.SetSolo(3, true); m.SetSolo(3, false); m.SetSolo(3, false); }, {"1", "2", "3"}},
        {"a gain goes before each of the talker's packets",
         [](TTalkerMix& m) { m.SetGain(2, 50); }, {"2:50", "1", "2:50", "2", "3"}},
        {"gain held to 200", [](TTalkerMix& m) { m.SetGain(1, 999); }, {"1:200", "1:200", "1", "2", "3"}},
        {"back to 100: said once, then nothing more",
         [](TTalkerMix& m) { m.SetGain(1, 30); m.SetGain(1, 100); }, {"1:30", "1:100", "1", "2", "3"}},
        {"a muted talker's gain is kept but not repeated",
         [](TTalkerMix& m) { m.SetGain(2, 0); m.SetMuted(2, true); }, {"2:0", "1", "3"}},
        {"reset: everyone back, the mixer told",
         [](TTalkerMix& m) { m.SetGain(3, 150); m.SetMuted(1, true); m.SetSolo(2, true); m.Reset(); },
         {"3:150", "3:100", "1", "2", "3"}},
    };
    // Each case gets a fresh sink and mix, so no mute, solo or gain setting carries over to the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        TTalkerMix mix(sink);
        c.steps(mix);
        // What the steps sent at once, then one packet of each channel.
        std::vector<std::string> arrived;
        // Whatever the steps sent at once is decoded as a gain command without checking its size.
        // In "back to 100", the sends are "1:30" and then "1:100", after which channel 1 at 100
        // gets no gain before its packet.
        for (const TSent& s : sink.Sent)
            arrived.push_back(std::to_string(s.Channel) + ":" + std::to_string(s.Bytes[12] | s.Bytes[13] << 8));
        for (auto& a : Through(mix, sink))
            arrived.push_back(a);
        EXPECT_EQ(arrived, c.expected);
    }
}

// A speed command passes on channel 2 although it is muted, and on channel 1 although channel 3 is
// soloed.
TEST(TalkerMix, TheSpeedReachesTheMixerWhoeverIsHeard)
{
    RecordingSink sink;
    TTalkerMix mix(sink);
    mix.SetMuted(2, true);
    mix.SetSolo(3, true);
    for (uint8_t channel : {1, 2, 3}) {
        const auto speed = SpeedCommand(channel, 150);
        EXPECT_TRUE(mix.SendPacket(speed.data(), static_cast<int32_t>(speed.size()), channel));
    }
    // Exactly three sends: none was dropped and no gain command was added.
    ASSERT_EQ(sink.Sent.size(), 3u);
    for (const TSent& s : sink.Sent) {
        const auto speed = SpeedCommand(static_cast<uint8_t>(s.Channel), 150);
        EXPECT_EQ(s.Bytes, std::vector<uint8_t>(speed.begin(), speed.end())) << "unchanged, not preceded by a gain";
    }
}

} // namespace
} // namespace qrv
