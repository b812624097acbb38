// The channel mixer on DirectSoundLite: manual devices stepped 20 ms at a time with a fake
// clock (no device clock, no push thread), then the real push thread against SDL's dummy
// and disk drivers.

#include "DSAudioMixerQRV.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qrv {
namespace {

using test::ScopedEnv;

class RecordingLog : public IMixerLog {
public:
    bool WriteLog(const std::string& text, bool /*withContext*/) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(text);
        return true;
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    size_t Count(const std::string& text) const
    {
        const auto lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// PCM of `samples` 16-bit samples, all `value`, or counting up from `value` with `ramp`.
std::vector<uint8_t> Pcm(size_t samples, int16_t value, bool ramp = false)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<uint16_t>(ramp ? value + static_cast<int16_t>(i) : value);
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
}

// The channel's volume (-50) applied to `sample` as the mixing does, to within one step.
double Attenuated(int sample)
{
    return sample * std::pow(10.0, TQRVDSChannel::DefaultVolume / 2000.0);
}

// A mixer on manual devices. Step() plays 20 ms of output, moves the clock 20 ms and runs
// one refill round, as the device and the push thread do together.
class ManualMixer {
public:
    explicit ManualMixer(int codec = 3)
        : Mixer(&Log, TQRVMixerOptions{
                          [this](IDirectSound** device) {
                              return DeviceMissing ? DSERR_NODRIVER : DirectSoundCreateManual(device);
                          },
                          [this] { return Now; }, false, [this] { return DeviceRatio; }})
    {
        const auto records = CodecFormatRecords(codec);
        EXPECT_TRUE(records.has_value());
        if (records) {
            Mixer.SetInputFormat(records->Input);
            Mixer.SetOutputFormat(records->Output);
        }
    }

    uint32_t Rate() const { return Mixer.CurrentOutputFormat().nSamplesPerSec; }

    void Play(uint32_t ms)
    {
        const uint32_t frames = Rate() * ms / 1000;
        std::vector<int16_t> out(frames);
        ASSERT_NE(Mixer.DirectSound(), nullptr);
        ASSERT_EQ(Mixer.DirectSound()->MixForTests(out.data(), frames), DS_OK);
        Heard.insert(Heard.end(), out.begin(), out.end());
    }

    void Step(int rounds = 1)
    {
        for (int i = 0; i < rounds; ++i) {
            Play(Mixer.PushPeriodMs);
            Now += static_cast<uint32_t>(Mixer.PushPeriodMs);
            Mixer.PushAll();
        }
    }

    // Index in Heard of the first sample at or after `from` that is not silent; -1: none.
    long FirstSound(size_t from = 0) const
    {
        for (size_t i = from; i < Heard.size(); ++i)
            if (Heard[i] != 0)
                return static_cast<long>(i);
        return -1;
    }

    RecordingLog Log;
    bool DeviceMissing = false;
    double DeviceRatio = 1.0; // what the mixer takes the device's clock to be

    uint32_t Now = 1000;
    TQRVDirectSound Mixer;
    std::vector<int16_t> Heard;
};

// ---------------------------------------------------------------------------------------

TEST(DSAudioMixerChannel, BufferAndQueueLimitFollowTheCodec)
{
    struct Case {
        int codec;
        uint32_t bufferBytes, maxPending;
    };
    for (const Case c : {Case{2, 4000, 16000}, Case{3, 8000, 32000}, Case{4, 16000, 64000}}) {
        SCOPED_TRACE(c.codec);
        ManualMixer m(c.codec);
        m.Mixer.StartMixer();
        ASSERT_TRUE(m.Mixer.Started());
        m.Mixer.WritePCM(1, Pcm(160, 1000).data(), 320);
        TQRVDSChannel* channel = m.Mixer.GetChannel(1);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->BufferBytes(), c.bufferBytes);
        EXPECT_EQ(channel->MaxPendingBytes(), c.maxPending);
        DSBCAPS caps;
        caps.dwSize = sizeof(caps);
        ASSERT_EQ(channel->Buffer()->GetCaps(&caps), DS_OK);
        EXPECT_EQ(caps.dwBufferBytes, c.bufferBytes);
        EXPECT_TRUE(channel->Playing());
    }
    EXPECT_FALSE(CodecFormatRecords(5).has_value());
    EXPECT_FALSE(CodecFormatRecords(-1).has_value());
}

// A channel's buffer is a delay line one buffer long: sound is heard 250 ms after it is
// queued, the first time and again after a pause, and a starved channel plays silence
// instead of repeating what its buffer held.
TEST(DSAudioMixerChannel, SoundIsHeardOneBufferLengthAfterItArrives)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step(5); // the first round creates every channel
    EXPECT_EQ(m.Mixer.ChannelCount(), 255);

