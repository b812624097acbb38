#pragma once

// The channel mixer: up to 255 channels of decoded sound, each played by its own looping
// secondary buffer of 250 ms on the default device.
//
// Decoded PCM is queued per channel (WritePCM). Every 20 ms the push thread runs one refill
// round (PushAll): for each playing channel it writes queued sound, or silence when nothing
// is queued, into the part of the buffer that has been played since the last round. A
// buffer is therefore a fixed delay line: sound queued now is heard one buffer length
// (about 250 ms) later. At most one second of sound waits in a channel's queue; past that
// the queue is emptied.
//
// Threads: the mixer's main thread calls StartMixer, StopMixer, ClearMixer, WritePCM and
// StopChannel; the push thread calls PushAll. The table lock serialises channel lookup,
// creation and removal, and is held for a whole refill round, so the main thread never
// frees a channel the push thread is refilling (a round of 255 channels takes well under
// a millisecond; see bench/MixerBench.cpp). Each channel's pending lock serialises
// appends (main thread) with reads and removals (push thread).
//
// The buffers' play cursors run on the output device's clock (DirectSoundLite), so a
// refill round writes exactly what the device has played since the round before, and a
// queue stays short as long as the device plays in real time. The push thread writes the
// device's timekeeping and the longest queue to the debug output every 10 s (the
// "[CXMIXER] Output:" line): a device that falls behind real time shows as underruns and
// lost milliseconds there, and as a queue that grows towards the one-second limit.
//
// Whatever the output loses that way is made up in the pauses: while a channel's queue
// holds more than one device period and BacklogMarginMs, each refill first drops quiet
// 10 ms stretches from the front of the queue (never sound above QuietLevel), so the delay
// line returns to its length at the next pause instead of growing until the queue is
// emptied whole at one second.

#include "AudioMessages.h"
#include "DirectSoundLite.h"
#include "MixerLog.h"
#include "OutputTiming.h"
#include "SpeechStretch.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct SpeexResamplerState_;

namespace qrv {

// A wave format as the mixer's form stores it: the 18-byte structure and its extra bytes
// in the first 128 bytes, then one flag byte. The mixer reads only the structure.
#pragma pack(push, 1)
struct TWaveFormatRecord {
    WAVEFORMATEX Format;
    uint8_t Extra[128 - sizeof(WAVEFORMATEX)] = {};
    uint8_t Flag = 0;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatRecord) == 129);

struct TCodecFormatRecords {
    TWaveFormatRecord Input;
    TWaveFormatRecord Output;
};

// The input and output format records of codec type 0 to 4 (MPEG Layer-3 at 8 and
// 22.05 kHz, Speex narrow, wide and ultra-wide band); none for any other type. The output
// is always 16-bit mono PCM; the Speex inputs are the same PCM, the MPEG inputs carry the
// MPEG format tag, rate and byte rate only (block align 1, no extra bytes).
std::optional<TCodecFormatRecords> CodecFormatRecords(int codec);

// The message of a DirectSound result code; "Unrecognized Error" for unknown codes.
std::string DirectXErrorText(HRESULT code);

// An error of the mixer with a message of its own ("CreatePrimaryBuffer Failed.").
class EMixerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A checked DirectSound call failed: the result code and DirectXErrorText's message.
class EDirectXError : public EMixerError {
public:
    explicit EDirectXError(HRESULT code) : EMixerError(DirectXErrorText(code)), ErrorCode(code) {}
    HRESULT ErrorCode;
};

class TQRVDirectSound;

// One channel: a looping secondary buffer of 250 ms and the queue of sound waiting for it.
class TQRVDSChannel {
public:
    // Builds the channel's state from the owner's format records; the buffer comes later
    // (CreateBuffer). Says "TQRVDSChannel.Create Begin" in the debug output.
    explicit TQRVDSChannel(TQRVDirectSound& owner);
    ~TQRVDSChannel();
    TQRVDSChannel(const TQRVDSChannel&) = delete;
    TQRVDSChannel& operator=(const TQRVDSChannel&) = delete;

