// Moving through a recording by speech, and the analysis of a recording with real Speex
// packets: next and previous utterance, skipping silences, the cache.

#include "AudioPacketWriter.h"
#include "RecordingFixture.h"
#include "ScopedEnv.h"
#include "TalkerActivity.h"
#include "TalkerAnalysis.h"
#include "TalkerCache.h"
#include "TalkerSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace qrv::talkers {
namespace {

namespace fs = std::filesystem;

// Channel 2 talks at 1-2 s and 2.3-2.6 s; channel 5 at 6-7 s and 7.2-7.4 s; the recording
// runs to 12 s.
TTalkerActivity Fixture()
{
    TTalkerActivity a;
    // Both durations at 12000 and Complete set make this a fully analysed 12 s recording, so every
    // gap between utterances below counts as measured silence.
    a.DurationMs = a.AnalysedMs = 12000;
    a.Complete = true;
    // Each lane is a channel number and its speech segments in ms; the two trailing braces leave
    // the lane's other members empty.
    a.Lanes.push_back({2, {{1000, 2000}, {2300, 2600}}, {}, {}});
    a.Lanes.push_back({5, {{6000, 7000}, {7200, 7400}}, {}, {}});
    // Derive has to run after the lanes are filled: it builds each lane's Utterances and the
    // cross-channel Anyone list that the tests read, and it is rerun whenever segments change.
    a.Derive();
    return a;
}

TEST(TalkerActivity, SegmentsJoinIntoUtterancesAcrossShortGaps)
{
    const auto a = Fixture();
    // The gap 2000 to 2300 is 300 ms, under the join length, so channel 2's two segments merge
    // into the single utterance 1000 to 2600.
    EXPECT_EQ(a.Lane(2)->Utterances, (std::vector<TSpan>{{1000, 2600}}));
    // Anyone merges the utterances of all channels; channel 5's 200 ms gap (7000 to 7200) also
    // joins, which gives 6000 to 7400.
    EXPECT_EQ(a.Anyone, (std::vector<TSpan>{{1000, 2600}, {6000, 7400}}));
    // A gap of exactly the join length separates.
    EXPECT_EQ(JoinSegments(std::vector<TSpan>{{0, 100}, {600, 700}}).size(), 2u);
    // A gap of 499 ms (100 to 599) joins, while the 500 ms gap above does not, which pins the join
    // length at exactly 500 ms.
    EXPECT_EQ(JoinSegments(std::vector<TSpan>{{0, 100}, {599, 700}}).size(), 1u);
}

// One navigation case: a position, a channel filter and the expected targets of the next and
// previous jumps, where nullopt means no jump; with channel 0 the rows expect targets from both
// talkers.
struct TJumpCase {
    const char* Name;
    uint32_t AtMs;
    uint8_t Channel;
    std::optional<uint32_t> Next, Previous;
};

TEST(TalkerActivity, NextAndPreviousUtterance)
{
    const auto a = Fixture();
    // At 2500 the position is inside 1000 to 2600, so previous goes to its start 1000. At 6400 it
    // is only 400 ms past 6000, so previous skips one further back to 1000. Channel 5 ignores
    // channel 2's utterance and goes to 6000. Channel 9 has no lane and gets nothing either way.
    const TJumpCase cases[] = {
        {"before anyone", 0, 0, 1000, std::nullopt},
        {"inside the first, past the grace", 2500, 0, 6000, 1000},
        {"just after a start goes one further back", 6400, 0, std::nullopt, 1000},
        {"after the last", 9000, 0, std::nullopt, 6000},
        {"one talker skips the other", 0, 5, 6000, std::nullopt},
        {"unknown talker", 0, 9, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextUtterance(a, c.AtMs, c.Channel), c.Next) << c.Name;
        EXPECT_EQ(PreviousUtterance(a, c.AtMs, c.Channel), c.Previous) << c.Name;
    }
}

TEST(TalkerActivity, SkipSilenceJumpsOnlyOverLongKnownSilences)
{
    const auto a = Fixture();
    // Each pair is a position and the expected skip target, nullopt meaning stay. From 2600 the
    // next speech is at 6000, 3400 ms away, so the target lands SkipSilenceLeadMs before it.
    const std::pair<uint32_t, std::optional<uint32_t>> cases[] = {
        {0, std::nullopt},                  // 1 s of silence at the start is kept
        {1500, std::nullopt},               // someone speaks
        {2600, 6000 - SkipSilenceLeadMs},   // 3.4 s of silence
        {5800, std::nullopt},               // already within the lead
        {8000, std::nullopt},               // after the last utterance: left alone
    };
    for (const auto& [at, expected] : cases) {
        EXPECT_EQ(SkipSilenceTarget(a, at), expected) << at;
    }
    // A copy with channel 2 moved to 4000 to 5000 leaves 4000 ms of silence at the start, long
    // enough to be skipped, unlike the fixture's 1000 ms.
    TTalkerActivity late = a;
    late.Lanes[0].Segments = {{4000, 5000}};
    late.Derive();
    // From 100 ms there are 3900 ms of silence before 4000, so the jump goes to the lead point
    // ahead of that first utterance.
    EXPECT_EQ(SkipSilenceTarget(late, 100), 4000 - SkipSilenceLeadMs) << "a long silence at the start is skipped";
}

// ---------------------------------------------------------------------------------------
// A recording of real Speex packets.

struct TTalk {
    uint8_t Channel;
    std::vector<test::TSoundPiece> Sound;
};

// Packets of three 20 ms wideband frames every 60 ms per channel, interleaved in time.
void WriteRecording(const fs::path& path, const std::vector<TTalk>& talks)
{
    test::RecordingFixture f;
    // Each talk gets its own sample buffer; a shorter buffer simply stops yielding packets once
    // fewer than a full packet's samples remain.
    std::vector<std::vector<int16_t>> sounds;
    for (const auto& t : talks)
        sounds.push_back(test::MakeSound(t.Sound));
    // One encoder per talk, so each channel's frames come from a separate encoder state, as they
    // would from separate speakers.
    std::vector<std::unique_ptr<tools::SpeexWidebandEncoder>> encoders;
    for (size_t i = 0; i < talks.size(); ++i)
        encoders.push_back(std::make_unique<tools::SpeexWidebandEncoder>());
    uint32_t last = 0;
    // The code slices 320 samples per frame, so a packet of three frames is 960 samples, 60 ms at
    // 16 kHz.
    constexpr size_t PacketSamples = 3 * tools::SpeexWidebandFrameSamples;
    // Packet k stands at k times 60 ms for every channel. The loop ends at the first round in
    // which no channel has a whole packet left, so a tail shorter than 60 ms is dropped.
    for (size_t packet = 0;; ++packet) {
        bool any = false;
        for (size_t i = 0; i < talks.size(); ++i) {
            const size_t at = packet * PacketSamples;
            if (at + PacketSamples > sounds[i].size())
                continue;
            any = true;
            std::vector<std::vector<uint8_t>> frames;
            for (int k = 0; k < 3; ++k)
                frames.push_back(encoders[i]->EncodeFrame(
                    std::span<const int16_t, tools::SpeexWidebandFrameSamples>(sounds[i].data() + at + k * 320, 320)));
            tools::AudioPacketFields fields;
            fields.ChannelID = talks[i].Channel;
            const uint32_t time = static_cast<uint32_t>(packet * 60);
            // Records carry the delay since the previous record. The first channel in a round gets
            // the 60 ms step and the next channel in the same round gets 0. For example, packet 1
            // gives channel 1 a delay of 60 and channel 3 a delay of 0.
            f.AddAudio(time - last, talks[i].Channel, tools::BuildAudioDataPacket(fields, frames));
            last = time;
        }
        if (!any)
            break;
    }
    f.WriteTo(path);
}

class TalkerAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named by process id and test name so that concurrent runs and separate
        // tests never share it; it is emptied first in case an earlier run left it behind.
        m_folder = fs::temp_directory_path() / ("talkers-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_recording = m_folder / "meeting.crd";
        m_cache = (m_folder / "cache").string();
        // Channel 1 speaks at 1000 to 1600 ms; channel 3 speaks at 2000 to 2300 ms at -30 dB,
        // quieter than the default -20. Both run 3600 ms in all.
        WriteRecording(m_recording, {{1, {{test::TPiece::Silence, 1000}, {test::TPiece::Voice, 600}, {test::TPiece::Silence, 2000}}},
                                     {3, {{test::TPiece::Silence, 2000}, {test::TPiece::Voice, 300, -30}, {test::TPiece::Silence, 1300}}}});
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Runs an analyzer to its end; answers it.
    std::unique_ptr<TTalkerAnalyzer> RunAnalyzer()
    {
        // The analyzer finishes without further calls, so this polls Done every 5 ms for up to
        // 2000 rounds, about 10 s. It flags a failure if Done never comes, but returns the
        // analyzer either way.
        auto analyzer = std::make_unique<TTalkerAnalyzer>(m_recording.string(), m_cache);
        for (int i = 0; i < 2000 && !analyzer->Done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(analyzer->Done());
        return analyzer;
    }

    fs::path m_folder, m_recording;
    std::string m_cache;
};

TEST_F(TalkerAnalysisTest, EachChannelsSpeechIsFoundThroughTheCodec)
{
    const auto activity = AnalyseRecording(m_recording.string());
    ASSERT_TRUE(activity);
    EXPECT_TRUE(activity->Complete);
    ASSERT_EQ(activity->Lanes.size(), 2u);
    // The codec's delay moves the edges by a few ms; a frame either way is allowed.
    const std::pair<uint8_t, TSpan> expected[] = {{1, {1000, 1600}}, {3, {2000, 2300}}};
    for (const auto& [channel, span] : expected) {
        const TTalkerLane* lane = activity->Lane(channel);
        ASSERT_NE(lane, nullptr);
        ASSERT_EQ(lane->Segments.size(), 1u) << int(channel);
        // 20 ms is one Speex wideband frame, the tolerance the comment above allows.
        EXPECT_NEAR(lane->Segments[0].StartMs, span.StartMs, 20) << int(channel);
        EXPECT_NEAR(lane->Segments[0].EndMs, span.EndMs, 20) << int(channel);
    }
    // A missing recording yields an empty result rather than an empty activity.
    EXPECT_FALSE(AnalyseRecording((m_folder / "missing.crd").string()));
}

TEST_F(TalkerAnalysisTest, WalkersShareTheChannelsAndShowNothingBeyondWhatAllHaveReached)
{
    const auto alone = AnalyseRecording(m_recording.string());
    ASSERT_TRUE(alone);
    for (int workers : {2, 3}) {
        TAnalysisOptions options;
        options.Workers = workers;
        // Publishing every 200 ms against a 3600 ms recording is what lets the test below demand
        // more than four progress snapshots.
        options.PublishEveryMs = 200;
        std::vector<TTalkerActivity> parts;
        options.OnProgress = [&](const TTalkerActivity& soFar, double) {
            parts.push_back(soFar);
            // Held up while handing on: the other walker runs ahead meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        };
        const auto shared = AnalyseRecording(m_recording.string(), options);
        ASSERT_TRUE(shared) << workers;
        // Splitting the channels over 2 or 3 workers must give exactly the single-worker activity.
        EXPECT_EQ(*shared, *alone) << workers << " walkers: the same as one";
        ASSERT_GT(parts.size(), 4u) << workers;
        uint32_t analysed = 0;
        for (const TTalkerActivity& part : parts) {
            // AnalysedMs never goes back between successive snapshots.
            EXPECT_GE(part.AnalysedMs, analysed) << workers;
            analysed = part.AnalysedMs;
            for (const TTalkerLane& lane : part.Lanes) {
                // Checks are skipped once a snapshot is Complete, for the reason given on the next
                // line.
                if (part.Complete)
                    break; // the last sound may go on past the last record's time
                if (!lane.Segments.empty()) {
                    EXPECT_LE(lane.Segments.back().EndMs, part.AnalysedMs) << workers << " walkers, channel "
                                                                            << int(lane.Channel);
                }
                // Each level entry covers LevelStepMs of sound, so the entry count times the step
                // may not run past what has been analysed.
                EXPECT_LE(lane.Levels.size() * TVoiceRule::LevelStepMs, part.AnalysedMs) << workers;
            }
        }
    }
}

TEST_F(TalkerAnalysisTest, CacheHitMissAndDamage)
{
    const auto first = RunAnalyzer();
    EXPECT_FALSE(first->FromCache());
    // The cache file is named from the recording's key; the same key is reused below after the
    // cache file has been damaged.
    const auto key = TRecordingKey::Of(m_recording.string());
    ASSERT_TRUE(key);
    const std::string file = TalkerCacheFile(m_cache, *key);
    ASSERT_TRUE(fs::exists(file));

    // Hit: the same activity, at once.
    const auto second = RunAnalyzer();
    EXPECT_TRUE(second->FromCache());
    // The cached snapshot must equal the analysed one in full, not merely have the same lane
    // count.
    EXPECT_EQ(*second->Snapshot(), *first->Snapshot());

    // Damaged in many ways: ignored, and rebuilt by the next analysis.
    const auto good = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const std::pair<const char*, std::function<void(std::vector<char>&)>> damages[] = {
        {"a flipped byte", [](auto& b) { b[b.size() / 2] ^= 0x40; }},
        {"cut short", [](auto& b) { b.resize(b.size() - 9); }},
        {"empty", [](auto& b) { b.clear(); }},
        {"garbage appended", [](auto& b) { b.insert(b.end(), 8, 'x'); }},
    };
    for (const auto& [name, damage] : damages) {
        auto bytes = good;
        damage(bytes);
        // The damaged bytes replace the cache file in place; a load must then refuse them, and a
        // fresh analysis must write a good file again.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_FALSE(LoadCachedActivity(m_cache, *key)) << name;
        const auto rebuilt = RunAnalyzer();
        EXPECT_FALSE(rebuilt->FromCache()) << name;
        EXPECT_EQ(*rebuilt->Snapshot(), *first->Snapshot()) << name;
        EXPECT_TRUE(LoadCachedActivity(m_cache, *key)) << name << ": rewritten";
    }

    // What no analysis writes stands at the name: a pipe nobody writes to (once a read that
    // never ended) and a file of 4 GB (once as much memory): a miss, at once.
    const std::pair<const char*, std::function<void()>> strangers[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a huge file", [&] { std::ofstream(file, std::ios::binary).close(); fs::resize_file(file, 4ull << 30); }},
    };
    for (const auto& [name, make] : strangers) {
        // The name is cleared first so that mkfifo and the new file can take it.
        fs::remove(file);
        make();
        // Neither a pipe that blocks on read nor a 4 GiB file (4 << 30 bytes) may be taken as a
        // cache hit.
        EXPECT_FALSE(LoadCachedActivity(m_cache, *key)) << name;
    }
    // The name is left free so that the changed recording below is analysed from scratch.
    fs::remove(file);

    // Miss: the recording changed (same path, one record more, a later modification time).
    WriteRecording(m_recording, {{1, {{test::TPiece::Voice, 400}, {test::TPiece::Silence, 1000}}}});
    const auto changed = RunAnalyzer();
    EXPECT_FALSE(changed->FromCache());
    ASSERT_EQ(changed->Snapshot()->Lanes.size(), 1u);
    EXPECT_FALSE(LoadCachedActivity(m_cache, *key)) << "the old key no longer matches";
}

TEST(TalkerCache, FollowsTheUsersCacheFolder)
{
    // ScopedEnv sets XDG_CACHE_HOME for this scope only; the talker cache folder must be that path
    // plus QRV/talkers.
    test::ScopedEnv cache("XDG_CACHE_HOME", "/tmp/qrv-cache-test");
    EXPECT_EQ(DefaultTalkerCacheFolder(), "/tmp/qrv-cache-test/QRV/talkers");
}

} // namespace
} // namespace qrv::talkers
