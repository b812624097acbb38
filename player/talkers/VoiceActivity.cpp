/*
 * Turns a talker's decoded sound into speech segments and a coarse level curve. Feed cuts the
 * samples into fixed blocks, carrying an unfinished block in m_partial between calls and turning
 * gaps in time into silence. Block scores each block, updating the level steps, the noise floor
 * and the speaking state, and Close turns the end of speech into a segment moved back by the codec
 * delay. Finish must follow the last Feed to flush the partial block and close an open segment.
 */
#include "VoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace qrv::talkers {

double BlockEnergyDb(std::span<const int16_t> samples)
{
    int64_t sum = 0;
    for (const int16_t s : samples)
        sum += static_cast<int64_t>(s) * s;
    // Also covers an empty span, so there is no division by zero; a constant sample of 3277 gives
    // about -20 dBFS.
    if (sum == 0)
        return TVoiceRule::SilenceDb;
    const double meanSquare = static_cast<double>(sum) / static_cast<double>(samples.size()) / (32768.0 * 32768.0);
    return std::max(TVoiceRule::SilenceDb, 10 * std::log10(meanSquare));
}

uint32_t SpeexDelayMs(int sampleRate)
{
    switch (sampleRate) {
    case 8000: return 10;
    case 16000: return 14;
    case 32000: return 16;
    default: return 0;
    }
}

// Rates under 1000 are raised to it, so a block holds at least 5 samples; at 8000 Hz a block is 40
// samples.
TVoiceActivity::TVoiceActivity(int sampleRate, uint32_t delayMs)
    : m_sampleRate(static_cast<uint64_t>(std::max(1000, sampleRate))),
      m_delayUs(uint64_t{delayMs} * 1000),
      m_blockSamples(static_cast<int>(m_sampleRate) * static_cast<int>(TVoiceRule::BlockMs) / 1000),
      m_blockUs(TVoiceRule::BlockMs * 1000)
{
    m_partial.reserve(static_cast<size_t>(m_blockSamples));
}

