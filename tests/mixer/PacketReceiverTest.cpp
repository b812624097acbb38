/*
 * Checks how the packet receiver turns bytes arriving on a socket into mixer calls, posts, debug
 * lines and timing entries, using the recording fakes so that each test compares one ordered event
 * list. The fixture owns the fakes, a tick value and a byte queue standing for the socket; Arrive
 * appends bytes and runs one read event that drains the queue through a reader callback. The tests
 * cover stream framing and its limits, the one-second discard after connecting, independence from
 * how the stream is split into reads, memory bounds under random input, real Speex decoding per
 * channel, argument parsing and codec format selection.
 */
#include "PacketReceiver.h"
#include "PacketReceiverFakes.h"
#include "SpeexTestSignal.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>

using namespace qrv;
using namespace qrv::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

// Joins byte vectors in the order given, so test streams can be built from whole packets and
// fragments.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to)
{
    // Copies the half-open range [from, to); for example Slice(P1, 0, 5) holds P1's first five
    // header bytes.
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A receiver past its first-second discard, on codec type 3 with a started mixer, fed
// through a fake socket.
struct ReceiverFixture {
    // Declaration order matters: the receiver below is built from services that keep references to
    // these members and to Now, so they must be constructed first.
    ReceiverEvents Events;
    FakeChannelMixer Mixer{Events};
    EchoDecoder Decoder{Events};
    FakeLog Log{Events};
    // TickCount returns this value, which is why every expected "sync" entry ends in 500.
    uint32_t Now = 500;
    // Constructed for codec type 3, so type 3 data plays without a codec switch while types 2 and
    // 4 trigger one.
    TPacketReceiver Receiver{RecordingServices(Events, Mixer, Decoder, Log, Now), /*playerWnd=*/77, /*codec=*/3};
    std::deque<uint8_t> Socket;

    // With accepting false the receiver is still inside its first-second discard, as
    // FirstSecondAfterConnectingIsDiscarded needs.
    explicit ReceiverFixture(bool accepting = true)
    {
        if (accepting) {
            // The first read event after connecting starts the defer timer and discards what
            // waits; a single 0x00 byte is enough to trigger it.
            Arrive({0x00});
            Receiver.DeferStartTimerFired();
            // Forgets the setup's debug lines so each case sees only the events its own reads
            // cause.
            Events.List.clear();
        }
    }

    // `bytes` arrive on the socket and the read event runs.
    TReadOutcome Arrive(const Bytes& bytes)
    {
        Socket.insert(Socket.end(), bytes.begin(), bytes.end());
        // The reader copies at most `max` bytes from the front of the queue and returns how many
        // it gave, so a read event may take less than all that waits.
        return Receiver.ReadEvent(Socket.size(), [this](uint8_t* into, size_t max) {
            size_t n = 0;
            for (; n < max && !Socket.empty(); ++n) {
                into[n] = Socket.front();
                Socket.pop_front();
            }
            return n;
        });
    }
};

// Two ordinary data packets and what each yields.
const Bytes P1 = BuildPacket({.SyncTag = 11, .SyncTime = 1000, .ChannelID = 1, .UserData = 5,
                              .Frames = {{0xA1, 0xA2}, {0xA3}}});
// Each frame gives its pcm write followed by a post of SyncTime and UserData; the packet's single
// timing entry of SyncTime, SyncTag and tick follows its last frame.
const Events P1Events = {"pcm 1 [a1 a2]", "post 24024 1000 5", "pcm 1 [a3]", "post 24024 1000 5", "sync 1000 11 500"};
const Bytes P2 = BuildPacket({.SyncTag = 12, .SyncTime = 1060, .ChannelID = 2, .UserData = 6, .Frames = {{0xB1}}});
const Events P2Events = {"pcm 2 [b1]", "post 24024 1060 6", "sync 1060 12 500"};

// Joins expected event lists in order, like Cat does for bytes.
Events Join(std::initializer_list<Events> parts)
{
    Events all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The command number travels in the PacketCount byte and the channel in ChannelID; `payload`
// follows the header as DataSize bytes.
Bytes Command(uint8_t codec, uint8_t command, uint8_t channel = 1, Bytes payload = {})
{
    return BuildPacket({.Marker = AudioCommandMarker, .AudioCodec = codec, .ChannelID = channel,
                        .PacketCount = command, .RawPayload = std::move(payload)});
}

Bytes Gain(uint8_t channel, uint32_t gain)
{
    // The bytes are taken exactly as ChannelGainCommand builds them, so the test follows whatever
    // layout that helper uses.
    const auto command = ChannelGainCommand(channel, gain);
    return Bytes(command.begin(), command.end());
}

Bytes Speed(uint8_t channel, uint32_t speed)
{
    const auto command = SpeedCommand(channel, speed);
    return Bytes(command.begin(), command.end());
}

} // namespace

TEST(PacketReceiver, StreamRules)
{
    // Built so that the read holds exactly 8192 bytes while the stream still begins with a
    // complete, valid header.
    const Bytes fillTo8192 = [] {
        // A 0xF1 header with DataSize 0, then P1, then an ignored packet (codec 5) filling
        // the read to exactly 8192 bytes.
        const Bytes empty = BuildPacket({.DataSize = 0});
        // A header-only packet plus P1 plus the filler's header and payload add up to 8192, so
        // `fill` is whatever of that total remains.
        const size_t fill = 8192 - empty.size() - P1.size() - AudioHeaderSize;
        return Cat({empty, P1, BuildPacket({.AudioCodec = 5, .RawPayload = Bytes(fill, 0x33)})});
    }();
    // The same 8192 total, but the 0xF1 bytes after P1 form no complete packet and stay behind in
    // the stream.
    const Bytes validThen8192 = Cat({P1, Bytes(8192 - P1.size(), 0xF1)});

    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        Events expected;
        // Bytes the receiver still holds after the last read; only the incomplete-packet cases
        // expect anything other than 0.
        size_t streamAfter = 0;
        // Runs after the fixture is built but before any read, so it can change the fakes, such as
        // making StartMixer throw.
        std::function<void(ReceiverFixture&)> setup = {};
    } cases[] = {
        {"two packets in one read", {Cat({P1, P2})}, Join({P1Events, P2Events})},
        {"one packet over three reads", {Slice(P1, 0, 5), Slice(P1, 5, 17), Slice(P1, 17, P1.size())}, P1Events},
        {"a header not yet complete waits", {Slice(P1, 0, 15)}, {}, 15},
        {"a payload not yet complete waits", {Slice(P1, 0, P1.size() - 1)}, {}, P1.size() - 1},
        {"marker 0x00 discards itself and everything behind it; the next read starts afresh",
         {Cat({P1, Bytes(16, 0x00), P2}), P2},
         Join({P1Events, {"log Header is invalid.", "debug [CXMIXER] Header is invalid."}, P2Events})},
        {"PacketCount 51 discards it and everything behind it",
         {Cat({BuildPacket({.PacketCount = 51, .Frames = {{0x01}}}), P2})},
         {"log PacketCount invalid."}},
        {"8192 bytes waiting are taken in and found too many",
         {validThen8192},
         {"debug [CXMIXER] Stream size invalid.", "log Stream size invalid."}},
        {"8192 bytes waiting behind an empty data header are processed", {fillTo8192}, P1Events},
        {"8193 bytes waiting are discarded unread",
         {Cat({P1, Bytes(8193 - P1.size(), 0x00)})},
         {"debug [CXMixer] RcvSize > MAX_RECEIVE_BUFFER_SIZE"}},
        {"DataSize 8192 is a stream error",
         {BuildPacket({.DataSize = 8192})},
         {"debug [CXMIXER] DataSize invalid.", "log DataSize invalid."}},
        {"DataSize 0 is dropped without a codec switch or timing entry",
         {Cat({BuildPacket({.AudioCodec = 4, .DataSize = 0}), P2})},
         P2Events},
        {"PacketCount 0 queues a timing entry only",
         {BuildPacket({.SyncTag = 3, .SyncTime = 40, .PacketCount = 0, .RawPayload = {9, 9, 9}})},
         {"sync 40 3 500"}},
        {"codec 1 data is consumed without sound or feedback",
         {Cat({BuildPacket({.AudioCodec = 1, .RawPayload = Bytes(100, 0x07)}), P2})},
         P2Events},
        {"codec 5 data is ignored", {Cat({BuildPacket({.AudioCodec = 5, .Frames = {{0x01}}}), P2})}, P2Events},
        {"codec 1 commands are not obeyed", {Cat({Command(1, 2), Command(1, 4, 9), P2})}, P2Events},
        // A switch changes the channels' formats and keeps the sound device open.
        {"codec 4 command switches to type 4 first, then command 1 finds it started",
         {Command(4, 1)},
         {"mode 2", "in 32000", "out 32000", "switch", "debug [CXMIXER] Codec Change : AudioCodec=4"}},
        {"command 2 then command 1 restarts the mixer for new data",
         {Cat({Command(3, 2), Command(3, 1), P2})},
         Join({{"clear", "start"}, P2Events})},
        {"command 2 while stopped and command 1 while started do nothing",
         {Cat({Command(3, 1), Command(3, 2), Command(3, 2)})},
         {"clear"}},
        {"command 4 stops the channel",
         {Command(3, 4, 9)},
         {"debug [CXMIXER] CXCommand Stop Channel=9", "stopch 9"}},
        {"other commands are reported and their payload consumed",
         {Cat({Command(3, 7, 1, Bytes(20, 0xE1)), P2})},
         Join({{"debug [CXMIXER] CXCommand UnRegistered=7"}, P2Events})},
        // A talker's volume: obeyed in stream order, never a codec switch, whatever type
        // the stream plays; a command of codec type 0 that this mixer does not know (as the
        // gain is to a mixer from before it) is consumed without a trace.
        {"a talker's gain goes to the mixer in stream order",
         {Cat({P1, Gain(1, 50), Gain(255, 200), P2})},
         Join({P1Events, {"gain 1 50", "gain 255 200"}, P2Events})},
        {"a gain in a narrowband stream switches nothing",
         {Cat({BuildPacket({.AudioCodec = 2, .SyncTime = 1, .Frames = {{0x11}}}), Gain(1, 0),
               BuildPacket({.AudioCodec = 2, .SyncTime = 2, .Frames = {{0x12}}})})},
         {"mode 0", "in 8000", "out 8000", "switch", "debug [CXMIXER] Codec Change : AudioCodec=2",
          "pcm 1 [11]", "post 24024 1 0", "sync 1 0 500", "gain 1 0", "pcm 1 [12]", "post 24024 2 0", "sync 2 0 500"}},
        {"an unknown codec-0 command changes nothing",
         {Cat({P1, Command(0, 10, 1, Bytes(4, 0x64)), P2})},
         Join({P1Events, P2Events})},
        {"the playback speed goes to the mixer in stream order",
         {Cat({P1, Speed(1, 200), P2, Speed(7, 100)})},
         Join({P1Events, {"speed 200"}, P2Events, {"speed 100"}})},
        {"channel 0 plays nothing but still gives its feedback",
         {BuildPacket({.SyncTag = 1, .SyncTime = 2, .ChannelID = 0, .UserData = 3, .Frames = {{0x01}, {}, {0x02}}})},
         {"debug [CXMIXER] Decode Fail - Channel : 0", "post 24024 2 3", "post 24024 2 3",
          "debug [CXMIXER] Decode Fail - Channel : 0", "post 24024 2 3", "sync 2 1 500"}},
        {"an empty frame is not decoded but counts",
         {BuildPacket({.SyncTime = 8, .UserData = 9, .Frames = {{}, {0xC1}}})},
         {"post 24024 8 9", "pcm 1 [c1]", "post 24024 8 9", "sync 8 0 500"}},
        {"frames claiming more than DataSize stop at the payload's end",
         {Cat({BuildPacket({.SyncTime = 5, .PacketCount = 3, .UserData = 6,
                            .RawPayload = {2, 0xAA, 0xBB, 10, 0xCC, 0xDD}}),
               P2})},
         Join({{"pcm 1 [aa bb]", "post 24024 5 6", "debug [CXMIXER] Frame beyond DataSize - Channel : 1", "sync 5 0 500"},
               P2Events})},
        {"a missing length byte ends the packet",
         {BuildPacket({.SyncTime = 5, .PacketCount = 2, .UserData = 6, .RawPayload = {1, 0xAA}})},
         {"pcm 1 [aa]", "post 24024 5 6", "debug [CXMIXER] Frame beyond DataSize - Channel : 1", "sync 5 0 500"}},
        {"data of another Speex type switches the codec before decoding",
         {BuildPacket({.AudioCodec = 2, .SyncTime = 1, .Frames = {{0x11}}})},
         {"mode 0", "in 8000", "out 8000", "switch", "debug [CXMIXER] Codec Change : AudioCodec=2",
          "pcm 1 [11]", "post 24024 1 0", "sync 1 0 500"}},
        {"a mixer that cannot start empties the stream and is logged",
         {Cat({BuildPacket({.AudioCodec = 2, .Frames = {{0x11}}}), P2})},
         {"mode 0", "in 8000", "out 8000", "switch", "debug [CXMixer] CreatePrimaryBuffer Failed.",
          "log Error : Play CreatePrimaryBuffer Failed."},
         0,
         [](ReceiverFixture& f) { f.Mixer.StartThrows = "CreatePrimaryBuffer Failed."; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh, accepting receiver, so no stream state or codec type carries
        // over from earlier cases.
        ReceiverFixture f;
        if (c.setup)
            c.setup(f);
        for (const auto& read : c.reads)
            f.Arrive(read);
        EXPECT_EQ(f.Events.List, c.expected);
        EXPECT_EQ(f.Receiver.StreamSize(), c.streamAfter);
        // Checked for every case, including the discarding ones: a read event never leaves bytes
        // on the socket.
        EXPECT_TRUE(f.Socket.empty()) << "every read event takes or discards all that waits";
    }
}

TEST(PacketReceiver, FirstSecondAfterConnectingIsDiscarded)
{
    ReceiverFixture f(/*accepting=*/false);
    // The first read starts the defer timer and its P1 and P2 are dropped without any pcm or post.
    EXPECT_EQ(f.Arrive(Cat({P1, P2})), TReadOutcome::DeferStarted);
    // Until the timer fires, each later read is drained and dropped as well.
    EXPECT_EQ(f.Arrive(P1), TReadOutcome::NotAccepting);
    EXPECT_EQ(f.Events.List, (Events{"debug [CXMixer] Defer Start Timer Enabled...", "debug [CXMixer] AcceptPacket = False"}));
    EXPECT_TRUE(f.Socket.empty());
    EXPECT_EQ(f.Receiver.StreamSize(), 0u);

    f.Events.List.clear();
    f.Receiver.DeferStartTimerFired();
    // Once the timer has fired, data is processed exactly as in the accepting fixture.
    EXPECT_EQ(f.Arrive(P2), TReadOutcome::Processed);
    EXPECT_EQ(f.Events.List, P2Events);
    // More than 8192 bytes waiting is reported in the outcome and is not processed.
    EXPECT_EQ(f.Arrive(Bytes(8193, 0xF1)), TReadOutcome::TooMuchWaiting);
}

// However a stream is cut into reads, the receiver does the same as with one read.
TEST(PacketReceiver, ReadSplitsDoNotChangeTheOutcome)
{
    // Mixes a data packet, an unregistered command, an empty data header, a codec 1 packet and a
    // repeat of P1 so that splits land in headers and payloads of each kind.
    const Bytes stream = Cat({P1, Command(3, 7), BuildPacket({.DataSize = 0}), P2,
                              BuildPacket({.AudioCodec = 1, .RawPayload = Bytes(40, 1)}), P1});
    // The reference run: the whole stream arriving in a single read.
    ReceiverFixture whole;
    whole.Arrive(stream);
    for (size_t a = 1; a < stream.size(); ++a) {
        // Tries cuts at every byte `a`, each paired with a second cut at `a` itself (giving two
        // reads only), halfway to the end, or just before the last byte.
        for (size_t b : {a, (a + stream.size()) / 2, stream.size() - 1}) {
            if (b < a)
                continue;
            SCOPED_TRACE(testing::Message() << "cut at " << a << " and " << b);
            ReceiverFixture split;
            split.Arrive(Slice(stream, 0, a));
            if (b > a)
                split.Arrive(Slice(stream, a, b));
            split.Arrive(Slice(stream, b, stream.size()));
            // ASSERT stops at the first split that differs, so the trace names the cut points that
            // broke.
            ASSERT_EQ(split.Events.List, whole.Events.List);
        }
    }
}

// Whatever arrives, the bytes kept between read events stay below 8192, and never more
// than 8192 + one read are held at once.
TEST(PacketReceiver, StreamMemoryStaysBounded)
{
    // A fixed seed makes every failing round reproducible.
    std::mt19937 random(1234);
    ReceiverFixture f;
    for (int i = 0; i < 3000; ++i) {
        // Chunk sizes range from 0 to 8192, so a single read alone never exceeds the receiver's
        // limit.
        Bytes chunk(random() % 8193);
        // Mostly plausible headers with large sizes, so that partial packets pile up.
        for (size_t at = 0; at < chunk.size(); ++at)
            chunk[at] = static_cast<uint8_t>(random());
        if (chunk.size() >= 4) {
            chunk[0] = AudioDataMarker;
            chunk[2] = static_cast<uint8_t>(random());
            // Keeping the high DataSize byte below 0x20 caps DataSize at 0x1FFF (8191), just under
            // the 8192 that is rejected outright, so headers announcing large payloads are
            // accepted and then wait.
            chunk[3] = static_cast<uint8_t>(random() % 0x20);
        }
        f.Arrive(chunk);
        ASSERT_LT(f.Receiver.StreamSize(), 8192u);
        // The room the stream uses while a read is taken in, not only what stays behind
        // afterwards.
        ASSERT_LE(f.Receiver.StreamCapacityUsed(), 8192u);
        // Cleared every round so the event list does not grow across 3000 reads.
        f.Events.List.clear();
    }
}

TEST(PacketReceiver, SpeexFramesReachTheirChannelDecodedAtTheCurrentType)
{
    ReceiverEvents events;
    FakeChannelMixer mixer(events);
    FakeLog log(events);
    // The real decoder manager in place of EchoDecoder, set to type 1 to match the receiver's
    // codec 3, so no switch comes before the first packet.
    TSpeexDecoderManager decoders;
    decoders.SetSpeexMode(1);
    uint32_t now = 0;
    TPacketReceiver receiver(RecordingServices(events, mixer, decoders, log, now), 77, 3);
    // Opens acceptance directly; Receive below is called without read events or a socket.
    receiver.DeferStartTimerFired();

    const auto wideband = EncodeToneFrames(1, 3);
    const auto ultra = EncodeToneFrames(2, 2);
    receiver.Receive(BuildPacket({.ChannelID = 7, .Frames = wideband}));
    receiver.Receive(BuildPacket({.AudioCodec = 4, .ChannelID = 7, .Frames = {ultra[0]}}));
    // The type 4 packets switch the codec: channel 7 already has a decoder, channel 8 does not.
    receiver.Receive(BuildPacket({.AudioCodec = 4, .ChannelID = 8, .Frames = {ultra[1]}}));

    std::vector<std::string> written;
    // Reduces each pcm event to its channel and byte count: the text after '[' holds three
    // characters per byte ("aa bb]" is 6 characters for 2 bytes), so dividing by 3 gives the
    // count.
    for (const auto& event : events.List)
        if (event.rfind("pcm ", 0) == 0)
            written.push_back(event.substr(0, event.find(' ', 4)) + " " +
                              std::to_string((event.size() - event.find('[') - 1) / 3));
    // Channel 7 keeps its wideband decoder after the switch; channel 8 is new and
    // ultra-wideband.
    EXPECT_EQ(written, (Events{"pcm 7 640", "pcm 7 640", "pcm 7 640", "pcm 7 640", "pcm 8 1280"}));
}

TEST(MixerArguments, ReadsHandleCodecAndPortWithTheirDefaults)
{
    // Positional arguments in order: player window, codec type, port.
    struct Case {
        std::vector<std::string> args;
        int32_t wnd, codec, port;
    } cases[] = {
        {{"1234", "3", "799"}, 1234, 3, 799},
        {{"-1", "2", "40000"}, -1, 2, 40000},
        {{"abc", "x", "y"}, -1, 3, 803},
        {{"12a", "", "+5"}, -1, 3, 5},
        {{"2147483647", "9", "0"}, 2147483647, 9, 0},
        {{"2147483648", "4", "-7"}, -1, 4, -7},
        {{"5", "3", "799", "extra"}, 5, 3, 799},
        {{"5", "3"}, -1, 3, 0},
        {{}, -1, 3, 0},
        {{" 5", "+-3", "7 "}, -1, 3, 803},
    };
    // Going by the cases: a value counts only if the whole string is a decimal number that fits in
    // int32 (an optional sign, no spaces); a rejected window gives -1, a rejected codec 3 and a
    // rejected port 803. With fewer than three arguments the result is -1, 3, 0 even when the
    // given ones are valid, and arguments after the third are ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TMixerArguments parsed = ParseMixerArguments(c.args);
        EXPECT_EQ(parsed.PlayerWnd, c.wnd);
        EXPECT_EQ(parsed.AudioCodec, c.codec);
        EXPECT_EQ(parsed.Port, c.port);
    }
}

TEST(PacketReceiver, SelectCodecFormatsKeepsTheFormatsForUnknownTypes)
{
    // The fixture was built for codec 3 and its setup read selected no formats, so the formats are
    // still the initial pair here.
    ReceiverFixture f;
    // Before any selection the formats are the design-time pair: nothing the mixer plays.
    // The wave format is packed: its fields are read by value, never bound to a reference.
    const auto formatTag = [&f] { return uint16_t{f.Receiver.CurrentFormats().Output.Format.wFormatTag}; };
    const auto sampleRate = [&f] { return uint32_t{f.Receiver.CurrentFormats().Output.Format.nSamplesPerSec}; };
    EXPECT_EQ(formatTag(), 0x0055);
    // An unknown type gives 1 and leaves the formats unchanged.
    EXPECT_EQ(f.Receiver.SelectCodecFormats(5), 1);
    EXPECT_EQ(formatTag(), 0x0055);
    // Type 4 gives 0 and installs its 32000 Hz formats.
    EXPECT_EQ(f.Receiver.SelectCodecFormats(4), 0);
    EXPECT_EQ(sampleRate(), 32000u);
    // A negative type is handled like any other unknown type: 1, with the type 4 formats kept.
    EXPECT_EQ(f.Receiver.SelectCodecFormats(-1), 1);
    EXPECT_EQ(sampleRate(), 32000u);
}