    const size_t arrived = m.Heard.size();
    for (int frame = 0; frame < 10; ++frame) // 200 ms of sound in ten 20 ms frames
        m.Mixer.WritePCM(1, Pcm(320, 10000).data(), 640);
    m.Step(40);

    const long first = m.FirstSound(arrived);
    ASSERT_GE(first, 0);
    EXPECT_EQ(static_cast<size_t>(first) - arrived, 4000u) << "250 ms at 16 kHz";
    const auto toneEnd = std::find(m.Heard.begin() + first, m.Heard.end(), 0) - m.Heard.begin();
    EXPECT_EQ(toneEnd - first, 3200) << "200 ms, whole";
    EXPECT_NEAR(m.Heard[static_cast<size_t>(first)], Attenuated(10000), 1.0);
    EXPECT_EQ(m.FirstSound(static_cast<size_t>(toneEnd)), -1) << "starved: silence, no replay of the old sound";
    EXPECT_TRUE(m.Mixer.GetChannel(1)->Playing());

    const size_t resumed = m.Heard.size();
    m.Mixer.WritePCM(1, Pcm(320, -7000).data(), 640);
    m.Step(20);
    const long again = m.FirstSound(resumed);
    ASSERT_GE(again, 0);
    EXPECT_EQ(static_cast<size_t>(again) - resumed, 4000u);
}

// A channel whose queue has grown past one device period and the backlog margin (the
// output stalled, or the sender delivered late and then in a burst) drops quiet 10 ms
// stretches from the front of its queue until it is back within them, so the delay line
// returns to its length in the next pauses. Sound above the quiet level is never dropped,
// and a queue within the margin loses nothing at all.
TEST(DSAudioMixerChannel, ABacklogIsMadeUpInThePausesOnly)
{
    struct Case {
        const char* Name;
        int BacklogMs;
        bool CatchesUp;
    };
    for (const Case c : {Case{"900 ms behind", 900, true}, Case{"150 ms queued", 150, false}}) {
        SCOPED_TRACE(c.Name);
        ManualMixer m(3);
        m.Mixer.StartMixer();
        m.Step(5);
        // Talk: 100 ms at 8000, then 200 ms of faint noise at 300, over and over.
        constexpr int kLoud = 1600;
        constexpr int kQuiet = 3200;
        int written = 0;
        auto write = [&](int ms) {
            for (int frame = 0; frame < ms / 20; ++frame) {
                std::vector<uint8_t> bytes;
                for (int i = 0; i < 320; ++i, ++written) {
                    const auto v = static_cast<uint16_t>(written % (kLoud + kQuiet) < kLoud ? 8000 : 300);
                    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(v >> 8));
                }
                m.Mixer.WritePCM(1, bytes.data(), 640);
            }
        };
        write(c.BacklogMs);
        const size_t from = m.Heard.size();
        for (int round = 0; round < 250; ++round) { // five seconds, arriving in real time
            write(20);
            m.Step();
        }
        // Runs of loud and of quiet samples heard, in order.
        std::vector<std::pair<bool, int>> runs;
        for (size_t i = from; i < m.Heard.size(); ++i) {
            if (m.Heard[i] == 0)
                continue; // before the first sound
            const bool loud = m.Heard[i] > 4000;
            if (runs.empty() || runs.back().first != loud)
                runs.push_back({loud, 0});
            ++runs.back().second;
        }
        ASSERT_GT(runs.size(), 6u);
        int shortenedPauses = 0;
        for (size_t r = 1; r + 1 < runs.size(); ++r) { // whole runs only
            if (runs[r].first) {
                EXPECT_EQ(runs[r].second, kLoud) << "run " << r << ": talk is never cut";
            } else {
                EXPECT_LE(runs[r].second, kQuiet);
                shortenedPauses += runs[r].second < kQuiet ? 1 : 0;
            }
        }
        const size_t queued = m.Mixer.GetChannel(1)->PendingBytes();
        const size_t limit = m.Mixer.PrimaryBytes() + 32000 * TQRVDSChannel::BacklogMarginMs / 1000 + 320;
        if (c.CatchesUp) {
            EXPECT_GT(shortenedPauses, 0);
            EXPECT_LE(queued, limit) << "back within one period and the margin";
        } else {
            EXPECT_EQ(shortenedPauses, 0) << "nothing dropped within the margin";
            EXPECT_NEAR(static_cast<double>(queued), c.BacklogMs * 32.0, 640.0) << "the queue keeps its length, to a round";
        }
    }
}