void TVoiceActivity::Feed(uint32_t startMs, std::span<const int16_t> samples)
{
    // Where the sound fed so far ends; a later start leaves silence up to it.
    const uint64_t endUs = m_timeUs + m_partial.size() * 1000000 / m_sampleRate;
    const uint64_t startUs = uint64_t{startMs} * 1000;
    if (startUs > endUs + uint64_t{TVoiceRule::NoiseWindowMs} * 1000) {
        // A long gap (a pause in the sending, or a damaged time in the file) is silence
        // taken in one step, whatever its length.
        if (!m_partial.empty()) {
            m_partial.resize(static_cast<size_t>(m_blockSamples), 0);
            Block(BlockEnergyDb(m_partial));
            m_partial.clear();
        }
        if (m_speaking)
            Close(m_quietRun > 0 ? m_quietStartUs : m_timeUs);
        m_speaking = false;
        // The reset history holds only SilenceDb, so for the next 3 s the floor is -100 and only
        // the absolute OnLevelDb and OffLevelDb thresholds decide.
        m_stepMinima.assign(1, TVoiceRule::SilenceDb);
        m_stepBlocks = 0;
        m_timeUs = startUs;
    } else if (startUs > endUs + 1000) {
        // The gap is padded sample by sample into blocks: 2 ms at 8000 Hz adds 16 zero samples.
        uint64_t silent = (startUs - endUs) * m_sampleRate / 1000000;
        while (silent > 0) {
            const auto take = std::min<uint64_t>(silent, static_cast<uint64_t>(m_blockSamples) - m_partial.size());
            m_partial.insert(m_partial.end(), static_cast<size_t>(take), int16_t{0});
            silent -= take;
            if (m_partial.size() == static_cast<size_t>(m_blockSamples)) {
                Block(BlockEnergyDb(m_partial));
                m_partial.clear();
            }
        }
    }
    size_t at = 0;
    if (!m_partial.empty()) {
        const size_t take = std::min(samples.size(), static_cast<size_t>(m_blockSamples) - m_partial.size());
        m_partial.insert(m_partial.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        at = take;
        if (m_partial.size() < static_cast<size_t>(m_blockSamples))
            return;
        Block(BlockEnergyDb(m_partial));
        m_partial.clear();
    }
    for (; at + static_cast<size_t>(m_blockSamples) <= samples.size(); at += static_cast<size_t>(m_blockSamples))
        Block(BlockEnergyDb(samples.subspan(at, static_cast<size_t>(m_blockSamples))));
    // Whatever does not fill a block waits in m_partial for the next Feed or for Finish.
    m_partial.assign(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
}

void TVoiceActivity::Block(double energyDb)
{
    const uint64_t blockStart = m_timeUs;
    m_timeUs += m_blockUs;

    // The loudest block of each level step.
    const auto step = static_cast<size_t>(blockStart / (uint64_t{TVoiceRule::LevelStepMs} * 1000));
    if (step < TVoiceRule::MaxLevelSteps) {
        if (m_levels.size() <= step)
            m_levels.resize(step + 1, 0);
        // The level is dB above SilenceDb, so -40 dBFS becomes 60 and silence stays 0.
        const auto level = static_cast<uint8_t>(std::clamp(energyDb - TVoiceRule::SilenceDb, 0.0, 100.0));
        m_levels[step] = std::max(m_levels[step], level);
    }

    // Noise floor: the least of the window's step minima and the running step.
    m_stepMin = m_stepBlocks == 0 ? energyDb : std::min(m_stepMin, energyDb);
    double noise = m_stepMin;
    for (const double m : m_stepMinima)
        noise = std::min(noise, m);
    m_noiseDb = noise;
    // Twenty blocks make a step, and the deque keeps the last 30 step minima, so the floor spans
    // the last 3 s plus the running step.
    if (++m_stepBlocks == static_cast<int>(TVoiceRule::NoiseStepMs / TVoiceRule::BlockMs)) {
        m_stepMinima.push_back(m_stepMin);
        if (m_stepMinima.size() > TVoiceRule::NoiseWindowMs / TVoiceRule::NoiseStepMs)
            m_stepMinima.pop_front();
        m_stepBlocks = 0;
    }

    if (!m_speaking) {
        // The block that starts speech returns here and is never counted as quiet.
        if (energyDb > std::max(m_noiseDb + TVoiceRule::OnAboveNoiseDb, TVoiceRule::OnLevelDb)) {
            m_speaking = true;
            m_segmentStartUs = blockStart;
            m_quietRun = 0;
        }
        return;
    }
    if (energyDb < std::max(m_noiseDb + TVoiceRule::OffAboveNoiseDb, TVoiceRule::OffLevelDb)) {
        // The segment ends at the start of the first quiet block, so a four-block run that closes
        // it ends the segment 20 ms before m_timeUs.
        if (m_quietRun++ == 0)
            m_quietStartUs = blockStart;
        if (m_quietRun >= TVoiceRule::OffBlocks) {
            Close(m_quietStartUs);
            m_speaking = false;
        }
    } else {
        m_quietRun = 0;
    }
}

void TVoiceActivity::Close(uint64_t endUs)
{
    // A segment under MinSpeechMs is dropped, but callers still clear the speaking state.
    if (endUs - m_segmentStartUs < uint64_t{TVoiceRule::MinSpeechMs} * 1000)
        return;
    // Subtracts the delay without going below zero and rounds to the nearest ms: 1234600 µs with a
    // 10 ms delay gives 1225.
    const auto toMs = [this](uint64_t us) { return static_cast<uint32_t>((us - std::min(us, m_delayUs) + 500) / 1000); };
    m_segments.push_back({toMs(m_segmentStartUs), toMs(endUs)});
}

void TVoiceActivity::Finish()
{
    if (!m_partial.empty()) {
        // The last partial block is measured over its own samples, unpadded, yet still moves time
        // on by a full block.
        Block(BlockEnergyDb(m_partial));
        m_partial.clear();
    }
    if (m_speaking)
        Close(m_quietRun > 0 ? m_quietStartUs : m_timeUs);
    m_speaking = false;
}

std::vector<TSpan> JoinSegments(std::span<const TSpan> segments, uint32_t gapMs)
{
    std::vector<TSpan> joined;
    for (const TSpan& s : segments) {
        // Expects segments in start order; with a 500 ms gap, {0,100} and {400,700} join into
        // {0,700}, while {0,100} and {600,700} stay apart.
        if (!joined.empty() && s.StartMs < joined.back().EndMs + gapMs)
            joined.back().EndMs = std::max(joined.back().EndMs, s.EndMs);
        else
            joined.push_back(s);
    }
    return joined;
}

} // namespace qrv::talkers