    // Creates the secondary buffer at FWFEOut, FBufferBytes long. False (with the debug
    // line "[CXMIXER] CreateSoundBuffer Failed.") when it cannot; throws EMixerError when
    // the device refuses the format and EDirectXError when the volume cannot be set.
    bool CreateBuffer();

    // Queues `count` bytes of PCM, time-stretched at the owner's speed (SetSpeed) unless that
    // is 100 and nothing of an earlier speed is held back; the first sound starts the buffer
    // playing. Dropped when the channel is not initialised, has no buffer, or was stopped
    // after playing.
    // Main thread. Throws EDirectXError when the buffer cannot start.
    void AddPCM(const void* buffer, uint32_t count);
    void StartPlaying();
    // Stops the buffer and rewinds it; later sound is dropped. Throws EDirectXError.
    void Stop();
    // Refills the part of the buffer played since the last refill, at most once per
    // push period. Push thread.
    void Push();
    // Writes `n` queued bytes, or `n` bytes of silence, at FWritePos and advances it.
    void WriteData(uint32_t n);
    void WriteSilence(uint32_t n);
    // From now on the queue is played at `ratio` device frames per arriving frame
    // (TOutputTiming::DeviceRatio), resampled; 1 copies it as it is. Push thread, or the
    // main thread before the channel is handed to the push thread.
    void FollowDeviceClock(double ratio);
    // Once a QueueWindowMs of continuous sound: how far the queue's lowest level stayed
    // from TargetLowWaterMs sets FCorrection, which speeds up (or slows down) the playing
    // of the queue by that many ms over CorrectionSpanMs, plus the sum of such excesses over
    // IntegralSpanMs, within MaxCorrection. The device
    // clock's ratio keeps the queue from drifting; this takes out what the measurement
    // misses (a device that changes pace, the sender's own jitter) before it adds up to a
    // backlog or to a queue that runs dry.
    void HoldQueueLevel(uint32_t now);
    // The queued sound as the device will play it, in bytes of the output format.
    size_t QueuedDeviceBytes() const;

    // State, for the mixer's owner and for tests.
    int ChannelID() const { return FChannelID; }
    bool Initialized() const { return FInitialized; }
    bool Playing() const { return FPlaying.load(); }
    bool PushEnabled() const { return FPushEnabled.load(); }
    bool FirstData() const { return FFirstData; }
    uint32_t BufferBytes() const { return FBufferBytes; }
    uint32_t MaxPendingBytes() const { return FMaxPendingBytes; }
    uint32_t WritePos() const { return FWritePos; }
    size_t PendingBytes() const;
    IDirectSoundBuffer* Buffer() const { return FDSBuffer; }
    const WAVEFORMATEX& OutputFormat() const { return FWFEOut; }

    static constexpr uint32_t BufferMs = 250;      // the looping buffer: the delay line, in ms
    static constexpr uint32_t MaxLatencyMs = 1000; // queued sound kept at most, in ms
    // A queue holds at most about one device period and one packet while the output keeps
    // real time; beyond this much more the channel is behind (the device stalled, or the
    // sender delivered late and then in a burst), in ms. Up to there the queue's level
    // control takes a stall out by playing a little faster (MaxCorrection), with nothing
    // dropped, while the pictures follow the latency.
    static constexpr uint32_t BacklogMarginMs = 500;
    // A stretch of 10 ms whose samples all stay below this level (16-bit scale, about
    // -30 dBFS) is a pause that may be dropped to catch up.
    static constexpr int QuietLevel = 1024;
    static constexpr int32_t DefaultVolume = -50;  // hundredths of a decibel
    // Resampling ratios are kept to 1/32768 (30 parts per million; the queue's level control
    // takes out the rest): the resampler's fraction arithmetic multiplies two such numbers
    // in 32 bits when the ratio changes, and finer ratios overflow there and lose sound.
    static constexpr uint32_t ResampleScale = 32768;
    static constexpr uint32_t QueueWindowMs = 1000;
    static constexpr double TargetLowWaterMs = 80;
    static constexpr double CorrectionSpanMs = 5000;
    static constexpr double IntegralSpanMs = 100000;
    static constexpr double MaxCorrection = 0.03;

private:
    friend class TQRVDirectSound;