// A device that takes a whole period at once (120 ms here) may take more than a new
// stretch of sound has queued yet. The refill then puts the sound at the end of what was
// played, after the silence, so that it runs on into what the next refill writes: the
// stretch is heard unbroken, not cut after its first packet.
// A device slower than the system clock takes less sound than arrives. Channels follow the
// device's clock: they resample their queues by the measured ratio, and hold their queue's
// level where the measurement is a little off, so that every arriving sample is heard
// (stretched into fewer device samples), nothing is dropped to catch up and no queue runs
// dry. A mixer that copies the sound as it comes lets the queue grow to its one-second limit
// and throws a second away.
TEST(DSAudioMixerChannel, ASlowDeviceGetsAllTheSoundWhenTheChannelsFollowItsClock)
{
    struct Case {
        const char* name;
        double measured; // the device's ratio as the mixer measured it; it plays at 0.9
        bool lossless;
    };
    for (const Case c : {Case{"measured right", 0.9, true}, Case{"measured 1 % high", 0.909, true},
                         Case{"measured 1 % low", 0.891, true}, Case{"not followed", 1.0, false}}) {
        SCOPED_TRACE(c.name);
        ManualMixer m(3);
        m.DeviceRatio = c.measured;
        m.Mixer.StartMixer();
        m.Step(5);
        // 20 ms of device time per step while 1/0.9 of that arrives: a device at 90 %.
        constexpr int Steps = 1500;
        constexpr size_t Arriving = 356; // samples per step, 320 / 0.9 rounded up
        size_t longestQueue = 0;
        uint32_t settled = 0; // dry runs once the level control has had its first 10 s
        for (int i = 0; i < Steps; ++i) {
            m.Mixer.WritePCM(1, Pcm(Arriving, 8000).data(), Arriving * 2);
            m.Step();
            longestQueue = std::max(longestQueue, m.Mixer.GetChannel(1)->PendingBytes());
            if (i == 500)
                settled = m.Mixer.DryRuns();
        }
        const uint32_t dryRuns = m.Mixer.DryRuns() - settled;
        m.Step(100); // everything queued comes out
        const auto heard = std::count_if(m.Heard.begin(), m.Heard.end(), [](int16_t v) { return v > 4000; });
        const double arrived = double{Arriving} * Steps;
        if (c.lossless) {
            EXPECT_LT(longestQueue, 16000u * 2 / 4) << "the queue stays within 250 ms";
            EXPECT_NEAR(heard, arrived * 0.9, arrived * 0.005) << "all of it, at the device's clock";
            EXPECT_EQ(m.Mixer.CaughtUpBytes(), 0u);
            EXPECT_EQ(dryRuns, 0u) << "once settled, the queue never runs dry";
        } else {
            EXPECT_GE(longestQueue, m.Mixer.GetChannel(1)->MaxPendingBytes()) << "the queue reached its limit";
            EXPECT_LT(heard, arrived - 15000) << "a second was thrown away";
        }
    }
}

// A talker's volume scales what the channel writes into its buffer, on both the copying
// and the resampling path, and flattens at full scale instead of wrapping round.
TEST(DSAudioMixerChannel, TalkerGainScalesTheSoundWithSaturation)
{
    struct Case {
        uint32_t gain;
        int16_t in;
        int expected; // before the channel's own volume
    };
    const Case cases[] = {
        {0, 10000, 0},        {50, 10000, 5000},    {100, 10000, 10000},   {200, 10000, 20000},
        {200, 20000, 32767},  {200, -20000, -32768}, {150, -30000, -32768}, {5000, 12000, 24000}, // held to 200
    };
    for (const double ratio : {1.0, 0.999}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "gain " << c.gain << " of " << c.in << ", ratio " << ratio);
            ManualMixer m(3);
            m.Mixer.StartMixer();
            m.Step(5);
            m.Mixer.SetChannelGain(1, c.gain);
            m.Mixer.GetChannel(1)->FollowDeviceClock(ratio);
            const size_t arrived = m.Heard.size();
            for (int frame = 0; frame < 20; ++frame) // 400 ms
                m.Mixer.WritePCM(1, Pcm(320, c.in).data(), 640);
            m.Step(40);
            // The middle of the sound, clear of the resampler's edges.
            const size_t middle = arrived + 4000 + 3200;
            ASSERT_LT(middle, m.Heard.size());
            EXPECT_NEAR(m.Heard[middle], Attenuated(c.expected), 2.0);
            EXPECT_EQ(m.Mixer.ChannelGain(2), 100u) << "other talkers keep theirs";
        }
    }
}

