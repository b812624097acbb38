// The voice rule on synthetic sound: where speech starts and ends, what must never count.

#include "TalkerActivity.h"
#include "TalkerSignals.h"

#include <gtest/gtest.h>

namespace qrv::talkers {
namespace {

using test::MakeSound;
using test::TPiece;
using test::TSoundPiece;

std::vector<TSpan> Detect(const std::vector<int16_t>& sound, size_t piece = 320)
{
    TVoiceActivity voice(test::TalkerRate);
    uint32_t sent = 0;
    for (size_t at = 0; at < sound.size(); at += piece) {
        const size_t n = std::min(piece, sound.size() - at);
        voice.Feed(static_cast<uint32_t>(at * 1000 / test::TalkerRate), std::span(sound).subspan(at, n));
        sent += static_cast<uint32_t>(n);
    }
    voice.Finish();
    return voice.Segments();
}

struct TRuleCase {
    const char* Name;
    std::vector<TSoundPiece> Sound;
    std::vector<TSpan> Expected; // each edge within EdgeToleranceMs
};

constexpr uint32_t EdgeToleranceMs = 10;

class VoiceRule : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(VoiceRule, FindsTheSpeechAndNothingElse)
{
    const TRuleCase& c = GetParam();
    const auto found = Detect(MakeSound(c.Sound));
    ASSERT_EQ(found.size(), c.Expected.size()) << c.Name;
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].StartMs, c.Expected[i].StartMs, EdgeToleranceMs) << c.Name << " segment " << i;
        EXPECT_NEAR(found[i].EndMs, c.Expected[i].EndMs, EdgeToleranceMs) << c.Name << " segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, VoiceRule,
    ::testing::Values(
        TRuleCase{"bursts in digital silence",
                  {{TPiece::Silence, 500}, {TPiece::Voice, 300}, {TPiece::Silence, 400}, {TPiece::Voice, 200},
                   {TPiece::Silence, 500}},
                  {{500, 800}, {1200, 1400}}},
        TRuleCase{"silence only", {{TPiece::Silence, 3000}}, {}},
        // Line noise louder than the onset level is the floor, never speech; a voice
        // 20 dB above it is found.
        TRuleCase{"loud steady noise with a voice over it",
                  {{TPiece::Noise, 3500, -40}, {TPiece::VoiceOverNoise, 400, -18, -40}, {TPiece::Noise, 1500, -40}},
                  {{3500, 3900}}},
        TRuleCase{"faint noise floor only", {{TPiece::Noise, 4000, -65}}, {}},
        // A breath: broadband, 300 ms, well below a voice.
        TRuleCase{"breath below the onset level",
                  {{TPiece::Silence, 500}, {TPiece::Noise, 300, -50}, {TPiece::Silence, 500}}, {}},
        TRuleCase{"click shorter than a syllable",
                  {{TPiece::Silence, 500}, {TPiece::Voice, 25, -10}, {TPiece::Silence, 500}}, {}},
        // Overdriven ten times (+20 dB) into full-scale clipping: still one segment, same edges.
        TRuleCase{"clipped voice",
                  {{TPiece::Silence, 500}, {TPiece::Voice, 300, -12, -100, 10}, {TPiece::Silence, 500}},
                  {{500, 800}}},
        // A quiet voice above the stop level but below the start level is followed once
        // a louder syllable started the segment (the hysteresis), and a gap of 150 ms
        // (below the 500 ms join) still ends a segment.
        TRuleCase{"quiet tail kept by the hysteresis",
                  {{TPiece::Silence, 500}, {TPiece::Voice, 200, -20}, {TPiece::Voice, 200, -50}, {TPiece::Silence, 150},
                   {TPiece::Voice, 200, -50}, {TPiece::Silence, 500}},
                  {{500, 900}}}),
    [](const auto& param) {
        std::string name = param.param.Name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(VoiceRule, PieceSizeAndGapsBetweenPiecesDoNotMoveTheEdges)
{
    const auto sound = MakeSound({{TPiece::Silence, 700}, {TPiece::Voice, 330}, {TPiece::Silence, 900}});
    const auto whole = Detect(sound, sound.size());
    EXPECT_EQ(Detect(sound, 7), whole);
    EXPECT_EQ(Detect(sound, 320), whole);

    // The same voice sent as one piece two seconds after the first silence: the missing
    // time counts as silence, the segment lands at its play time.
    TVoiceActivity voice(test::TalkerRate);
    const auto first = MakeSound({{TPiece::Silence, 500}});
    const auto second = MakeSound({{TPiece::Voice, 330}, {TPiece::Silence, 500}});
    voice.Feed(0, first);
    voice.Feed(2500, second);
    voice.Finish();
    ASSERT_EQ(voice.Segments().size(), 1u);
    EXPECT_NEAR(voice.Segments()[0].StartMs, 2500, EdgeToleranceMs);
    EXPECT_NEAR(voice.Segments()[0].EndMs, 2830, EdgeToleranceMs);
}

// A damaged time in a file (a jump of days) costs nothing and keeps the levels bounded;
// the speech after it lands at its time.
TEST(VoiceRule, AHugeJumpInTimeIsSilenceTakenInOneStep)
{
    TVoiceActivity voice(test::TalkerRate);
    const auto burst = MakeSound({{TPiece::Voice, 300}, {TPiece::Silence, 300}});
    voice.Feed(0, MakeSound({{TPiece::Silence, 200}}));
    voice.Feed(200, burst);
    voice.Feed(4000000000u, burst);
    voice.Finish();
    ASSERT_EQ(voice.Segments().size(), 2u);
    EXPECT_NEAR(voice.Segments()[0].StartMs, 200, EdgeToleranceMs);
    EXPECT_NEAR(voice.Segments()[1].StartMs, 4000000000u, EdgeToleranceMs);
    EXPECT_NEAR(voice.Segments()[1].EndMs, 4000000300u, EdgeToleranceMs);
    EXPECT_LE(voice.Levels().size(), TVoiceRule::MaxLevelSteps);
}

TEST(VoiceRule, LevelsFollowTheLoudestBlockOfEachStep)
{
    TVoiceActivity voice(test::TalkerRate);
    voice.Feed(0, MakeSound({{TPiece::Silence, 200}, {TPiece::Voice, 200, -20}, {TPiece::Noise, 200, -60}}));
    voice.Finish();
    const auto& levels = voice.Levels();
    ASSERT_GE(levels.size(), 6u);
    EXPECT_EQ(levels[0], 0);
    EXPECT_NEAR(levels[3], 80, 3); // -20 dBFS
    EXPECT_NEAR(levels[5], 40, 4); // -60 dBFS noise
}

} // namespace
} // namespace qrv::talkers