    void Queue(const void* buffer, uint32_t count);
    // The sound to queue for `count` bytes at `buffer` at the owner's speed: the same bytes,
    // or FStretched's. Main thread.
    std::pair<const void*, uint32_t> Stretch(const void* buffer, uint32_t count);
    // `bytes` left the front of the queue; FPendingLock held.
    void Consumed(size_t bytes);
    // Tells the owner's timing that the queue's front goes out `aheadBytes` after the play cursor.
    void NoteWrite(uint32_t aheadBytes);
    // Writes `n` bytes at FWritePos (up to the buffer's end) of the `span` bytes played
    // since the last refill; queued sound first, silence when the queue runs out.
    void Fill(uint32_t n, uint32_t span);
    // Drops quiet stretches from the front of a queue that holds more than one device
    // period and BacklogMarginMs.
    void DropQuietBacklog();

    TQRVDirectSound& FOwner;
    bool FInitialized = false;
    uint32_t FMaxPendingBytes = 0;
    uint32_t FWritePos = 0;
    WAVEFORMATEX FWFEIn{};
    WAVEFORMATEX FWFEOut{};
    IDirectSound* FDirectSound = nullptr; // one reference of the owner's device
    IDirectSoundBuffer* FDSBuffer = nullptr;
    std::vector<uint8_t> FPending; // queued PCM, oldest first
    mutable std::mutex FPendingLock;
    uint32_t FBufferBytes = 0;
    bool FFirstData = true;
    int FChannelID = 0;
    std::atomic<bool> FPlaying{false};
    uint32_t FLastPush = 0; // tick count of the last refill
    bool FQueueIdle = true; // the last refill ran out of queued sound (push thread)
    int32_t FVolume = DefaultVolume;
    std::atomic<bool> FPushEnabled{false};
    SpeexResamplerState_* FResampler = nullptr; // none while the device keeps the system's time
    uint32_t FResampleDen = ResampleScale;      // its ratio: input frames per output frame = Scale / this
    double FCorrection = 0;                     // HoldQueueLevel's share of the ratio
    double FIntegral = 0;                       // and its lasting part
    size_t FLowWater = SIZE_MAX;                // lowest queue in this window, bytes
    bool FWindowIdle = false;                   // the queue ran out in this window
    uint32_t FWindowStart = 0;
    std::vector<int16_t> FScratch;              // one refill's resampled sound
    std::unique_ptr<TSpeechStretch> FStretch;   // while the speed is not 100 (main thread)
    std::vector<int16_t> FStretchIn;            // its input for one AddPCM, aligned
    std::vector<int16_t> FStretched;            // and its output
    // When the queued sound is due, for the latency: one entry per queued piece, the queue's
    // byte counts at its ends and when its first byte is due on the steady clock in ms. A
    // packet's sound is due from its arrival on; the pieces of one packet (its frames, queued
    // together) follow each other. Under FPendingLock.
    struct TArrival {
        uint64_t Begin, End;
        double DueMs;
    };
    std::deque<TArrival> FArrivals;
    double FLastQueuedAtMs = -1e300; // when the last piece was queued
    double FLastDueEndMs = 0;        // and when the sound after it is due
    uint64_t FQueuedTotal = 0; // bytes ever queued
    uint64_t FTakenTotal = 0;  // bytes ever taken from the front (written, dropped, cleared)
};

// Runs the owner's refill round every push period while enabled.
class TQRVPushThread {
public:
    explicit TQRVPushThread(TQRVDirectSound& owner);
    // Stops the loop and waits for the thread to end.
    ~TQRVPushThread();
    TQRVPushThread(const TQRVPushThread&) = delete;
    TQRVPushThread& operator=(const TQRVPushThread&) = delete;

    // Enabling wakes the loop at once so that its timed waits start now.
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled.load(); }

