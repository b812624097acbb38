/*
 * Answers where speech starts near a play time, using the lanes of a TTalkerActivity. Derive fills
 * each lane's Utterances and the Anyone list, and the search functions binary-search those lists,
 * so they need them sorted by start. Channel 0 means Anyone; any other channel is looked up by a
 * linear search of the lanes.
 */
#include "TalkerActivity.h"

#include <algorithm>

namespace qrv::talkers {

namespace {

const std::vector<TSpan>* UtterancesOf(const TTalkerActivity& activity, uint8_t channel)
{
    if (channel == 0)
        return &activity.Anyone;
    const TTalkerLane* lane = activity.Lane(channel);
    // A channel without a lane gives null, so the searches answer none for it.
    return lane ? &lane->Utterances : nullptr;
}

} // namespace

uint8_t TTalkerLane::LevelAt(uint32_t timeMs) const
{
    // Levels[k] covers play times from k up to k + 1 steps of LevelStepMs, and the integer
    // division lands a time in that slot.
    const size_t step = timeMs / TVoiceRule::LevelStepMs;
    return step < Levels.size() ? Levels[step] : 0;
}

const TTalkerLane* TTalkerActivity::Lane(uint8_t channel) const
{
    for (const TTalkerLane& lane : Lanes)
        if (lane.Channel == channel)
            return &lane;
    return nullptr;
}

void TTalkerActivity::Derive()
{
    std::vector<TSpan> all;
    for (TTalkerLane& lane : Lanes) {
        lane.Utterances = JoinSegments(lane.Segments);
        all.insert(all.end(), lane.Utterances.begin(), lane.Utterances.end());
    }
    // Each lane's utterances are in order only within that lane, so the merged list is sorted by
    // start before JoinSegments sees it.
    std::sort(all.begin(), all.end(), [](const TSpan& a, const TSpan& b) { return a.StartMs < b.StartMs; });
    Anyone = JoinSegments(all, 0);
}

std::optional<uint32_t> NextUtterance(const TTalkerActivity& activity, uint32_t timeMs, uint8_t channel)
{
    const auto* spans = UtterancesOf(activity, channel);
    if (!spans)
        return std::nullopt;
    // upper_bound finds the first start strictly after timeMs, so a time that is exactly on a
    // start goes on to the following utterance.
    const auto it = std::upper_bound(spans->begin(), spans->end(), timeMs,
                                     [](uint32_t t, const TSpan& s) { return t < s.StartMs; });
    if (it == spans->end())
        return std::nullopt;
    return it->StartMs;
}

std::optional<uint32_t> PreviousUtterance(const TTalkerActivity& activity, uint32_t timeMs, uint8_t channel)
{
    const auto* spans = UtterancesOf(activity, channel);
    if (!spans)
        return std::nullopt;
    // The last start at or before `timeMs`, stepping back once more within the grace.
    auto it = std::upper_bound(spans->begin(), spans->end(), timeMs,
                               [](uint32_t t, const TSpan& s) { return t < s.StartMs; });
    if (it == spans->begin())
        return std::nullopt;
    --it;
    // StartMs is at or before timeMs here, so the subtraction cannot wrap. With starts at 10000
    // and 20000, a time of 20500 is 500 ms in and goes back to 10000, while a time of 25000 gives
    // 20000.
    if (timeMs - it->StartMs < PreviousGraceMs) {
        if (it == spans->begin())
            return std::nullopt;
        --it;
    }
    return it->StartMs;
}

std::optional<uint32_t> SkipSilenceTarget(const TTalkerActivity& activity, uint32_t timeMs)
{
    const auto& spans = activity.Anyone;
    const auto next = std::upper_bound(spans.begin(), spans.end(), timeMs,
                                       [](uint32_t t, const TSpan& s) { return t < s.StartMs; });
    if (next == spans.end())
        return std::nullopt; // after the last known utterance
    // With no utterance before the next one, the silence is counted from time 0.
    const uint32_t silenceStart = next == spans.begin() ? 0 : std::prev(next)->EndMs;
    if (timeMs < silenceStart)
        return std::nullopt; // someone speaks
    if (next->StartMs - silenceStart <= SkipSilenceLongerMs)
        return std::nullopt;
    // The gap is over 2000 ms here, so StartMs exceeds the lead and cannot wrap. A previous end of
    // 3000 and a next start of 6000 give 5700, which is a jump when timeMs is 5000 and none when
    // it is 5800.
    const uint32_t target = next->StartMs - SkipSilenceLeadMs;
    if (target <= timeMs)
        return std::nullopt;
    return target;
}

} // namespace qrv::talkers
