#pragma once

// What the desktop's media controls see of the player (the MPRIS 2 player interface), and the
// decisions about it that need no bus: which properties changed between two looks at the
// player, where a relative or absolute seek lands, and the volume's two scales. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

enum class TPlaybackStatus { Playing, Paused, Stopped };

// "Playing", "Paused" or "Stopped".
const char* PlaybackStatusName(TPlaybackStatus status);

// The open recording as a track.
struct TMediaTrack {
    std::string TrackId;  // a D-Bus object path; changes with every opening
    int64_t LengthUs = 0; // the recording's total time
    std::string Title;    // the file name
    std::string Url;      // file:// URL of the file
    std::string Comment;  // the recording's summary; empty when it has none
    bool operator==(const TMediaTrack&) const = default;
};

// One look at the player. Rates are playback speed factors (1.0: real time).
struct TMediaPlayerState {
    TPlaybackStatus Status = TPlaybackStatus::Stopped;
    std::optional<TMediaTrack> Track; // none while no recording is open
    double Volume = 0;                // 0.0 .. 1.0
    double Rate = 1.0;
    double MinimumRate = 1.0;
    double MaximumRate = 1.0;
    bool CanPlay = false;
    bool CanPause = false;
    bool CanSeek = false;
    bool operator==(const TMediaPlayerState&) const = default;
};

// The MPRIS property names of the player interface whose values differ between `before`
// and `after` ("PlaybackStatus", "Metadata", "Volume", "Rate", "MinimumRate", "MaximumRate",
// "CanPlay", "CanPause", "CanSeek"), in that order. Position never counts: the desktop learns
// of jumps from the Seeked signal and extrapolates the rest.
std::vector<std::string> ChangedProperties(const TMediaPlayerState& before, const TMediaPlayerState& after);

// The track id of the `serial`-th opening: "/org/mpris/MediaPlayer2/Track/<serial>".
std::string TrackIdFor(uint64_t serial);

// Seek(offset): the position `offsetUs` away from `positionUs`, at least 0. None when it
// would pass the end of a track `lengthUs` long: that asks for the next track, and there is
// none.
std::optional<int64_t> RelativeSeekTarget(int64_t positionUs, int64_t offsetUs, int64_t lengthUs);

// SetPosition(trackId, position): the position, or none when the call is to be ignored (no
// track, another track's id, a position below 0 or beyond the track's length).
std::optional<int64_t> AbsoluteSeekTarget(const std::optional<TMediaTrack>& track, const std::string& trackId,
                                          int64_t positionUs);

// The volume slider's 0..100 and the desktop's 0.0..1.0; out-of-range and non-finite values
// are held to the range (NaN: 0).
double VolumeFromPercent(int percent);
int PercentFromVolume(double volume);

} // namespace qrv

namespace qrv {

// The player as the desktop's media controls drive it. Window thread only; no call raises.
class IMediaPlayer {
public:
    virtual ~IMediaPlayer() = default;
    virtual TMediaPlayerState State() const = 0;
    // The time of the current record, in microseconds; 0 while no recording is open.
    virtual int64_t PositionUs() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void PlayPause() = 0;
    virtual void Stop() = 0;
    // Goes to the record at `positionUs` (within the open track), decoding its picture from
    // the key frame before it as a playbar release does.
    virtual void SeekTo(int64_t positionUs) = 0;
    // 0.0 .. 1.0.
    virtual void SetVolume(double volume) = 0;
    // Within State().MinimumRate .. MaximumRate; 0 is never passed.
    virtual void SetRate(double rate) = 0;
    // Opens the recording at `uri` (a file:// URL or a path) and plays it.
    virtual void OpenUri(const std::string& uri) = 0;
    virtual void Raise() = 0;
    virtual void Quit() = 0;
};

} // namespace qrv
