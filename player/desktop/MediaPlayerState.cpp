/*
 * Implements the bus-free MPRIS decisions: which properties differ, track ids, seek targets and
 * the two volume scales. Each function reads only its arguments.
 */
#include "MediaPlayerState.h"

#include <algorithm>
#include <cmath>

namespace qrv {

const char* PlaybackStatusName(TPlaybackStatus status)
{
    switch (status) {
    case TPlaybackStatus::Playing: return "Playing";
    case TPlaybackStatus::Paused: return "Paused";
    // Breaks out so the fallback return below also covers any value outside the enum.
    case TPlaybackStatus::Stopped: break;
    }
    return "Stopped";
}

std::vector<std::string> ChangedProperties(const TMediaPlayerState& before, const TMediaPlayerState& after)
{
    std::vector<std::string> changed;
    // Appends the name when the values differ, so the order of the calls below fixes the order of
    // the names.
    const auto check = [&](bool differs, const char* name) {
        if (differs)
            changed.emplace_back(name);
    };
    check(before.Status != after.Status, "PlaybackStatus");
    // Compares the whole optional track. Gaining or losing a track, or a change to any field
    // including Comment, counts.
    check(before.Track != after.Track, "Metadata");
    check(before.Volume != after.Volume, "Volume");
    check(before.Rate != after.Rate, "Rate");
    check(before.MinimumRate != after.MinimumRate, "MinimumRate");
    check(before.MaximumRate != after.MaximumRate, "MaximumRate");
    check(before.CanPlay != after.CanPlay, "CanPlay");
    check(before.CanPause != after.CanPause, "CanPause");
    check(before.CanSeek != after.CanSeek, "CanSeek");
    return changed;
}

std::string TrackIdFor(uint64_t serial)
{
    return "/org/mpris/MediaPlayer2/Track/" + std::to_string(serial);
}

std::optional<int64_t> RelativeSeekTarget(int64_t positionUs, int64_t offsetUs, int64_t lengthUs)
{
    // Saturating: an offset near the ends of the 64-bit range must not wrap around.
    int64_t target = 0;
    // On overflow, the offset's sign tells which end of the range was passed.
    if (__builtin_add_overflow(positionUs, offsetUs, &target))
        target = offsetUs < 0 ? 0 : INT64_MAX;
    // A target exactly at the end is kept. Position 5 s + offset 3 s on a 7 s track gives 8 s, so
    // none; 2 s − 5 s gives −3 s, held to 0.
    if (target > lengthUs)
        return std::nullopt;
    return std::max<int64_t>(target, 0);
}

std::optional<int64_t> AbsoluteSeekTarget(const std::optional<TMediaTrack>& track, const std::string& trackId,
                                          int64_t positionUs)
{
    // Both 0 and LengthUs itself are accepted.
    if (!track || track->TrackId != trackId || positionUs < 0 || positionUs > track->LengthUs)
        return std::nullopt;
    return positionUs;
}

double VolumeFromPercent(int percent)
{
    // Clamps first, then scales: 150 gives 1.0 and 37 gives 0.37.
    return std::clamp(percent, 0, 100) / 100.0;
}

int PercentFromVolume(double volume)
{
    // Written as !(volume > 0) because every comparison with NaN is false, so NaN lands here.
    if (!(volume > 0)) // NaN and below
        return 0;
    if (volume >= 1)
        return 100;
    // Rounds to the nearest percent: 0.426 gives 43.
    return static_cast<int>(std::lround(volume * 100));
}

} // namespace qrv