// The playback speed: the player sends a tone s times as fast as it was recorded; the mixer
// plays it in 1 / s of its time at its own pitch, with the queue at its real-time level.
TEST(DSAudioMixerChannel, AToneAtAnotherSpeedKeepsItsPitchAndTakesItsTimeDividedByTheSpeed)
{
    constexpr double ToneHz = 1000;
    constexpr uint32_t ToneMs = 10000;
    // The first half of the tone at one speed, the second at another.
    const std::pair<uint32_t, uint32_t> cases[] = {{200, 200}, {150, 150}, {50, 50}, {100, 100}, {200, 100}, {100, 200}};
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << before << " then " << after);
        ManualMixer m(3); // 16 kHz in and out
        m.Mixer.StartMixer();
        m.Step(5);
        const uint32_t rate = m.Rate();
        std::vector<int16_t> tone(rate * ToneMs / 1000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * ToneHz * static_cast<double>(i) / rate)));
        // As the player paces it: each 20 ms round brings 20 ms times the speed of the tone.
        size_t longestQueue = 0;
        for (size_t at = 0, n = 0; at < tone.size(); at += n) {
            const uint32_t speed = at < tone.size() / 2 ? before : after;
            m.Mixer.SetSpeed(speed);
            n = std::min<size_t>(rate * 20 / 1000 * speed / 100, tone.size() - at);
            m.Mixer.WritePCM(1, tone.data() + at, static_cast<uint32_t>(n * 2));
            m.Step();
            longestQueue = std::max(longestQueue, m.Mixer.GetChannel(1)->PendingBytes());
        }
        m.Step(50);
        // How long the tone sounded: from its first to its last loud sample.
        const auto loud = [](int16_t v) { return std::abs(v) > 3000; };
        const auto first = std::find_if(m.Heard.begin(), m.Heard.end(), loud);
        const auto last = std::find_if(m.Heard.rbegin(), m.Heard.rend(), loud);
        ASSERT_NE(first, m.Heard.end());
        const auto begin = static_cast<size_t>(first - m.Heard.begin());
        const auto end = static_cast<size_t>(m.Heard.rend() - last);
        const double heardMs = (end - begin) * 1000.0 / rate;
        EXPECT_NEAR(heardMs, ToneMs / 2 * (100.0 / before + 100.0 / after), 100)
            << "10 s of tone take 10 s / speed, and nothing held back is lost at a change";
        // Its pitch, from the rising zero crossings of the middle, clear of the edges.
        const size_t from = begin + rate / 2, to = end - rate / 2;
        int rising = 0;
        for (size_t i = from + 1; i < to; ++i)
            rising += m.Heard[i - 1] < 0 && m.Heard[i] >= 0;
        const double hz = rising * static_cast<double>(rate) / static_cast<double>(to - from);
        EXPECT_NEAR(hz, ToneHz, ToneHz * 0.02);
        EXPECT_LT(longestQueue, rate * 2 * 120 / 1000) << "the queue holds real time, not the sender's pace";
        const std::string name = std::to_string(before) + "_" + std::to_string(after);
        RecordProperty("Hz_at_" + name, std::to_string(hz));
        RecordProperty("Ms_at_" + name, std::to_string(heardMs));
    }
    // A stream's word is held to the range the player offers.
    ManualMixer m(3);
    const std::pair<uint32_t, uint32_t> words[] = {{0, 50}, {49, 50}, {201, 200}, {0xFFFFFFFF, 200}};
    for (const auto& [asked, held] : words) {
        m.Mixer.SetSpeed(asked);
        EXPECT_EQ(m.Mixer.Speed(), held) << asked;
    }
}

// A new gain is heard from the next refill on: at most one push period after the change
// plus the fixed delay line, never after the sound already queued.
TEST(DSAudioMixerChannel, AGainChangeIsHeardWithinOneRefill)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step(5);
    const size_t arrived = m.Heard.size();
    for (int frame = 0; frame < 40; ++frame) // 800 ms queued at once
        m.Mixer.WritePCM(1, Pcm(320, 10000).data(), 640);
    m.Step(10);
    const size_t changedAt = m.Heard.size(); // output position when the slider moved
    m.Mixer.SetChannelGain(1, 50);
    m.Step(40);
    const long first = m.FirstSound(arrived);
    ASSERT_GE(first, 0);
    auto halved = static_cast<size_t>(first);
    while (halved < m.Heard.size() && std::abs(m.Heard[halved]) > Attenuated(7500))
        ++halved;
    ASSERT_LT(halved, m.Heard.size());
    const double delayLineMs = TQRVDSChannel::BufferMs;
    const double heardAfterMs = (static_cast<double>(halved) - static_cast<double>(changedAt)) * 1000.0 / m.Rate();
    EXPECT_LE(heardAfterMs - delayLineMs, m.Mixer.PushPeriodMs) << "heard " << heardAfterMs << " ms after the change";
    EXPECT_GE(heardAfterMs - delayLineMs, -m.Mixer.PushPeriodMs);
    RecordProperty("GainLatencyBeyondDelayLineMs", std::to_string(heardAfterMs - delayLineMs));
}

