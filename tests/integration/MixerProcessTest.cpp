// The real CXMixer process against the real audio server (TAudioOut), with SDL's disk
// driver capturing exactly what the mixer played. Speex tone packets go out on the
// server's clock; the capture, the messages the mixer posts and its process are checked.
//
// The mixer posts its messages to the window on its command line. TAudioOut passes its own
// hidden window, which ignores the feedback messages, so these tests start the mixer
// through a small script that puts the test's own window there instead and notes the
// mixer's process id.

#include "AudioPacketWriter.h"
#include "TQtMessageWindow.h"
#include "UnitAudioOut.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <cstring>
#include <array>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qrv;

namespace {

constexpr uint32_t kAudioFrameMsg = 24024;   // one per decoded frame
constexpr uint32_t kAudioSyncMsg = 33871;    // one per packet, once it is heard
constexpr int kRate = 16000;                 // codec type 3 plays 16-bit mono at 16 kHz
constexpr double kChannelHz[3] = {0, 600.0, 1700.0}; // tone of channel 1 and channel 2
constexpr double kDiscardedHz = 3100.0;      // tone sent in the first second, never heard

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Runs the Qt event loop until `done` or `timeoutMs`; answers `done()`.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

bool ProcessAlive(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    // A zombie is gone for our purposes.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Environment of one test: runtime, data and capture in a temporary folder, no display.
class MixerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qrv-mixer-it-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        fs::create_directory(m_folder / "run");
        chmod((m_folder / "run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (m_folder / "run").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", Capture().c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QRV_MIXER_PATH");

        m_window = std::make_unique<TQtMessageWindow>([this](uint32_t msg, uint32_t wParam, uint32_t lParam) {
            m_messages.push_back({msg, wParam, lParam, NowMs()});
        });
        ASSERT_TRUE(m_window->IsValid());

        // The script the server starts as its mixer: the test's window instead of the
        // server's, and the mixer's pid in a file.
        m_script = m_folder / "mixer.sh";
        std::ofstream script(m_script);
        script << "#!/bin/sh\n"
               << "echo $$ >> '" << PidFile().string() << "'\n"
               << "export SDL_DISKAUDIOFILE='" << m_folder.string() << "/capture-'$$.raw\n"
               << "exec '" << CXMIXER_PATH << "' " << m_window->Handle() << " \"$2\" \"$3\"\n";
        script.close();
        chmod(m_script.c_str(), 0755);
    }

    void TearDown() override
    {
        for (pid_t pid : Pids())
            if (ProcessAlive(pid))
                kill(pid, SIGKILL);
        m_window.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // What the mixer with process id `pid` played. The server may have started a second
    // mixer before the first connected; each has its own capture.
    fs::path Capture(pid_t pid) const { return m_folder / ("capture-" + std::to_string(pid) + ".raw"); }
    fs::path Capture() const { return m_folder / "capture.raw"; }
    fs::path PidFile() const { return m_folder / "mixer.pids"; }

    std::vector<pid_t> Pids() const
    {
        std::vector<pid_t> pids;
        std::ifstream in(PidFile());
        for (pid_t pid; in >> pid;)
            pids.push_back(pid);
        return pids;
    }

    struct Message {
        uint32_t Msg, WParam, LParam;
        double AtMs;
    };

    fs::path m_folder;
    fs::path m_script;
    std::unique_ptr<TQtMessageWindow> m_window;
    std::vector<Message> m_messages;
};

// 20 ms frames of a tone for one channel, kept in phase across packets.
class ToneSource {
public:
    explicit ToneSource(double hz) : m_hz(hz) {}
    std::vector<std::vector<uint8_t>> Frames(int count)
    {
        std::vector<std::vector<uint8_t>> frames;
        std::array<int16_t, tools::SpeexWidebandFrameSamples> pcm;
        for (int f = 0; f < count; ++f) {
            for (auto& sample : pcm) {
                sample = static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * m_hz * static_cast<double>(m_sample) / kRate));
                ++m_sample;
            }
            frames.push_back(m_encoder.EncodeFrame(pcm));
        }
        return frames;
    }

private:
    double m_hz;
    uint64_t m_sample = 0;
    tools::SpeexWidebandEncoder m_encoder;
};

std::vector<int16_t> ReadCapture(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Goertzel power of `hz` over samples [from, from + count), normalised to amplitude.
double ToneLevel(const std::vector<int16_t>& samples, size_t from, size_t count, double hz)
{
    if (from + count > samples.size())
        return 0;
    const double w = 2.0 * M_PI * hz / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[from + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

// Watches the capture file grow to tell when each captured sample was played. The SDL disk
// driver mixes one device period at a time, writes it at once and then sleeps one period
// while it "plays"; the writes go through a buffered stream, so the file may grow by
// several periods at a time, but a chunk appears when its last period is written: that
// period plays during the period after the chunk appeared. Each sample is mapped through
// the chunks within half a second of it (the driver drifts slowly against the clock), and
// the earliest estimate is kept (the polling only ever sees a chunk late).
class CaptureClock {
public:
    // The device period SDL gets for 16 kHz: the power of two at or above 80 ms of samples.
    static constexpr double PeriodMs = 2048 * 1000.0 / kRate;

    explicit CaptureClock(fs::path path) : m_path(std::move(path)) {}
    void Poll()
    {
        std::error_code error;
        const auto size = fs::file_size(m_path, error);
        if (error || size <= m_lastSize)
            return;
        if (m_lastSize > 0) // the first size seen may have waited long
            m_chunks.push_back({NowMs(), size / 2});
        m_lastSize = size;
    }
    // Monotonic ms at which capture sample `sample` was played; none when no chunk near.
    std::optional<double> SampleTimeMs(size_t sample) const
    {
        std::optional<double> best;
        for (const auto& chunk : m_chunks) {
            const double distance = std::abs(static_cast<double>(chunk.EndSample) - static_cast<double>(sample));
            if (distance > kRate / 2)
                continue;
            const double estimate = chunk.AtMs + PeriodMs -
                                    (static_cast<double>(chunk.EndSample) - static_cast<double>(sample)) * 1000.0 / kRate;
            best = best ? std::min(*best, estimate) : estimate;
        }
        return best;
    }
    // The first sample played at or after `ms` (an estimate good to a chunk).
    size_t FirstSampleAfter(double ms) const
    {
        for (const auto& chunk : m_chunks)
            if (chunk.AtMs >= ms)
                return chunk.EndSample > static_cast<size_t>(kRate) ? chunk.EndSample - kRate : 0;
        return m_chunks.empty() ? 0 : m_chunks.back().EndSample;
    }

private:
    struct Chunk {
        double AtMs;
        size_t EndSample;
    };
    fs::path m_path;
    uintmax_t m_lastSize = 0;
    std::vector<Chunk> m_chunks;
};

} // namespace

// One connection's whole life: the first second is dropped, tones of two channels come out
// about 250 ms after they were sent, every frame and packet is reported back, and closing
// the server ends the mixer after it says so.
TEST_F(MixerProcessTest, PlaysTonesReportsFramesAndSyncAndEndsWithTheServer)
{
    TAudioOut server(m_script.string(), /*preferredPort=*/0);
    server.SetActive(true);
    ASSERT_TRUE(RunUntil([&] { return server.MixerConnected(); }, 8000)) << "no mixer connected";
    ASSERT_FALSE(Pids().empty());

    // Every mixer started so far has a capture; the one that gets the packets is found
    // afterwards by what it played.
    std::map<pid_t, CaptureClock> clocks;
    for (pid_t pid : Pids())
        clocks.try_emplace(pid, Capture(pid));
    std::map<int, ToneSource> tones;
    tones.try_emplace(1, kChannelHz[1]);
    tones.try_emplace(2, kChannelHz[2]);
    ToneSource discarded(kDiscardedHz);

    struct Sent {
        int Channel;
        uint32_t SyncTime;
        uint16_t SyncTag;
        uint32_t UserData;
        double AtMs;
        bool Onset;
    };
    std::vector<Sent> sent;
    uint16_t tag = 0;
    auto send = [&](int channel, ToneSource& source, bool onset, uint32_t syncTime) {
        const auto frames = source.Frames(tools::SpeexFramesPerPacket);
        tools::AudioPacketFields fields;
        fields.SyncTag = ++tag;
        fields.SyncTime = syncTime;
        fields.ChannelID = static_cast<uint8_t>(channel);
        fields.UserData = 0x10000u + tag;
        const auto packet = tools::BuildAudioDataPacket(fields, frames);
        ASSERT_FALSE(packet.empty());
        const double at = NowMs();
        ASSERT_TRUE(server.SendPacket(packet.data(), static_cast<int32_t>(packet.size()), channel));
        sent.push_back({channel, fields.SyncTime, fields.SyncTag, fields.UserData, at, onset});
    };
    auto waitUntil = [&](double deadline) {
        while (NowMs() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            for (auto& [pid, clock] : clocks)
                clock.Poll();
        }
    };

    // The first second after the mixer's first read is thrown away.
    const double start = NowMs();
    for (int i = 0; i < 15; ++i) {
        send(1, discarded, false, 900000 + i);
        waitUntil(start + 60.0 * (i + 1));
    }
    const size_t discardedCount = sent.size();

    // 20 tone bursts of 180 ms, alternating channels, one every 400 ms.
    const double burstsStart = start + 1500;
    waitUntil(burstsStart);
    constexpr int kBursts = 20;
    for (int b = 0; b < kBursts; ++b) {
        const int channel = 1 + b % 2;
        const double burstAt = burstsStart + 400.0 * b;
        for (int p = 0; p < 3; ++p) {
            waitUntil(burstAt + 60.0 * p);
            send(channel, tones.at(channel), p == 0, static_cast<uint32_t>(b * 1000 + p));
        }
    }
    waitUntil(NowMs() + 700); // the last sound and its sync messages

    // The server closes: the mixer tells the window and ends.
    server.SetActive(false);
    const size_t beforeClose = m_messages.size();
    ASSERT_TRUE(RunUntil([&] {
        return std::any_of(m_messages.begin() + static_cast<std::ptrdiff_t>(beforeClose), m_messages.end(),
                           [](const Message& m) { return m.Msg == WM_APLAY_UNREGISTER; });
    }, 3000)) << "no WM_APLAY_UNREGISTER";
    for (pid_t pid : Pids())
        EXPECT_TRUE(RunUntil([&] { return !ProcessAlive(pid); }, 3000)) << "mixer " << pid << " did not end";
    const auto unregister = std::find_if(m_messages.begin(), m_messages.end(),
                                         [](const Message& m) { return m.Msg == WM_APLAY_UNREGISTER; });
    EXPECT_NE(unregister->WParam, 0u);
    EXPECT_EQ(unregister->WParam, unregister->LParam) << "the mixer's own handle in both";

    // Feedback: one WM_AUDIO_FRAME per frame and one WM_AUDIO_SYNC per packet of the
    // accepted ones, in order, none for the discarded first second.
    std::vector<std::pair<uint32_t, uint32_t>> frames, expectedFrames, syncs, expectedSyncs;
    std::vector<double> syncDelays;
    for (const auto& m : m_messages) {
        if (m.Msg == kAudioFrameMsg)
            frames.emplace_back(m.WParam, m.LParam);
        if (m.Msg == kAudioSyncMsg)
            syncs.emplace_back(m.WParam, m.LParam);
    }
    for (size_t i = discardedCount; i < sent.size(); ++i) {
        for (int f = 0; f < tools::SpeexFramesPerPacket; ++f)
            expectedFrames.emplace_back(sent[i].SyncTime, sent[i].UserData);
        expectedSyncs.emplace_back(sent[i].SyncTime, sent[i].SyncTag);
    }
    EXPECT_EQ(frames, expectedFrames);
    EXPECT_EQ(syncs, expectedSyncs);
    for (const auto& m : m_messages) {
        if (m.Msg != kAudioSyncMsg)
            continue;
        const auto packet = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.SyncTime == m.WParam; });
        ASSERT_NE(packet, sent.end());
        syncDelays.push_back(m.AtMs - packet->AtMs);
    }
    ASSERT_FALSE(syncDelays.empty());
    // Posted once more than 250 ms have passed since the mixer took the packet in; the
    // upper bound leaves room for a busy machine.
    for (double delay : syncDelays) {
        EXPECT_GT(delay, 250.0);
        EXPECT_LT(delay, 500.0);
    }

    // The capture: nothing of the discarded tone; each burst's tone on its channel's
    // frequency, starting about 250 ms after its first packet was sent.
    pid_t player = 0;
    std::vector<int16_t> samples;
    for (const auto& [pid, clock] : clocks) {
        auto captured = ReadCapture(Capture(pid));
        const bool sounds = std::any_of(captured.begin(), captured.end(), [](int16_t v) { return std::abs(v) > 1000; });
        if (sounds) {
            EXPECT_EQ(player, 0) << "two mixers played";
            player = pid;
            samples = std::move(captured);
        }
    }
    ASSERT_NE(player, 0) << "no mixer played anything";
    const CaptureClock& captureClock = clocks.at(player);
    ASSERT_GT(samples.size(), static_cast<size_t>(kRate * 8));
    const size_t window = kRate / 100; // 10 ms
    const auto firstBurst = std::find_if(sent.begin(), sent.end(), [](const Sent& p) { return p.Onset; });
    const size_t beforeBursts = std::min(samples.size(), captureClock.FirstSampleAfter(firstBurst->AtMs + 200));
    double discardedPeak = 0;
    for (size_t at = 0; at + window < beforeBursts; at += window)
        discardedPeak = std::max(discardedPeak, ToneLevel(samples, at, window, kDiscardedHz));
    EXPECT_LT(discardedPeak, 300.0) << "sound of the first second was played";

    std::vector<double> delays;
    for (const auto& packet : sent) {
        if (!packet.Onset)
            continue;
        const double hz = kChannelHz[packet.Channel];
        const double other = kChannelHz[3 - packet.Channel];
        // From the send time on, in 1 ms steps, the first 10 ms window where the channel's
        // tone stands out; its middle is taken as the onset.
        size_t at = captureClock.FirstSampleAfter(packet.AtMs);
        const size_t end = std::min(samples.size() - window, at + static_cast<size_t>(kRate * 2));
        std::optional<double> onsetMs;
        for (; at < end; at += kRate / 1000) {
            const auto atMs = captureClock.SampleTimeMs(at + window / 2);
            if (!atMs || *atMs < packet.AtMs)
                continue;
            const double level = ToneLevel(samples, at, window, hz);
            if (level > 2000.0 && level > 4.0 * ToneLevel(samples, at, window, other)) {
                onsetMs = atMs;
                break;
            }
        }
        SCOPED_TRACE(testing::Message() << "burst on channel " << packet.Channel);
        ASSERT_TRUE(onsetMs.has_value()) << "tone not found in the capture";
        delays.push_back(*onsetMs - packet.AtMs);
    }
    ASSERT_EQ(delays.size(), static_cast<size_t>(kBursts));
    const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
    double variance = 0;
    for (double d : delays)
        variance += (d - mean) * (d - mean);
    const double spread = std::sqrt(variance / static_cast<double>(delays.size()));
    const auto [minDelay, maxDelay] = std::minmax_element(delays.begin(), delays.end());
    const double syncMean = std::accumulate(syncDelays.begin(), syncDelays.end(), 0.0) / static_cast<double>(syncDelays.size());
    std::vector<uint32_t> latencies; // the mixer's own account, WM_AUDIO_LATENCY
    for (const auto& m : m_messages)
        if (m.Msg == WM_AUDIO_LATENCY)
            latencies.push_back(m.WParam);
    std::printf("end-to-end delay over %zu onsets: mean %.1f ms, standard deviation %.1f ms, range %.1f..%.1f ms;"
                " WM_AUDIO_SYNC after send: mean %.1f ms; latency reported %zu times, last %u ms\n", 
                delays.size(), mean, spread, *minDelay, *maxDelay, syncMean, latencies.size(),
                latencies.empty() ? 0u : latencies.back());
    // A channel buffer is 250 ms long and is refilled every 20 ms just behind its play
    // cursor, so sound is heard one buffer length after the refill that writes it, less
    // the part of the buffer played since the refill before: about 230 to 250 ms after it
    // arrives. The device takes a whole period at once, so a refill writes up to a period
    // at once, and a tone that starts after a pause is written at the end of what the
    // device took, after the silence, so that it is not cut: that adds up to a device
    // period to the delay. Single onsets may move when a busy machine delays a refill, and the disk
    // driver's capture times are estimated from when its chunks reach the file, which a
    // late driver thread that catches up makes look early: so the mean and the median are
    // held to the delay line, single onsets only to causality and an upper bound.
    const double bound = 250.0 + 20.0 + CaptureClock::PeriodMs; // buffer, refill, device period
    EXPECT_GT(mean, 200.0);
    EXPECT_LT(mean, bound);
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GT(median, 200.0);
    EXPECT_LT(median, bound);
    // The mixer's own account of its latency, which the player delays pictures by, agrees
    // with what the capture shows. The disk driver hands SDL's buffer of two periods to the
    // file at once, so when a sample of it counts as heard is a matter of definition: this
    // clock puts the chunk's last period into the period after it appeared, the mixer
    // counts the whole buffer as still to come (as a real sound server's stream shows it,
    // bench/av_sync.sh); the two differ by up to a period. 60 ms more for a busy machine.
    ASSERT_GE(latencies.size(), 5u) << "the mixer reports while it plays";
    const double reported =
        std::accumulate(latencies.begin(), latencies.end(), 0.0) / static_cast<double>(latencies.size());
    EXPECT_GT(reported, median - 60.0);
    EXPECT_LT(reported, median + CaptureClock::PeriodMs + 60.0);
    for (double d : delays) {
        EXPECT_GT(d, 0.0);
        EXPECT_LT(d, 450.0 + CaptureClock::PeriodMs / 2);
    }
}

// A talker's volume, sent as the channel-gain command in the stream, is heard as soon as
// the sound sent with it: a change shows in the capture at most the mixer's own latency
// after it was sent (its delay line and the device), plus one refill.
TEST_F(MixerProcessTest, AGainChangeIsHeardWithTheSoundSentWithIt)
{
    TAudioOut server(m_script.string(), /*preferredPort=*/0);
    server.SetActive(true);
    ASSERT_TRUE(RunUntil([&] { return server.MixerConnected(); }, 8000)) << "no mixer connected";
    std::map<pid_t, CaptureClock> clocks;
    for (pid_t pid : Pids())
        clocks.try_emplace(pid, Capture(pid));
    ToneSource tone(kChannelHz[1]);
    auto waitUntil = [&](double deadline) {
        while (NowMs() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            for (auto& [pid, clock] : clocks)
                clock.Poll();
        }
    };
    auto sendGain = [&](uint32_t gain) {
        const auto command = ChannelGainCommand(1, gain);
        ASSERT_TRUE(server.SendPacket(command.data(), static_cast<int32_t>(command.size()), 1));
    };

    // A steady tone for 6 s after the first (discarded) second; the volume goes to 25 %
    // and back every 600 ms from 2 s on.
    struct Change {
        double AtMs;
        bool Down;
    };
    std::vector<Change> changes;
    const double start = NowMs();
    for (int i = 0; i < 120; ++i) {
        waitUntil(start + 60.0 * i);
        tools::AudioPacketFields fields;
        fields.ChannelID = 1;
        const auto packet = tools::BuildAudioDataPacket(fields, tone.Frames(tools::SpeexFramesPerPacket));
        ASSERT_TRUE(server.SendPacket(packet.data(), static_cast<int32_t>(packet.size()), 1));
        if (i >= 50 && i % 10 == 0 && i < 115) {
            const bool down = (i / 10) % 2 == 1;
            sendGain(down ? 25 : 100);
            changes.push_back({NowMs(), down});
        }
    }
    waitUntil(NowMs() + 800);
    server.SetActive(false);

    pid_t player = 0;
    std::vector<int16_t> samples;
    for (const auto& [pid, clock] : clocks) {
        auto captured = ReadCapture(Capture(pid));
        if (std::any_of(captured.begin(), captured.end(), [](int16_t v) { return std::abs(v) > 1000; })) {
            player = pid;
            samples = std::move(captured);
        }
    }
    ASSERT_NE(player, 0) << "no mixer played anything";
    const CaptureClock& clock = clocks.at(player);
    std::vector<uint32_t> latencies;
    for (const auto& m : m_messages)
        if (m.Msg == WM_AUDIO_LATENCY)
            latencies.push_back(m.WParam);
    ASSERT_FALSE(latencies.empty());
    const double reported =
        std::accumulate(latencies.begin(), latencies.end(), 0.0) / static_cast<double>(latencies.size());

    // The full level: the tone before the first change.
    const size_t window = kRate / 100; // 10 ms
    const size_t before = clock.FirstSampleAfter(changes.front().AtMs);
    double full = 0;
    for (size_t at = before - 50 * window; at < before; at += window)
        full = std::max(full, ToneLevel(samples, at, window, kChannelHz[1]));
    ASSERT_GT(full, 2000.0);
    std::vector<double> beyond; // ms after the change, beyond the mixer's reported latency
    for (const Change& c : changes) {
        size_t at = clock.FirstSampleAfter(c.AtMs);
        std::optional<double> heardMs;
        for (const size_t end = std::min(samples.size() - 3 * window, at + static_cast<size_t>(kRate * 2)); at < end;
             at += kRate / 1000) {
            const auto atMs = clock.SampleTimeMs(at + window / 2);
            if (!atMs || *atMs < c.AtMs)
                continue;
            // The new level for three windows in a row: a quarter of the tone (a gap the
            // output lost is not the change), or the full tone again.
            const auto changed = [&](size_t from) {
                const double level = ToneLevel(samples, from, window, kChannelHz[1]);
                return c.Down ? level > 0.1 * full && level < 0.45 * full : level > 0.7 * full;
            };
            if (changed(at) && changed(at + window) && changed(at + 2 * window)) {
                heardMs = atMs;
                break;
            }
        }
        // A busy machine makes the disk driver lose stretches of the output; a change that
        // falls into one cannot be timed.
        if (heardMs)
            beyond.push_back(*heardMs - c.AtMs - reported);
    }
    ASSERT_GE(beyond.size(), changes.size() / 2) << "too few changes could be timed";
    std::sort(beyond.begin(), beyond.end());
    const double median = beyond[beyond.size() / 2];
    std::printf("gain change heard after the mixer's latency (%.0f ms) plus: median %.1f ms, range %.1f..%.1f ms"
                " over %zu of %zu changes\n", reported, median, beyond.front(), beyond.back(), beyond.size(), changes.size());
    // At most one refill (20 ms) later than new sound, with room for the capture clock's
    // chunked estimate (see CaptureClock). Earlier is right too: the gain also applies to
    // sound already queued in the mixer, which a busy machine lets grow.
    EXPECT_LT(median, 50.0);
}

TEST_F(MixerProcessTest, WithoutArgumentsTheMixerEndsWithinThreeSeconds)
{
    QProcess mixer;
    QElapsedTimer timer;
    timer.start();
    mixer.start(QString::fromUtf8(CXMIXER_PATH), {});
    ASSERT_TRUE(mixer.waitForStarted(3000));
    EXPECT_TRUE(mixer.waitForFinished(3000));
    EXPECT_LT(timer.elapsed(), 3000);
    RunFor(100);
    EXPECT_TRUE(m_messages.empty());
}

// No server at the port: the connection fails, the mixer tells its window and ends.
TEST_F(MixerProcessTest, AFailedConnectionEndsTheMixerAfterTellingItsWindow)
{
    QProcess mixer;
    // Port 9 on the loopback: nothing listens there on a test machine.
    mixer.start(QString::fromUtf8(CXMIXER_PATH), {QString::number(m_window->Handle()), "3", "9"});
    ASSERT_TRUE(mixer.waitForStarted(3000));
    ASSERT_TRUE(RunUntil([&] { return mixer.state() == QProcess::NotRunning; }, 3500));
    RunFor(100);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].Msg, WM_APLAY_UNREGISTER);
    EXPECT_NE(m_messages[0].WParam, 0u);
}

