#pragma once

// Who speaks when in one recording: per audio channel, the speech segments the voice rule
// found (VoiceActivity.h), the utterances they join into and a coarse level envelope; and
// the ways of moving through a recording by speech.

#include "VoiceActivity.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qrv::talkers {

struct TTalkerLane {
    uint8_t Channel = 0;             // 1 to 255
    std::vector<TSpan> Segments;     // speech, in order
    std::vector<TSpan> Utterances;   // JoinSegments(Segments)
    std::vector<uint8_t> Levels;     // per TVoiceRule::LevelStepMs, dB above SilenceDb

    // The level at `timeMs` (0 beyond the envelope).
    uint8_t LevelAt(uint32_t timeMs) const;
    bool operator==(const TTalkerLane&) const = default;
};

struct TTalkerActivity {
    uint32_t DurationMs = 0;         // the recording's play time
    uint32_t AnalysedMs = 0;         // every lane is known up to here
    bool Complete = false;
    std::vector<TTalkerLane> Lanes;  // by channel, ascending
    std::vector<TSpan> Anyone;       // when anyone speaks: the union of the utterances

    const TTalkerLane* Lane(uint8_t channel) const;
    // Fills Utterances of every lane and Anyone from the segments.
    void Derive();
    bool operator==(const TTalkerActivity&) const = default;
};

// A silence in which nobody speaks is jumped over when it is longer than this.
inline constexpr uint32_t SkipSilenceLongerMs = 2000;
// A jump over a silence lands this long before the next utterance, so that its first
// syllable is heard whole.
inline constexpr uint32_t SkipSilenceLeadMs = 300;
// "Previous" from within this much of an utterance's start goes to the one before it.
inline constexpr uint32_t PreviousGraceMs = 1000;

// The start of the first utterance after `timeMs`, of `channel` or of anyone (channel 0).
std::optional<uint32_t> NextUtterance(const TTalkerActivity& activity, uint32_t timeMs, uint8_t channel = 0);
// The start of the utterance that `timeMs` is in (or after), unless that start is within
// PreviousGraceMs, then the one before; of `channel` or of anyone (channel 0).
std::optional<uint32_t> PreviousUtterance(const TTalkerActivity& activity, uint32_t timeMs, uint8_t channel = 0);
// Where playing at `timeMs` goes on when silences are skipped: SkipSilenceLeadMs before
// the next utterance when `timeMs` lies in a known silence longer than
// SkipSilenceLongerMs (the recording's start counts as silence before the first
// utterance; its end is left alone); none otherwise.
std::optional<uint32_t> SkipSilenceTarget(const TTalkerActivity& activity, uint32_t timeMs);

} // namespace qrv::talkers