TEST(DSAudioMixerChannel, SoundAfterAPauseRunsOnWhenTheDeviceTakesAWholePeriod)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step(5);
    const size_t from = m.Heard.size();
    int packets = 0;
    for (int tick = 0; tick < 80; ++tick) { // 20 ms ticks
        if (tick % 3 == 0 && packets < 10) { // 60 ms packets in real time: 600 ms of sound
            m.Mixer.WritePCM(1, Pcm(960, 10000).data(), 1920);
            ++packets;
        }
        if (tick % 6 == 2)
            m.Play(120);
        m.Now += 20;
        m.Mixer.PushAll();
    }
    const long first = m.FirstSound(from);
    ASSERT_GE(first, 0);
    const auto end = std::find(m.Heard.begin() + first, m.Heard.end(), 0) - m.Heard.begin();
    EXPECT_EQ(end - first, 9600) << "600 ms, unbroken";
    EXPECT_EQ(m.FirstSound(static_cast<size_t>(end)), -1) << "and nothing after it";
}

// Sound written 20 ms per round comes out as one unbroken stream, also where a round's
// region ends at the buffer's end (8000 bytes is 12.5 rounds) and the rest wraps.
TEST(DSAudioMixerChannel, ContinuousSoundSurvivesTheWrap)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step();
    const size_t arrived = m.Heard.size();
    std::vector<int16_t> written;
    for (int round = 0; round < 60; ++round) {
        const auto frame = Pcm(320, static_cast<int16_t>(100 + round * 320), true);
        for (int i = 0; i < 320; ++i)
            written.push_back(static_cast<int16_t>(100 + round * 320 + i));
        m.Mixer.WritePCM(7, frame.data(), 640);
        m.Step();
    }
    m.Step(13);
    ASSERT_GE(m.Heard.size(), arrived + 4000 + written.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_NEAR(m.Heard[arrived + 4000 + i], Attenuated(written[i]), 1.0) << "sample " << i;
}

TEST(DSAudioMixerChannel, RefillAcrossTheEndWritesTwoRegionsInQueueOrder)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Mixer.WritePCM(1, Pcm(320, 3000).data(), 640); // starts playing; nothing written yet
    TQRVDSChannel* channel = m.Mixer.GetChannel(1);
    ASSERT_NE(channel, nullptr);
    channel->WriteSilence(7360);
    ASSERT_EQ(channel->WritePos(), 7360u);
    m.Mixer.WritePCM(1, Pcm(640, 1, true).data(), 1280);
    ASSERT_EQ(channel->PendingBytes(), 1920u);

    channel->WriteData(1920); // 640 bytes up to the end, 1280 from the start
    EXPECT_EQ(channel->WritePos(), 1280u);
    EXPECT_EQ(channel->PendingBytes(), 0u);

    m.Play(250); // one whole turn of the buffer from position 0
    ASSERT_EQ(m.Heard.size(), 4000u);
    for (size_t i = 0; i < 640; ++i)
        ASSERT_NEAR(m.Heard[i], Attenuated(static_cast<int>(i) + 1), 1.0) << "second region, sample " << i;
    for (size_t i = 640; i < 3680; ++i)
        ASSERT_EQ(m.Heard[i], 0) << "sample " << i;
    for (size_t i = 3680; i < 4000; ++i)
        ASSERT_NEAR(m.Heard[i], Attenuated(3000), 1.0) << "first region, sample " << i;
}