// Told to end while the player lives: the mixer ends as when its connection closes,
// telling its window first.
TEST_F(MixerProcessTest, TerminationSignalsEndTheMixerAfterTellingItsWindow)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        QTcpServer player;
        ASSERT_TRUE(player.listen(QHostAddress::LocalHost, 0));
        QProcess mixer;
        mixer.start(QString::fromUtf8(CXMIXER_PATH),
                    {QString::number(m_window->Handle()), "3", QString::number(player.serverPort())});
        ASSERT_TRUE(mixer.waitForStarted(3000));
        ASSERT_TRUE(RunUntil([&] { return player.hasPendingConnections(); }, 5000)) << "the mixer did not connect";
        std::unique_ptr<QTcpSocket> connection(player.nextPendingConnection());
        RunFor(300); // past its start-up
        m_messages.clear();

        ASSERT_EQ(kill(static_cast<pid_t>(mixer.processId()), signal), 0);
        EXPECT_TRUE(RunUntil([&] { return mixer.state() == QProcess::NotRunning; }, 3000)) << "still running";
        RunFor(100);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].Msg, WM_APLAY_UNREGISTER);
        EXPECT_EQ(mixer.exitStatus(), QProcess::NormalExit);
        if (mixer.state() != QProcess::NotRunning) {
            mixer.kill();
            mixer.waitForFinished(3000);
        }
    }
}

TEST_F(MixerProcessTest, AKilledMixerIsReplaced)
{
    TAudioOut server(m_script.string(), /*preferredPort=*/0);
    server.SetActive(true);
    ASSERT_TRUE(RunUntil([&] { return server.MixerConnected(); }, 8000));
    const pid_t first = Pids().back();
    ASSERT_TRUE(ProcessAlive(first));

    const double killedAt = NowMs();
    kill(first, SIGKILL);
    ASSERT_TRUE(RunUntil([&] { return !server.MixerConnected(); }, 2000));
    ASSERT_TRUE(RunUntil([&] { return server.MixerConnected(); }, 4000)) << "no new mixer";
    const double replacedMs = NowMs() - killedAt;
    const pid_t second = Pids().back();
    EXPECT_NE(second, first);
    EXPECT_TRUE(ProcessAlive(second));
    EXPECT_LT(replacedMs, 2500.0);
    std::printf("killed mixer replaced after %.0f ms\n", replacedMs);
    server.SetActive(false);
    EXPECT_TRUE(RunUntil([&] { return !ProcessAlive(second); }, 3000));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
