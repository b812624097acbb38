#pragma once

// When a talker speaks, from the energy of the talker's decoded sound.
//
// The rule works on blocks of 5 ms (BlockMs) and their energy in dB relative to full scale
// (the mean square of the 16-bit samples; digital silence counts as SilenceDb):
//
//   noise floor  the quietest block of the last 3 s (minimum statistics: the least of the
//                last 30 minima of 100 ms), so a steady line hum or hiss raises it and is
//                never speech however loud it is
//   speech on    a block louder than both noise + OnAboveNoiseDb and OnLevelDb
//   speech off   once OffBlocks blocks in a row fall below both noise + OffAboveNoiseDb
//                and OffLevelDb; the segment ends where that quiet run began
//   too short    a segment shorter than MinSpeechMs (a click, a lip smack) is dropped
//
// The two thresholds give the hysteresis: a voice has to rise above -45 dBFS to start a
// segment and is followed down to -55 dBFS, so the fading tail of a syllable stays in it
// while a breath or a cough in the background (quieter than a voice held to the microphone)
// never starts one. Segments are then joined into utterances across gaps shorter than
// UtteranceGapMs (the pauses between the syllables and words of one sentence).
//
// Thresholds chosen against the recording generator's talkers, whose truth it writes
// (crdgen --truth): see README, "The talkers panel".

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qrv::talkers {

// A stretch of play time [StartMs, EndMs).
struct TSpan {
    uint32_t StartMs = 0;
    uint32_t EndMs = 0;
    bool operator==(const TSpan&) const = default;
};

struct TVoiceRule {
    static constexpr uint32_t BlockMs = 5;
    static constexpr double SilenceDb = -100;
    static constexpr double OnLevelDb = -45;
    static constexpr double OnAboveNoiseDb = 12;
    static constexpr double OffLevelDb = -55;
    static constexpr double OffAboveNoiseDb = 6;
    static constexpr int OffBlocks = 4; // 20 ms
    static constexpr uint32_t MinSpeechMs = 60;
    static constexpr uint32_t NoiseWindowMs = 3000;
    static constexpr uint32_t NoiseStepMs = 100;
    static constexpr uint32_t UtteranceGapMs = 500;
    static constexpr uint32_t LevelStepMs = 100; // one level per this much play time
    static constexpr size_t MaxLevelSteps = 24 * 3600 * 1000 / LevelStepMs; // levels kept for 24 h at most
};

// Energy in dBFS of 16-bit samples: SilenceDb for none or digital silence.
double BlockEnergyDb(std::span<const int16_t> samples);

// Follows one talker's sound and cuts it into speech segments. Feed the sound in play
// order; a jump in time (a gap between packets) is silence.
class TVoiceActivity {
public:
    // `sampleRate` of the sound that Feed receives (8000, 16000 or 32000); the segments
    // are placed `delayMs` earlier than the sound (a codec's delay, SpeexDelayMs).
    explicit TVoiceActivity(int sampleRate, uint32_t delayMs = 0);

    // Sound starting at `startMs` of play time. Pieces may be of any length; a piece that
    // starts later than the previous one ended leaves silence between them (a gap of any
    // length costs no more than one of NoiseWindowMs); one that starts earlier is taken as
    // following on (play times in a recording are whole milliseconds).
    void Feed(uint32_t startMs, std::span<const int16_t> samples);
    // Ends an open segment at the sound's end.
    void Finish();

    // Segments found so far, in order; an open one is not included.
    const std::vector<TSpan>& Segments() const { return m_segments; }
    // Loudest block per LevelStepMs of play time, as dB above SilenceDb (0 to 100), for the
    // first 24 hours (a damaged time in a file cannot make it grow without end).
    const std::vector<uint8_t>& Levels() const { return m_levels; }
    // Play time up to which the sound has been seen.
    uint32_t ReachedMs() const { return static_cast<uint32_t>(m_timeUs / 1000); }

private:
    void Block(double energyDb);
    void Close(uint64_t endUs);

    uint64_t m_sampleRate;
    uint64_t m_delayUs;
    int m_blockSamples;
    uint64_t m_blockUs;
    std::vector<int16_t> m_partial; // samples of an unfinished block
    uint64_t m_timeUs = 0;         // start of the next block
    // Noise floor: minima of finished NoiseStepMs steps, and of the running step.
    std::deque<double> m_stepMinima;
    double m_stepMin = 0;
    int m_stepBlocks = 0;
    double m_noiseDb = TVoiceRule::SilenceDb;
    bool m_speaking = false;
    uint64_t m_segmentStartUs = 0;
    int m_quietRun = 0;
    uint64_t m_quietStartUs = 0;
    std::vector<TSpan> m_segments;
    std::vector<uint8_t> m_levels;
};

// How much later than the talker spoke Speex gives the sound back, in ms, for its sampling
// rate: the encoder's look-ahead and the decoder's band-splitting filter (80 samples at
// 8 kHz, 223 at 16 kHz, 509 at 32 kHz, as the library reports them through
// SPEEX_GET_LOOKAHEAD on each side).
uint32_t SpeexDelayMs(int sampleRate);

// Joins segments whose gap is shorter than `gapMs`.
std::vector<TSpan> JoinSegments(std::span<const TSpan> segments, uint32_t gapMs = TVoiceRule::UtteranceGapMs);

} // namespace qrv::talkers