// More than one second queued: the next append empties the queue, itself included.
TEST(DSAudioMixerChannel, OverflowEmptiesTheQueue)
{
    struct Case {
        size_t queued; // bytes already waiting (no refill has run)
        size_t after;  // bytes waiting after one more 640-byte frame
        size_t next;   // and after another one
    };
    for (const Case c : {Case{640, 1280, 1920}, Case{32000, 32640, 0}, Case{32002, 0, 640}}) {
        SCOPED_TRACE(c.queued);
        ManualMixer m(3);
        m.Mixer.StartMixer();
        m.Mixer.WritePCM(2, Pcm(c.queued / 2, 500).data(), static_cast<uint32_t>(c.queued));
        m.Mixer.WritePCM(2, Pcm(320, 500).data(), 640);
        EXPECT_EQ(m.Mixer.GetChannel(2)->PendingBytes(), c.after);
        m.Mixer.WritePCM(2, Pcm(320, 500).data(), 640);
        EXPECT_EQ(m.Mixer.GetChannel(2)->PendingBytes(), c.next);
    }
}

TEST(DSAudioMixerChannel, StopChannelRemovesItAndTheNextRoundRecreatesItFresh)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step();
    m.Mixer.WritePCM(5, Pcm(320, 4000).data(), 640);
    ASSERT_TRUE(m.Mixer.GetChannel(5)->Playing());

    m.Mixer.StopChannel(5);
    EXPECT_EQ(m.Mixer.ChannelCount(), 254);
    EXPECT_EQ(m.Log.Count("CH=5, TQRVDirectSound.StopChannel"), 1u);
    for (int absent : {5, 0, 256, -1})
        m.Mixer.StopChannel(absent);
    EXPECT_EQ(m.Log.Count("CH=5, TQRVDirectSound.StopChannel"), 1u) << "a missing channel is left alone";
    EXPECT_EQ(m.Mixer.ChannelCount(), 254);

    m.Step();
    EXPECT_EQ(m.Mixer.ChannelCount(), 255);
    TQRVDSChannel* fresh = m.Mixer.GetChannel(5);
    EXPECT_TRUE(fresh->FirstData());
    EXPECT_FALSE(fresh->Playing());
    EXPECT_EQ(m.FirstSound(), -1) << "the stopped sound was never heard";

    const size_t arrived = m.Heard.size();
    m.Mixer.WritePCM(5, Pcm(320, 4000).data(), 640);
    m.Step(15);
    EXPECT_EQ(m.FirstSound(arrived) - static_cast<long>(arrived), 4000);

    // A channel stopped in place (not removed) drops what comes after.
    TQRVDSChannel* stopped = m.Mixer.GetChannel(6);
    m.Mixer.WritePCM(6, Pcm(320, 1).data(), 640);
    stopped->Stop();
    m.Mixer.WritePCM(6, Pcm(320, 1).data(), 640);
    EXPECT_FALSE(stopped->Playing());
    EXPECT_EQ(stopped->PendingBytes(), 640u);
}