private:
    void Execute();
    // Waits for the event (auto-reset) for `timeoutMs` (negative: without limit). True when
    // it was signalled, false on time-out.
    bool WaitEvent(int timeoutMs);
    void SignalEvent();

    TQRVDirectSound& m_owner;
    const int m_periodMs;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_terminated{false};
    std::mutex m_eventLock;
    std::condition_variable m_eventCondition;
    bool m_signalled = false;
    std::thread m_thread;
};

// What the mixer runs on; the defaults are the real device, clock and thread.
struct TQRVMixerOptions {
    // Creates the device object (default: DirectSoundCreate on the default device).
    std::function<HRESULT(IDirectSound**)> CreateDevice;
    // The system tick count in ms (default: GetTickCount).
    std::function<uint32_t()> TickCount;
    // False: no push thread; the caller runs PushAll itself (tests).
    bool RunPushThread = true;
    // The device's clock against the system's (default: measured, TOutputTiming).
    std::function<double()> DeviceRatio;
};

class TQRVDirectSound {
public:
    static constexpr int MaxChannels = 255;

    // `log` receives the log lines and may be null.
    explicit TQRVDirectSound(IMixerLog* log = nullptr, TQRVMixerOptions options = {});
    // Stops the push thread and releases the device; channels still present go with it.
    ~TQRVDirectSound();
    TQRVDirectSound(const TQRVDirectSound&) = delete;
    TQRVDirectSound& operator=(const TQRVDirectSound&) = delete;

    // Store a format record; the current 18-byte copy follows it.
    void SetInputFormat(const TWaveFormatRecord& record);
    void SetOutputFormat(const TWaveFormatRecord& record);

    // Creates the device and its primary buffer at the output format and enables the push
    // thread. Without a device the mixer stays not started; throws EMixerError
    // ("CreatePrimaryBuffer Failed.") when the primary buffer cannot be set up.
    void StartMixer();
    // ClearMixer, then releases the primary buffer and the device.
    void StopMixer();
    // Pauses the push thread and stops and removes every channel; the device stays.
    void ClearMixer();
    // A codec switch: every channel goes, to come back on the next refill round in the
    // formats set last (SetInputFormat, SetOutputFormat), while the device and its output
    // stay open and running (the output mixes buffers of any rate), so that the receiving
    // thread never waits for the device. Not started: StartMixer.
    void SwitchFormats();
    bool Started() const { return FStarted.load(); }

    // Queues decoded sound for channel `channel` (1 to 255), creating the channel on first
    // use. Dropped while the mixer is not started. Main thread.
    void WritePCM(int channel, const void* pcm, uint32_t bytes);
    // The channel, created on demand; null when its creation failed or `channel` is not
    // 1 to 255. The pointer stays valid until the main thread removes the channel.
    TQRVDSChannel* GetChannel(int channel);
    // A talker's volume in hundredths (100: as it arrives), kept for channel `channel`
    // (1 to 255) whether or not it exists, until changed or the mixer goes; held to
    // MaxChannelGain. Applied from the next refill on to what is written into the
    // channel's buffer, with saturation. Any thread.
    void SetChannelGain(int channel, uint32_t gain);
    uint32_t ChannelGain(int channel) const;
    // The playback speed in hundredths (AudioMessages.h, CXCommandSpeed), held to MinSpeed..
    // MaxSpeed: sound queued from now on is time-stretched to play in 100 / speed of its
    // time at its own pitch (TSpeechStretch), so the queues and the delay line keep their
    // real-time length while the player sends faster or slower. What is queued already
    // plays as it is. Until the mixer goes; any thread.
    void SetSpeed(uint32_t speed);
    uint32_t Speed() const { return FSpeed.load(); }
    // Stops and removes the channel; nothing when it does not exist. Throws EDirectXError
    // when the buffer cannot be stopped (the channel then stays).
    void StopChannel(int channel);
    // One refill round: creates every missing channel and refills the playing ones.
    // Does nothing while the mixer is not started. Push thread.
    void PushAll();

