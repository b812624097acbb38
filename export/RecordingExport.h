#pragma once

// Exports a recording to an ordinary media file (MP4, Matroska, WebM, M4A, Ogg Opus, WAV)
// through libavformat. No Qt; crdexport and the player's export dialog both run it.
//
// Video: the recording's H.264 access units are copied as they are, each stamped with its
// record's play time, from the last key frame at or before the start of the range. WebM
// cannot hold H.264, and the slides drawn into the picture need new frames: those two
// cases decode the video and encode it again (VP9 for WebM, H.264 otherwise).
//
// Sound: every audio record goes through the mixer's own packet receiver and Speex
// decoders (mixer/PacketReceiver.h), so it is decoded exactly as the mixer decodes it. A
// talker's decoded frames follow each other without gaps as the mixer's channel queue plays
// them, and a frame that arrives after its talker fell silent starts at its record's play
// time. The talkers are mixed with the mixer's channel volume and saturation
// (platform/SampleMix.h), resampled once to the output's rate and encoded as AAC (MP4,
// M4A), Opus (Matroska, WebM, Ogg) or 16-bit PCM (WAV, at the recording's own rate).
//
// Memory stays bounded whatever the recording's length: the records are walked twice
// (headers only, then in order with their payloads), and sound is mixed and encoded a
// little behind the walk.
//
// The output is written to a temporary file beside the target and renamed into place only
// when it is complete; any failure or a cancel removes the temporary file. An existing
// target is replaced only with `Overwrite`. The input is opened read-only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

enum class TExportAudio { Mix, Separate, Both };
enum class TExportSlides { Chapters, PictureInPicture, None };

struct TExportOptions {
    std::string Input;
    std::string Output; // the extension picks the container
    uint32_t FromMs = 0;
    std::optional<uint32_t> ToMs;   // none: to the end
    std::vector<int> Talkers;       // audio channels to keep; empty: every talker
    TExportAudio Audio = TExportAudio::Mix;
    TExportSlides Slides = TExportSlides::Chapters;
    std::string Password;           // UTF-8, as typed
    bool PasswordChecked = false;   // the caller made the player's password check already
    bool Overwrite = false;
    // Names of the separate tracks by channel; a channel without one is "Talker N".
    std::function<std::string(int channel)> TalkerName;
};

enum class TExportStatus {
    Done,
    NotARecording, // not a recording, or a version the player does not play
    WrongPassword, // protected, and the password is missing or wrong
    Failed,
    Cancelled,
};

struct TExportResult {
    TExportStatus Status = TExportStatus::Failed;
    std::string Message;   // one line: why it failed, or a warning on success
    bool Truncated = false; // the recording ends inside a record; what it holds was exported
    uint32_t ExportedMs = 0; // play time covered by the output
};

struct TExportProgress {
    uint32_t DoneMs = 0;   // play time exported so far
    uint32_t TotalMs = 0;  // play time of the whole range
    double ElapsedS = 0;   // wall time since the export started
};

// What crdexport's exit status is for a result: 0 done, 2 not a recording or a wrong
// password, 1 anything else.
int ExportExitStatus(TExportStatus status);

// Exports as `options` says. `progress` (may be empty) is called from the calling thread
// every few hundred milliseconds; `cancel` (may be null) is polled per record.
TExportResult ExportRecording(const TExportOptions& options,
                              const std::function<void(const TExportProgress&)>& progress = {},
                              const std::atomic<bool>* cancel = nullptr);

// Parses "SECONDS", "MM:SS" or "HH:MM:SS" (seconds may have a fraction) into ms.
std::optional<uint32_t> ParseExportTime(const std::string& text);
// Parses "1,3,4" into channel numbers 1..255; none for anything else.
std::optional<std::vector<int>> ParseTalkerList(const std::string& text);

} // namespace qrv