TEST(DSAudioMixerLifecycle, SoundIsDroppedWithoutCreatingChannelsWhileNotStarted)
{
    struct Case {
        const char* what;
        void (*setUp)(ManualMixer&);
    };
    const Case cases[] = {
        {"never started", [](ManualMixer&) {}},
        {"no device",
         [](ManualMixer& m) {
             m.DeviceMissing = true;
             m.Mixer.StartMixer();
         }},
        {"cleared",
         [](ManualMixer& m) {
             m.Mixer.StartMixer();
             m.Mixer.ClearMixer();
         }},
        {"stopped",
         [](ManualMixer& m) {
             m.Mixer.StartMixer();
             m.Mixer.StopMixer();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMixer m(3);
        c.setUp(m);
        EXPECT_FALSE(m.Mixer.Started());
        m.Mixer.WritePCM(1, Pcm(320, 1).data(), 640);
        m.Mixer.PushAll();
        EXPECT_EQ(m.Mixer.ChannelCount(), 0);
    }
}

TEST(DSAudioMixerLifecycle, ClearMixerThenStartMixerPlaysAgain)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    m.Step();
    m.Mixer.WritePCM(3, Pcm(320, 2000).data(), 640);
    m.Mixer.ClearMixer();
    EXPECT_FALSE(m.Mixer.Started());
    EXPECT_EQ(m.Mixer.ChannelCount(), 0);
    EXPECT_NE(m.Mixer.DirectSound(), nullptr) << "ClearMixer keeps the device";

    m.Mixer.StartMixer();
    ASSERT_TRUE(m.Mixer.Started());
    m.Step();
    const size_t arrived = m.Heard.size();
    m.Mixer.WritePCM(3, Pcm(320, 2000).data(), 640);
    m.Step(15);
    EXPECT_EQ(m.FirstSound() - static_cast<long>(arrived), 4000) << "only the new sound, from a new buffer";

    m.Mixer.StopMixer();
    EXPECT_EQ(m.Mixer.DirectSound(), nullptr);
    EXPECT_EQ(m.Mixer.ChannelCount(), 0);
}

// A recording whose packets switch Speex types: the channels change format, the device
// stays open (reopening it held the receiving thread for tens of milliseconds per switch),
// and sound in the new format is heard.
TEST(DSAudioMixerLifecycle, FormatSwitchKeepsTheDeviceOpen)
{
    ManualMixer m(3);
    m.Mixer.StartMixer();
    IDirectSound* const device = m.Mixer.DirectSound();
    ASSERT_NE(device, nullptr);
    m.Step();
    EXPECT_EQ(m.Mixer.ChannelCount(), TQRVDirectSound::MaxChannels);
    const uint32_t outputRate = m.Rate();
    for (const int codec : {4, 2, 3}) {
        SCOPED_TRACE(codec);
        const auto records = CodecFormatRecords(codec);
        ASSERT_TRUE(records.has_value());
        m.Mixer.SetInputFormat(records->Input);
        m.Mixer.SetOutputFormat(records->Output);
        m.Mixer.SwitchFormats();
        EXPECT_TRUE(m.Mixer.Started());
        EXPECT_EQ(m.Mixer.DirectSound(), device) << "the same device, never closed";
        EXPECT_EQ(m.Mixer.ChannelCount(), 0) << "the channels come back in the new format";
        EXPECT_EQ(m.Mixer.CurrentInputFormat().nSamplesPerSec, records->Input.Format.nSamplesPerSec);
        m.Step();
        EXPECT_EQ(m.Mixer.ChannelCount(), TQRVDirectSound::MaxChannels);
    }

    // Four rounds of 255 channels made, and the log file holds none of it.
    for (const std::string& line : m.Log.Lines())
        EXPECT_EQ(line.find("TQRVDSChannel.Create"), std::string::npos) << line;

    // Back on type 3: sound is heard again about a buffer length later.
    const size_t arrived = m.Heard.size();
    m.Mixer.WritePCM(1, Pcm(320, 3000).data(), 640);
    m.Step(20);
    EXPECT_GE(m.FirstSound(arrived), 0);
    EXPECT_EQ(m.Rate(), outputRate);
}

TEST(DSAudioMixerLifecycle, FormatsTheDeviceRefuses)
{
    const auto mpeg = CodecFormatRecords(0)->Input; // MPEG Layer-3: not PCM
    {
        ManualMixer m(3);
        m.Mixer.SetOutputFormat(mpeg);
        try {
            m.Mixer.StartMixer();
            ADD_FAILURE() << "StartMixer did not throw";
        } catch (const EMixerError& e) {
            EXPECT_STREQ(e.what(), "CreatePrimaryBuffer Failed.");
        }
        EXPECT_FALSE(m.Mixer.Started());
    }
    {
        // The output format changes under a started mixer: new channels cannot be made.
        ManualMixer m(3);
        m.Mixer.StartMixer();
        m.Mixer.SetOutputFormat(mpeg);
        m.Mixer.WritePCM(9, Pcm(320, 1).data(), 640);
        EXPECT_EQ(m.Mixer.ChannelCount(), 0);
        const std::string text = "\xEC\xA7\x80\xEC\x9B\x90\xED\x95\x98\xEC\xA7\x80 \xEC\x95\x8A\xEB\x8A\x94 Wave "
                                 "\xED\x8F\xAC\xEB\xA7\xB7\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4.";
        EXPECT_EQ(m.Log.Count("CH=9 TQRVDirectSound.GetChannel Exception : " + text), 1u);
        EXPECT_EQ(m.Log.Count("Exception : " + text), 1u);
    }
}

TEST(DSAudioMixerErrors, DirectXErrorTextKnowsTheTableAndNothingElse)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "The request completed successfully."},
        {0x8007000E, "The DirectSound subsystem could not allocate sufficient memory to complete the caller\xC2\xB4s "
                     "request."},
        {0x88780078, "No sound driver is available for use."},
        {0x88781161, "The object requested was not found (numerically equal to DMUS_E_NOT_FOUND)."},
        {0x88780079, "Unrecognized Error"},
        {1, "Unrecognized Error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectXErrorText(static_cast<HRESULT>(c.code)), c.text) << std::hex << c.code;
    EXPECT_EQ(EDirectXError(DSERR_BUFFERLOST).ErrorCode, DSERR_BUFFERLOST);
}

// ---------------------------------------------------------------------------------------
// The push thread on a device with its own clock