    // The device object (null when none), for tests and diagnostics.
    IDirectSound* DirectSound() const { return FDirectSound; }
    uint32_t PrimaryBytes() const { return FPrimaryBytes; }
    const WAVEFORMATEX& CurrentOutputFormat() const { return FCurrentOutputFormat; }
    const WAVEFORMATEX& CurrentInputFormat() const { return FCurrentInputFormat; }
    // Number of channels in the table.
    int ChannelCount() const;

    const int32_t PushPeriodMs = 20; // refill period, in ms
    // How often the push thread writes the output's timekeeping to the debug output, in ms.
    static constexpr uint32_t OutputReportPeriodMs = 10000;

    // The debug line of the output's timekeeping (see DSOUTPUTSTATS), with the most sound
    // any playing channel has queued: "[CXMIXER] Output: ...". Empty without a device.
    // The push thread writes it every OutputReportPeriodMs and StopMixer once more.
    std::string OutputReport(uint32_t queuedMaxBytes) const;

    // Arrival to ear of a packet's sound, in ms (TOutputTiming), rounded; 0 until the
    // device has taken its first period. Any thread.
    uint32_t LatencyMs() const { return FLatencyMs.load(); }
    // The device's clock against the system's (TOutputTiming::DeviceRatio). Any thread.
    double DeviceRatio() const { return FDeviceRatio.load(); }
    // Quiet sound dropped to catch up, and refills whose queue ran dry inside the sound
    // (as the output line reports them).
    uint64_t CaughtUpBytes() const { return FCaughtUpBytes.load(); }
    uint32_t DryRuns() const { return FDryRuns.load(); }

private:
    friend class TQRVDSChannel;

    TQRVDSChannel* GetChannelLocked(int channel);
    // Stops and removes every channel; the caller holds the table lock.
    void RemoveChannelsLocked();
    bool CreatePrimaryBuffer();
    void Log(const std::string& text) const;
    uint32_t TickCount() const;
    void ReportOutput();
    // Feeds the device's figures to FTiming and publishes its results.
    void KeepTime();
    // A channel's refill measurement (TOutputTiming::Wrote). Push thread, or the main thread
    // as a channel starts.
    void NoteWrite(double arrivalMs, double aheadMs);

    uint32_t FLastOutputReport = 0;   // tick count of the last output line (push thread)
    bool FOutputReported = false;
    std::atomic<uint32_t> FQueuedMaxBytes{0}; // most queued by a channel since the last line
    std::atomic<uint32_t> FDryRuns{0};        // refills whose queue ran out inside the sound
    std::atomic<uint64_t> FDryBytes{0};       // and the silence they wrote instead
    std::atomic<uint64_t> FCaughtUpBytes{0};  // quiet sound dropped from queues to catch up
    std::mutex FTimingLock;
    TOutputTiming FTiming; // under FTimingLock
    std::atomic<double> FDeviceRatio{1.0};
    std::atomic<uint32_t> FLatencyMs{0};

    IMixerLog* FLog;
    TQRVMixerOptions FOptions;
    IDirectSound* FDirectSound = nullptr;
    mutable std::mutex FTableLock;
    uintptr_t FCooperativeWindow = 0; // the desktop: no window of ours owns the sound
    IDirectSoundBuffer* FPrimaryBuffer = nullptr;
    uint32_t FPrimaryBytes = 0;
    WAVEFORMATEX FCurrentInputFormat{};
    WAVEFORMATEX FCurrentOutputFormat{};
    TWaveFormatRecord FOutputFormatRecord{};
    TWaveFormatRecord FInputFormatRecord{};
    std::array<std::unique_ptr<TQRVDSChannel>, MaxChannels + 1> FChannels; // slot 0 unused
    std::array<std::atomic<uint32_t>, MaxChannels + 1> FGains;              // hundredths; slot 0 unused
    std::atomic<bool> FStarted{false};
    std::atomic<uint32_t> FSpeed{UnitySpeed};
    std::unique_ptr<TQRVPushThread> FPushThread;
};

} // namespace qrv
