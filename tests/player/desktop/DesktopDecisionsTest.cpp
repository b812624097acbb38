// The desktop integration's decisions without a bus: what the command line asks for, which
// media player properties changed, where seeks land, the volume's two scales, and when the
// screen-saver inhibition is taken and given back while answers are in flight.

#include "CommandLine.h"
#include "InhibitDecision.h"
#include "MediaPlayerState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qrv;

namespace {

using Args = std::vector<std::string>;

TEST(PlayerCommandLine, ActionsRecordingsAndErrors)
{
    // seconds -1 and an empty screenshot are what a Run case expects when no --screenshot-after is
    // given.
    struct Case {
        const char* name;
        Args arguments;
        TCommandAction action;
        Args recordings;
        double seconds;
        const char* screenshot;
    } cases[] = {
        {"nothing", {}, TCommandAction::Run, {}, -1, ""},
        {"a recording", {"a.crd"}, TCommandAction::Run, {"a.crd"}, -1, ""},
        {"help wins over a recording", {"a.crd", "--help"}, TCommandAction::Help, {}, -1, ""},
        {"short help", {"-h"}, TCommandAction::Help, {}, -1, ""},
        {"version", {"--version", "--bogus"}, TCommandAction::Version, {}, -1, ""},
        {"screenshot around a recording", {"--screenshot-after", "1.5", "s.png", "a.crd"}, TCommandAction::Run,
         {"a.crd"}, 1.5, "s.png"},
        {"Qt options keep their values out of the recordings",
         {"-platform", "offscreen", "--style=fusion", "-session", "x1", "-reverse", "a.crd"}, TCommandAction::Run,
         {"a.crd"}, -1, ""},
        {"a lone dash is a file", {"-"}, TCommandAction::Run, {"-"}, -1, ""},
        {"after -- everything is a file", {"--", "--help", "-x.crd"}, TCommandAction::Run, {"--help", "-x.crd"}, -1, ""},
        {"unknown long option", {"a.crd", "--bogus"}, TCommandAction::Error, {}, -1, ""},
        {"unknown short option", {"-x"}, TCommandAction::Error, {}, -1, ""},
        {"a Qt flag does not take a value", {"-reverse=1"}, TCommandAction::Error, {}, -1, ""},
        {"screenshot without its values", {"--screenshot-after", "1"}, TCommandAction::Error, {}, -1, ""},
        {"screenshot seconds not a number", {"--screenshot-after", "soon", "s.png"}, TCommandAction::Error, {}, -1, ""},
        {"negative screenshot seconds", {"--screenshot-after", "-1", "s.png"}, TCommandAction::Error, {}, -1, ""},
        {"Qt option without its value", {"-display"}, TCommandAction::Error, {}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPlayerCommandLine parsed = ParsePlayerCommandLine(c.arguments);
        EXPECT_EQ(parsed.Action, c.action);
        // The error text must be set exactly when the action is Error; it is printed if this
        // fails.
        EXPECT_EQ(parsed.Action == TCommandAction::Error, !parsed.Error.empty()) << parsed.Error;
        // For Help, Version and Error only the action is compared, which is why those cases list
        // no recordings.
        if (c.action != TCommandAction::Run)
            continue;
        EXPECT_EQ(parsed.Recordings, c.recordings);
        EXPECT_EQ(parsed.ScreenshotSeconds, c.seconds);
        EXPECT_EQ(parsed.ScreenshotPath, c.screenshot);
    }
    EXPECT_NE(ParsePlayerCommandLine({"--frobnicate"}).Error.find("--frobnicate"), std::string::npos)
        << "the error names the option";
    // rfind starting at position 0 only matches at the very beginning, so this checks that the
    // version text starts with the player's name and a space.
    EXPECT_EQ(PlayerVersionText().rfind("BrisaPlayer ", 0), 0u);
}

// The baseline every ChangedProperties case starts from: playing track 1 with length 60'000'000,
// volume 0.4, and able to play, pause and seek.
TMediaPlayerState Playing()
{
    TMediaPlayerState state;
    state.Status = TPlaybackStatus::Playing;
    state.Track = TMediaTrack{TrackIdFor(1), 60'000'000, "a.crd", "file:///r/a.crd", ""};
    state.Volume = 0.4;
    state.CanPlay = state.CanPause = state.CanSeek = true;
    return state;
}

TEST(MediaPlayerState, EachChangeNamesItsPropertyAndNothingElse)
{
    struct Case {
        const char* name;
        void (*change)(TMediaPlayerState&);
        std::vector<std::string> changed;
    } cases[] = {
        {"nothing", [](TMediaPlayerState&) {}, {}},
        {"paused", [](TMediaPlayerState& s) { s.Status = TPlaybackStatus::Paused; }, {"PlaybackStatus"}},
        {"another track", [](TMediaPlayerState& s) { s.Track->TrackId = TrackIdFor(2); }, {"Metadata"}},
        {"the summary", [](TMediaPlayerState& s) { s.Track->Comment = "memo"; }, {"Metadata"}},
        {"volume", [](TMediaPlayerState& s) { s.Volume = 0.45; }, {"Volume"}},
        {"rate", [](TMediaPlayerState& s) { s.Rate = 1.5; s.MaximumRate = 2; }, {"Rate", "MaximumRate"}},
        {"closed", [](TMediaPlayerState& s) {
             s.Track.reset();
             s.Status = TPlaybackStatus::Stopped;
             s.CanPlay = s.CanPause = s.CanSeek = false;
         }, {"PlaybackStatus", "Metadata", "CanPlay", "CanPause", "CanSeek"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMediaPlayerState after = Playing();
        c.change(after);
        // Both arguments are freshly built baselines with only one changed, so the expected list
        // names just what that change touched, in the order ChangedProperties reports it; in
        // "closed", Volume and Rate stay out because they did not change.
        EXPECT_EQ(ChangedProperties(Playing(), after), c.changed);
    }
    EXPECT_STREQ(PlaybackStatusName(TPlaybackStatus::Paused), "Paused");
}

TEST(MediaPlayerState, SeeksLandInsideTheTrackOrAreIgnored)
{
    constexpr int64_t length = 60'000'000;
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Relative {
        int64_t position, offset;
        std::optional<int64_t> target;
    } relatives[] = {
        {10'000'000, 5'000'000, 15'000'000},
        {10'000'000, -20'000'000, 0},    // before the start: the start
        {50'000'000, 10'000'000, length}, // exactly the end
        {50'000'000, 10'000'001, std::nullopt}, // past the end: no next track
        {50'000'000, max, std::nullopt},  // no wrap-around
        {50'000'000, -max - 1, 0},
    };
    // A target before the start clamps to 0, exactly the length is kept, and anything past the end
    // is nullopt; 50'000'000 + max would overflow int64, so its nullopt shows no wrap-around,
    // while 50'000'000 + (-max - 1) clamps to 0.
    for (const Relative& r : relatives)
        EXPECT_EQ(RelativeSeekTarget(r.position, r.offset, length), r.target) << r.position << " + " << r.offset;

    const std::optional<TMediaTrack> track = Playing().Track;
    // A position is accepted only for the current track's id and only in 0..length inclusive; a
    // stale id, -1, length + 1 or no track give nullopt.
    EXPECT_EQ(AbsoluteSeekTarget(track, TrackIdFor(1), 30'000'000), 30'000'000);
    EXPECT_EQ(AbsoluteSeekTarget(track, TrackIdFor(1), length), length);
    EXPECT_EQ(AbsoluteSeekTarget(track, TrackIdFor(2), 30'000'000), std::nullopt) << "a stale track id";
    EXPECT_EQ(AbsoluteSeekTarget(track, TrackIdFor(1), -1), std::nullopt);
    EXPECT_EQ(AbsoluteSeekTarget(track, TrackIdFor(1), length + 1), std::nullopt);
    EXPECT_EQ(AbsoluteSeekTarget(std::nullopt, TrackIdFor(1), 0), std::nullopt);
}

TEST(MediaPlayerState, VolumeScalesMeetAndHoldToTheirRange)
{
    // Every whole percent survives the round trip through the volume scale unchanged.
    for (int percent = 0; percent <= 100; ++percent)
        EXPECT_EQ(PercentFromVolume(VolumeFromPercent(percent)), percent);
    EXPECT_EQ(PercentFromVolume(0.5), 50);
    EXPECT_EQ(PercentFromVolume(0.004), 0);
    // 0.004 and 0.006 are 0.4 % and 0.6 %, which round to the nearest percent, 0 and 1.
    EXPECT_EQ(PercentFromVolume(0.006), 1);
    EXPECT_EQ(PercentFromVolume(-3), 0);
    EXPECT_EQ(PercentFromVolume(7), 100);
    // Out-of-range volumes clamp to 0..100, NaN reads as 0 and infinity as 100.
    EXPECT_EQ(PercentFromVolume(std::nan("")), 0);
    EXPECT_EQ(PercentFromVolume(std::numeric_limits<double>::infinity()), 100);
    // 150 % clamps to full volume, 1.0.
    EXPECT_EQ(VolumeFromPercent(150), 1.0);
}

// One step of a sequence: an event and what it must ask for.
struct InhibitEvent {
    // Want and Unwant call Want(true) and Want(false); Answer and Fail call Answered with the
    // handle or with nullopt.
    enum { Want, Unwant, Answer, Fail } kind;
    std::string handle; // Answer: the handle the service gave
    // The action this step must return; released is only compared when it is Release.
    TInhibitDecision::TAction action;
    std::string released; // Release: the handle given back
};

TEST(InhibitDecision, TakesOneAndGivesItBackWhateverOrderTheAnswersComeIn)
{
    using A = TInhibitDecision::TAction;
    struct Case {
        const char* name;
        std::vector<InhibitEvent> events;
        bool heldAtEnd;
    } cases[] = {
        {"play, answer, pause", {{InhibitEvent::Want, "", A::Inhibit, ""}, {InhibitEvent::Answer, "7", A::None, ""},
                                 {InhibitEvent::Unwant, "", A::Release, "7"}}, false},
        {"paused before the answer: given back when it comes",
         {{InhibitEvent::Want, "", A::Inhibit, ""}, {InhibitEvent::Unwant, "", A::None, ""},
          {InhibitEvent::Answer, "8", A::Release, "8"}}, false},
        {"pause and play again before the answer: one request, kept",
         {{InhibitEvent::Want, "", A::Inhibit, ""}, {InhibitEvent::Unwant, "", A::None, ""},
          {InhibitEvent::Want, "", A::None, ""}, {InhibitEvent::Answer, "9", A::None, ""}}, true},
        {"wanted twice: asked once", {{InhibitEvent::Want, "", A::Inhibit, ""}, {InhibitEvent::Want, "", A::None, ""},
                                      {InhibitEvent::Answer, "1", A::None, ""}, {InhibitEvent::Want, "", A::None, ""}}, true},
        {"a failed request holds nothing and is not repeated while still wanted",
         {{InhibitEvent::Want, "", A::Inhibit, ""}, {InhibitEvent::Fail, "", A::None, ""},
          {InhibitEvent::Want, "", A::None, ""}, {InhibitEvent::Unwant, "", A::None, ""},
          {InhibitEvent::Want, "", A::Inhibit, ""}}, false},
        {"an answer nobody asked for is ignored", {{InhibitEvent::Answer, "5", A::None, ""}}, false},
        {"stop without play does nothing", {{InhibitEvent::Unwant, "", A::None, ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decision per case, so no request or handle carries over between cases.
        TInhibitDecision decision;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const InhibitEvent& e = c.events[i];
            TInhibitDecision::TStep step;
            switch (e.kind) {
            // Only one Inhibit goes out while a request is pending or a handle is held; turning
            // the want off while waiting defers the Release until the answer arrives with its
            // handle, and after a failed answer nothing is asked again until the want goes off and
            // back on.
            case InhibitEvent::Want: step = decision.Want(true); break;
            case InhibitEvent::Unwant: step = decision.Want(false); break;
            case InhibitEvent::Answer: step = decision.Answered(e.handle); break;
            case InhibitEvent::Fail: step = decision.Answered(std::nullopt); break;
            }
            EXPECT_EQ(step.Action, e.action) << "event " << i;
            if (e.action == A::Release) {
                EXPECT_EQ(step.Handle, e.released) << "event " << i;
            }
        }
        // Held() has a handle at the end exactly when an answered request is still wanted.
        EXPECT_EQ(decision.Held().has_value(), c.heldAtEnd);
    }
}

} // namespace