// The main thread keeps removing channels and writing to them while the push thread
// refills: a channel must never be freed in the middle of its refill. Run under the asan
// preset to see a use after free; here it must at least finish with a sound table.
TEST(DSAudioMixerThreads, ChannelsFreedByTheMainThreadAreNeverRefilledWhileFreed)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    TQRVDirectSound mixer;
    const auto records = CodecFormatRecords(3);
    mixer.SetInputFormat(records->Input);
    mixer.SetOutputFormat(records->Output);
    mixer.StartMixer();
    ASSERT_TRUE(mixer.Started());
    const auto frame = Pcm(320, 1234);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int iterations = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int channel = 1; channel <= 8; ++channel) {
            mixer.WritePCM(channel, frame.data(), 640);
            mixer.StopChannel(channel + (iterations % 2) * 100);
        }
        if (++iterations % 200 == 0) {
            mixer.ClearMixer();
            mixer.StartMixer();
        }
    }
    EXPECT_GT(iterations, 100);
    mixer.StopMixer();
    EXPECT_EQ(mixer.ChannelCount(), 0);
}

// End to end on SDL's disk driver with the real push thread: a tone written to channel 1
// is in the capture one buffer length (250 ms of the device's clock) after it was written.
// The device's clock at the moment of writing is read from a probe buffer on the same
// device: it marks its start in the capture with one sample of value 1, and its play cursor
// counts the samples mixed since then. Wall-clock time is only printed: the disk driver
// paces itself with sleeps, so under load its file falls behind the wall clock.
TEST(DSAudioMixerThreads, ToneComesOutOfTheDeviceAboutABufferLengthLater)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qrv-mixer-disk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto capture = folder / "capture.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", capture.string());

    double writtenAtMs = 0;
    uint32_t probeCursor = 0;      // device samples (x2) mixed just before the write
    uint32_t probeCursorAfter = 0; // and just after it: the channel started in between
    {
        TQRVDirectSound mixer;
        const auto records = CodecFormatRecords(3);
        mixer.SetInputFormat(records->Input);
        mixer.SetOutputFormat(records->Output);
        mixer.StartMixer();
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_TRUE(mixer.Started());

        DSBUFFERDESC desc;
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_CTRLVOLUME;
        desc.dwBufferBytes = 64000; // two seconds, played once
        desc.lpwfxFormat = &records->Output.Format;
        IDirectSoundBuffer* probe = nullptr;
        ASSERT_EQ(mixer.DirectSound()->CreateSoundBuffer(&desc, &probe, nullptr), DS_OK);
        void* region = nullptr;
        uint32_t bytes = 0;
        ASSERT_EQ(probe->Lock(0, 2, &region, &bytes, nullptr, nullptr, 0), DS_OK);
        static_cast<uint8_t*>(region)[0] = 1;
        static_cast<uint8_t*>(region)[1] = 0;
        ASSERT_EQ(probe->Unlock(region, bytes, nullptr, 0), DS_OK);
        ASSERT_EQ(probe->Play(0, 0, 0), DS_OK);

        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(probe->GetCurrentPosition(&probeCursor, nullptr), DS_OK);
        for (int i = 0; i < 10; ++i)
            mixer.WritePCM(1, Pcm(320, 12000).data(), 640);
        ASSERT_EQ(probe->GetCurrentPosition(&probeCursorAfter, nullptr), DS_OK);
        writtenAtMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        mixer.StopMixer();
        probe->Release();
    }
    std::ifstream in(capture, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const auto marker = std::find(samples.begin(), samples.end(), 1) - samples.begin();
    const auto tone = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v > 1000; }) - samples.begin();
    ASSERT_LT(static_cast<size_t>(marker), samples.size()) << "the probe's mark is in the capture";
    ASSERT_LT(static_cast<size_t>(tone), samples.size()) << "the tone is in the capture";

    // The device's clock when the channel started lies between the two cursor readings.
    const double earliestMs = (static_cast<double>(tone - marker) - probeCursorAfter / 2.0) / 16.0;
    const double latestMs = (static_cast<double>(tone - marker) - probeCursor / 2.0) / 16.0;
    const double wallDelayMs = tone / 16.0 - writtenAtMs;
    std::printf("tone delay: %.1f to %.1f ms of the device's clock, %.1f ms of the wall clock\n", earliestMs, latestMs,
                wallDelayMs);
    const double periodMs = 128.0; // one SDL period at 16 kHz: the cursors move in such steps
    EXPECT_LE(earliestMs, 250.0 + periodMs);
    EXPECT_GE(latestMs, 250.0 - periodMs);
    EXPECT_LT(latestMs - earliestMs, 100.0) << "the write itself must not wait long";
}

} // namespace
} // namespace qrv
