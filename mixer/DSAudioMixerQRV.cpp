/*
 * Plays each talker's PCM through DirectSound-style devices, one secondary buffer per channel,
 * with a background thread that refills them. WritePCM finds or creates a channel, which
 * time-stretches the sound for the playback speed and appends it to a locked pending queue with
 * arrival times. Every push period the thread calls PushAll under the table lock: it reads the
 * device's timing, then each playing channel writes as much as the play cursor has freed,
 * resampled to follow the device clock and scaled by the channel gain, or silence when the queue
 * is empty. StartMixer must run before any sound is accepted; StopMixer, ClearMixer and
 * SwitchFormats remove every channel.
 */
#include "DSAudioMixerQRV.h"

#include "AudioMessages.h"
#include "DebugOutput.h"
#include "GetTickCount.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace qrv {

namespace {

// Scales 16-bit samples by `gain` hundredths, held to the sample range: a loud talker made
// louder flattens at full scale instead of wrapping round into a click.
void ApplyGain(void* region, uint32_t bytes, uint32_t gain)
{
    // Samples are read and written through memcpy, so the region need not be aligned for int16_t;
    // a trailing odd byte is left as it is.
    auto* p = static_cast<uint8_t*>(region);
    for (uint32_t at = 0; at + sizeof(int16_t) <= bytes; at += sizeof(int16_t)) {
        int16_t sample;
        std::memcpy(&sample, p + at, sizeof sample);
        // Example: sample 30000 at gain 150 gives 45000, clamped to 32767; at gain 50 it gives
        // 15000. The int32 product cannot overflow while gain stays below about 65000.
        const int32_t scaled = static_cast<int32_t>(sample) * static_cast<int32_t>(gain) / 100;
        sample = static_cast<int16_t>(std::clamp<int32_t>(scaled, -32768, 32767));
        std::memcpy(p + at, &sample, sizeof sample);
    }
}

__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first vsnprintf only measures the text, on a copy of the argument list, because a
    // va_list cannot be walked twice.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length (a format error) yields an empty string.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

void Check(HRESULT result)
{
    // Any result other than DS_OK, not only failure codes, becomes an EDirectXError.
    if (result != DS_OK)
        throw EDirectXError(result);
}

constexpr uint16_t kMpegLayer3Tag = 0x0055;

WAVEFORMATEX Pcm16Mono(uint32_t rate)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    // One 16-bit mono sample frame is two bytes, so the byte rate is twice the sample rate and
    // each block is two bytes.
    f.nAvgBytesPerSec = rate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    return f;
}

WAVEFORMATEX MpegLayer3Mono(uint32_t rate, uint32_t bytesPerSecond)
{
    WAVEFORMATEX f;
    f.wFormatTag = kMpegLayer3Tag;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    // The compressed format's byte rate is given by the caller; its block is one byte and it has
    // no bit depth.
    f.nAvgBytesPerSec = bytesPerSecond;
    f.nBlockAlign = 1;
    f.wBitsPerSample = 0;
    f.cbSize = 0;
    return f;
}

TWaveFormatRecord Record(const WAVEFORMATEX& format)
{
    TWaveFormatRecord r;
    r.Format = format;
    return r;
}

} // namespace

std::optional<TCodecFormatRecords> CodecFormatRecords(int codec)
{
    // Each case pairs the format the channel receives with the 16-bit mono format it plays. Codecs
    // 0 and 1 take MPEG Layer 3 input, codecs 2 to 4 take PCM at the output rate, and any other
    // codec has no formats.
    switch (codec) {
    case 0:
        return TCodecFormatRecords{Record(MpegLayer3Mono(8000, 2000)), Record(Pcm16Mono(8000))};
    case 1:
        return TCodecFormatRecords{Record(MpegLayer3Mono(22050, 4000)), Record(Pcm16Mono(22050))};
    case 2:
        return TCodecFormatRecords{Record(Pcm16Mono(8000)), Record(Pcm16Mono(8000))};
    case 3:
        return TCodecFormatRecords{Record(Pcm16Mono(16000)), Record(Pcm16Mono(16000))};
    case 4:
        return TCodecFormatRecords{Record(Pcm16Mono(32000)), Record(Pcm16Mono(32000))};
    default:
        return std::nullopt;
    }
}

std::string DirectXErrorText(HRESULT code)
{
    // The HRESULT is compared as an unsigned value so the case labels can be written as plain
    // hexadecimal; a code not listed gets the generic text.
    switch (static_cast<uint32_t>(code)) {
    case 0x00000000u: return "The request completed successfully.";
    case 0x80004001u: return "The function called is not supported at this time.";
    case 0x80004002u: return "The requested COM interface is not available.";
    case 0x80004005u: return "An undetermined error occurred inside the DirectSound subsystem.";
    case 0x80040110u: return "The object does not support aggregation.";
    case 0x80070005u: return "Access is denied.";
    case 0x8007000Eu:
        return "The DirectSound subsystem could not allocate sufficient memory to complete the caller\u00B4s request.";
    case 0x80070057u: return "An invalid parameter was passed to the returning function.";
    case 0x8878000Au:
        return "The request failed because resources, such as a priority level, were already in use by another caller.";
    case 0x8878001Eu: return "The control (volume, pan, and so forth) requested by the caller is not available.";
    case 0x88780032u: return "This function is not valid for the current state of this object.";
    case 0x88780046u: return "The caller does not have the priority level required for the function to succeed.";
    case 0x88780064u: return "The specified wave format is not supported.";
    case 0x88780078u: return "No sound driver is available for use.";
    case 0x88780082u: return "The object is already initialized.";
    case 0x88780096u: return "The buffer memory has been lost and must be restored.";
    case 0x887800A0u:
        return "Another application has a higher priority level, preventing this call from succeeding.";
    case 0x887800AAu:
        return "The IDirectSound::Initialize method has not been called or has not been called successfully before "
               "other methods were called.";
    case 0x887800B4u: return "Tried to create a DSBCAPS_CTRLFX buffer shorter than DSBSIZE_FX_MIN milliseconds.";
    case 0x887800BEu: return "Attempt to use DirectSound 8 functionality on an older DirectSound object.";
    case 0x887800C8u: return "A circular loop of send effects was detected.";
    case 0x887800D2u: return "The GUID specified in an audiopath file does not match a valid MIXIN buffer.";
    case 0x887800DCu:
        return "The effects requested could not be found on the system, or they were found but in the wrong order, "
               "or in the wrong hardware/software locations.";
    case 0x88781161u: return "The object requested was not found (numerically equal to DMUS_E_NOT_FOUND).";
    default: return "Unrecognized Error";
    }
}

// ---------------------------------------------------------------------------------------
// TQRVDSChannel

TQRVDSChannel::TQRVDSChannel(TQRVDirectSound& owner) : FOwner(owner)
{
    // Every start, clear and codec switch makes all 255 channels afresh: in the log file this
    // line made it grow by 12 KB each time, so it goes to the debug output only.
    OutputDebugString("[CXMIXER] TQRVDSChannel.Create Begin");
    // FInitialized stays false until every field below is set; AddPCM refuses sound while it is
    // false.
    FInitialized = false;
    FFirstData = true;
    FDirectSound = FOwner.FDirectSound;
    // The channel holds its own reference to the owner's device, released in the destructor, so
    // the device outlives the channel even if the owner releases it first.
    if (FDirectSound != nullptr)
        FDirectSound->AddRef();
    FWFEIn = FOwner.FInputFormatRecord.Format;
    FWFEOut = FOwner.FOutputFormatRecord.Format;
    FVolume = DefaultVolume;
    // The pending queue may hold at most about one second of output sound; Queue discards the
    // whole queue once it is over this.
    FMaxPendingBytes = FWFEOut.nAvgBytesPerSec;
    FPushEnabled = false;
    FInitialized = true;
}

TQRVDSChannel::~TQRVDSChannel()
{
    // The resampler exists only once FollowDeviceClock has created one.
    if (FResampler != nullptr)
        speex_resampler_destroy(FResampler);
    SafeRelease(FDSBuffer);
    SafeRelease(FDirectSound);
}

size_t TQRVDSChannel::PendingBytes() const
{
    // The pending queue is shared with the push thread, so even its size is read under
    // FPendingLock.
    std::lock_guard lock(FPendingLock);
    return FPending.size();
}

bool TQRVDSChannel::CreateBuffer()
{
    if (FDirectSound == nullptr) {
        OutputDebugString("[CXMIXER] DirectSound is nil");
        return false;
    }
    DSCAPS caps;
    caps.dwSize = sizeof(caps);
    if (FAILED(FDirectSound->GetCaps(&caps))) {
        OutputDebugString("[CXMIXER] DirectSound.GetCaps Error");
        return false;
    }
    // BufferMs of sound. Kept to whole sample frames: a byte rate that is not a multiple of
    // four block lengths (22050 Hz) would otherwise give a buffer that ends inside a frame.
    FBufferBytes = FWFEOut.nAvgBytesPerSec / (1000 / BufferMs);
    // Example: if 1000/BufferMs were 4 at 22050 Hz (44100 bytes per second), the buffer would be
    // 11025 bytes and is trimmed to 11024, a whole number of two-byte frames. The division
    // 1000/BufferMs is integer.
    if (FWFEOut.nBlockAlign > 0)
        FBufferBytes -= FBufferBytes % FWFEOut.nBlockAlign;

    DSBUFFERDESC desc;
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY |
                   DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = FBufferBytes;
    desc.lpwfxFormat = &FWFEOut;
    bool failed = false;
    const HRESULT created = FDirectSound->CreateSoundBuffer(&desc, &FDSBuffer, nullptr);
    // The volume is set even when GetCaps failed, and a volume error throws through Check.
    if (created == DS_OK) {
        DSBCAPS bufferCaps;
        bufferCaps.dwSize = sizeof(bufferCaps);
        const HRESULT capsResult = FDSBuffer->GetCaps(&bufferCaps);
        Check(FDSBuffer->SetVolume(FVolume));
        if (FAILED(capsResult)) {
            OutputDebugString("[CXMIXER] FDSBuffer.GetCaps fail");
            failed = true;
        }
    } else if (created == DSERR_BADFORMAT) {
        // An unsupported wave format throws an EMixerError instead of returning false;
        // GetChannelLocked catches it and leaves the slot empty.
        throw EMixerError("지원하지 않는 Wave 포맷입니다.");
    } else {
        // Any other creation failure leaves the channel without a buffer; AddPCM then logs and
        // drops its sound.
        FDSBuffer = nullptr;
        failed = true;
    }
    if (failed)
        OutputDebugString("[CXMIXER] CreateSoundBuffer Failed.");
    return !failed;
}

void TQRVDSChannel::AddPCM(const void* buffer, uint32_t count)
{
    if (!FInitialized) {
        FOwner.Log(Printf("[CXMIXER] CH=%d : FInitialized = False", FChannelID));
        return;
    }
    if (FDSBuffer == nullptr) {
        FOwner.Log(Printf("[CXMIXER] CH=%d : FDSBuffer = nil", FChannelID));
        return;
    }
    // A channel plays once, from its first data until Stop; after that nothing is queued again
    // until a new channel is created in its slot.
    if (!FFirstData && !FPlaying)
        return; // the channel was stopped after playing: its sound is dropped
    // The stretched result may point into FStretched, so it is queued before Stretch runs again.
    const auto [sound, bytes] = Stretch(buffer, count);
    Queue(sound, bytes);
    // Only the first piece starts playback, and it is queued first so the first refill already has
    // sound.
    if (FFirstData) {
        FFirstData = false;
        StartPlaying();
    }
}

std::pair<const void*, uint32_t> TQRVDSChannel::Stretch(const void* buffer, uint32_t count)
{
    const uint32_t speed = FOwner.Speed();
    const uint32_t frameBytes = FWFEIn.nBlockAlign;
    // Sound passes through unchanged at unity speed with no stretcher left, and always for
    // non-16-bit or blockless formats.
    if ((speed == UnitySpeed && !FStretch) || FWFEIn.wBitsPerSample != 16 || frameBytes == 0)
        return {buffer, count};
    if (!FStretch)
        FStretch = std::make_unique<TSpeechStretch>(static_cast<int>(FWFEIn.nSamplesPerSec), FWFEIn.nChannels);
    FStretch->SetSpeed(speed);
    // Copied out first: a decoder's buffer need not be aligned for 16-bit samples.
    const uint32_t frames = count / frameBytes;
    // Only whole frames are stretched; a trailing partial frame is dropped. The size counts 16-bit
    // samples, so it is frames times block bytes divided by two.
    FStretchIn.resize(static_cast<size_t>(frames) * frameBytes / 2);
    std::memcpy(FStretchIn.data(), buffer, FStretchIn.size() * 2);
    FStretched.clear();
    FStretch->Process(FStretchIn.data(), frames, FStretched);
    if (speed == UnitySpeed)
        FStretch.reset(); // it handed on all it held: back to the sound as it comes
    // The returned pointer refers to FStretched and stays valid only until the next call.
    return {FStretched.data(), static_cast<uint32_t>(FStretched.size() * 2)};
}

void TQRVDSChannel::Queue(const void* buffer, uint32_t count)
{
    std::lock_guard lock(FPendingLock);
    // The check is made before appending: a queue already over FMaxPendingBytes is emptied and the
    // new piece is dropped as well. FTakenTotal is moved to FQueuedTotal so the byte counters
    // agree with the empty arrival list.
    if (FPending.size() > FMaxPendingBytes) {
        OutputDebugString(Printf("[CXMIXER] Buffer overflow! Channel ID=%d, MaxLatencyMs=%d", FChannelID,
                                 static_cast<int>(MaxLatencyMs)));
        FPending.clear();
        FArrivals.clear();
        FTakenTotal = FQueuedTotal;
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    FPending.insert(FPending.end(), bytes, bytes + count);
    // Pieces queued within a few ms of each other came in one packet (or one burst of
    // packets the socket held together): each is due where the one before ends.
    constexpr double SamePacketMs = 5;
    const double now = SteadyMs();
    // Example at 32000 bytes per second: a 320-byte piece at t is due at t and its sound ends at
    // t+10 ms; a second 320-byte piece 2 ms later is due at t+10, not t+2.
    const double due = now - FLastQueuedAtMs < SamePacketMs ? FLastDueEndMs : now;
    // Arrival ranges are kept in running byte totals, so Consumed can drop them by comparing with
    // FTakenTotal without renumbering.
    FArrivals.push_back({FQueuedTotal, FQueuedTotal + count, due});
    FQueuedTotal += count;
    FLastQueuedAtMs = now;
    // The divisor is held at least 1 so a format with no byte rate cannot divide by zero.
    FLastDueEndMs = due + count * 1000.0 / std::max(uint32_t{FWFEOut.nAvgBytesPerSec}, 1u);
}

void TQRVDSChannel::Consumed(size_t bytes)
{
    FTakenTotal += bytes;
    // A range is dropped only once all of its bytes are taken; a partly played one stays at the
    // front.
    while (!FArrivals.empty() && FArrivals.front().End <= FTakenTotal)
        FArrivals.pop_front();
}

void TQRVDSChannel::NoteWrite(uint32_t aheadBytes)
{
    // When the sound at the front of the queue was due. Taken a few ms into the queue: a few
    // samples the resampler left of sound that went out before must not make the next sound
    // look old.
    constexpr double IntoQueueMs = 5;
    const double bytesPerMs = std::max(uint32_t{FWFEOut.nAvgBytesPerSec}, 1u) / 1000.0;
    // Example at 32000 bytes per second: 5 ms is 160 bytes, so the due time is looked up at the
    // byte 160 past the last one taken.
    const uint64_t at = FTakenTotal + static_cast<uint64_t>(IntoQueueMs * bytesPerMs);
    std::optional<double> due;
    {
        std::lock_guard lock(FPendingLock);
        for (const TArrival& a : FArrivals) {
            // For the range holding the byte `at`, the due time is its start plus the offset of
            // `at` inside it in ms; for ranges wholly before `at` it is their end. If every range
            // ends before `at`, the last range's end is used.
            due = a.DueMs + static_cast<double>(std::min(at, a.End) - std::min(at, a.Begin)) / bytesPerMs;
            if (a.End > at)
                break;
        }
    }
    // With no arrivals recorded there is nothing to time, and the owner's timing is left as it is.
    if (!due)
        return;
    // The 5 ms added above is taken off again, so the time reported is that of the front of the
    // queue.
    FOwner.NoteWrite(*due - IntoQueueMs, aheadBytes / bytesPerMs);
}

void TQRVDSChannel::StartPlaying()
{
    // A second start is ignored, so playback restarts only after Stop.
    if (FPlaying)
        return;
    FWritePos = 0;
    Push();
    const HRESULT played = FDSBuffer->Play(0, 0, DSBPLAY_LOOPING);
    // A lost buffer is stopped and released, and the channel stays not playing; later AddPCM calls
    // see no buffer and drop their sound.
    if (played == DSERR_BUFFERLOST) {
        FDSBuffer->Stop();
        SafeRelease(FDSBuffer);
        return;
    }
    Check(played);
    FPlaying = true;
    // Last, so that the push thread sees FWritePos and FPlaying once it refills the channel.
    FPushEnabled = true;
    OutputDebugString(Printf("[CXMIXER] CH=%d, Play Started!", FChannelID));
}

void TQRVDSChannel::Stop()
{
    if (!FPlaying)
        return;
    // Refills are switched off before the buffer stops, so the push thread does not write into a
    // stopped buffer. Check throws if the device refuses to stop or rewind.
    FPushEnabled = false;
    Check(FDSBuffer->Stop());
    FPlaying = false;
    Check(FDSBuffer->SetCurrentPosition(0));
    OutputDebugString(Printf("[CXMIXER] Channel=%d, TQRVDSChannel.Stop", FChannelID));
}

void TQRVDSChannel::Push()
{
    if (!FPlaying)
        return;
    const uint32_t now = FOwner.TickCount();
    const int32_t period = FOwner.PushPeriodMs;
    // Unsigned subtraction keeps the interval right across a tick counter wrap. A negative period
    // refills on every call.
    if (period >= 0 && now - FLastPush < static_cast<uint32_t>(period))
        return;
    uint32_t play = 0;
    if (FAILED(FDSBuffer->GetCurrentPosition(&play, nullptr)))
        return;
    const double device = FOwner.FDeviceRatio.load();
    // At a ratio of exactly 1 the resampler is neither created nor retuned. The queue correction
    // scales the ratio: an excess queue lowers it, so each device byte takes more queued sound and
    // the queue drains.
    if (device != 1.0)
        FollowDeviceClock(device * (1.0 - FCorrection));
    // Only up to the end of the buffer; the wrapped part is written on the next round.
    const uint32_t n = play >= FWritePos ? play - FWritePos : FBufferBytes - FWritePos;
    // All that was played since the last refill, across the end.
    const uint32_t span = play >= FWritePos ? n : n + play;
    Fill(n, span);
    FLastPush = now;
    HoldQueueLevel(now);
}

void TQRVDSChannel::HoldQueueLevel(uint32_t now)
{
    // The lowest queue level seen in the window measures how much sound is held beyond what the
    // device needs.
    FLowWater = std::min(FLowWater, PendingBytes());
    FWindowIdle = FWindowIdle || FQueueIdle;
    // Unsigned subtraction keeps the window length right across a tick wrap.
    if (now - FWindowStart < QueueWindowMs)
        return;
    // Only a window of continuous sound tells the level; pauses say nothing about it.
    if (!FWindowIdle) {
        const double bytesPerMs = std::max(uint32_t{FWFEOut.nAvgBytesPerSec}, 1u) / 1000.0;
        // Example at 32000 bytes per second: a low water of 3200 bytes is 100 ms, and its excess
        // over TargetLowWaterMs drives the correction.
        const double excessMs = FLowWater / bytesPerMs - TargetLowWaterMs;
        // Proportional to the excess, plus what persistent excess adds up to (a ratio
        // measured a little off leaves one that the proportional part alone cannot take out).
        FIntegral = std::clamp(FIntegral + excessMs / IntegralSpanMs, -MaxCorrection, MaxCorrection);
        FCorrection = std::clamp(FIntegral + excessMs / CorrectionSpanMs, -MaxCorrection, MaxCorrection);
    }
    // SIZE_MAX restarts the minimum, so the next window's first reading sets it.
    FLowWater = SIZE_MAX;
    FWindowIdle = false;
    FWindowStart = now;
}

void TQRVDSChannel::DropQuietBacklog()
{
    const uint32_t bytesPerSecond = FWFEOut.nAvgBytesPerSec;
    const uint32_t block = FWFEOut.nBlockAlign;
    // Quiet is judged only for 8-bit or 16-bit samples; other formats, or a format with no byte
    // rate or block, keep their whole queue.
    if (bytesPerSecond == 0 || block == 0 || (FWFEOut.wBitsPerSample != 8 && FWFEOut.wBitsPerSample != 16))
        return;
    // The queue may hold the primary buffer's length plus BacklogMarginMs of sound; only what lies
    // beyond that is a backlog.
    const uint64_t limit = FOwner.FPrimaryBytes + uint64_t{bytesPerSecond} * BacklogMarginMs / 1000;
    // Example at 16000 Hz 16-bit mono: 32000 bytes per second gives 320 bytes, 10 ms in whole
    // blocks, and at least one block.
    const size_t stretch = std::max<size_t>(block, bytesPerSecond / 100 / block * block); // 10 ms
    const size_t sampleBytes = FWFEOut.wBitsPerSample / 8;
    std::lock_guard lock(FPendingLock);
    size_t drop = 0;
    while (FPending.size() - drop > limit + stretch) {
        const uint8_t* at = FPending.data() + drop;
        bool quiet = true;
        for (size_t i = 0; i + sampleBytes <= stretch && quiet; i += sampleBytes) {
            // 8-bit samples are unsigned around 128 and are scaled by 256 to the 16-bit range;
            // 16-bit samples are read little-endian byte by byte, so alignment does not matter.
            const int level = sampleBytes == 1
                                  ? (static_cast<int>(at[i]) - 128) * 256
                                  : static_cast<int16_t>(static_cast<uint16_t>(at[i] | (at[i + 1] << 8)));
            quiet = level < QuietLevel && level > -QuietLevel;
        }
        // Dropping stops at the first 10 ms stretch that holds any sample at or beyond QuietLevel,
        // so sound is never cut from the middle of speech.
        if (!quiet)
            break;
        drop += stretch;
    }
    if (drop == 0)
        return;
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(drop));
    // Consumed keeps the arrival list in step with the dropped bytes, so later due times still
    // match the queue.
    Consumed(drop);
    FOwner.FCaughtUpBytes += drop;
}

void TQRVDSChannel::Fill(uint32_t n, uint32_t span)
{
    // Quiet backlog is removed on every refill, even when the play cursor has not moved.
    DropQuietBacklog();
    if (n == 0)
        return;
    // Measured in device bytes, as the resampler would turn the queue into them.
    const size_t pending = QueuedDeviceBytes();
    if (FQueueIdle && pending > 0 && pending < span) {
        // Sound after a pause, less than the device took in one go (it takes a whole
        // period at once): written at the end of the played part, so that it runs on into
        // what the next refill writes instead of being cut off by silence there.
        WriteSilence(span - static_cast<uint32_t>(pending));
        // The sound goes just behind the play cursor, nearly a whole buffer ahead of playback, so
        // that is the lead reported with its due time.
        NoteWrite(FBufferBytes - static_cast<uint32_t>(pending));
        WriteData(static_cast<uint32_t>(pending));
        FQueueIdle = false;
        return;
    }
    if (pending > 0) {
        FQueueIdle = false;
        // Ordinary refills write from FWritePos, which leads the play cursor by the buffer length
        // minus what was played.
        NoteWrite(FBufferBytes - span);
        if (pending >= n) {
            WriteData(n);
            return;
        }
        WriteData(static_cast<uint32_t>(pending));
        n -= static_cast<uint32_t>(pending);
        // The queue ran dry in the middle of the sound: the silence written now delays
        // everything after it.
        FOwner.FDryRuns += 1;
        FOwner.FDryBytes += n;
    }
    WriteSilence(n);
    // A refill that ends in silence marks the queue idle, which HoldQueueLevel counts against the
    // window and the next refill uses to place returning sound.
    FQueueIdle = true;
}

void TQRVDSChannel::WriteData(uint32_t n)
{
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    // Lock splits a write that crosses the buffer's end into two regions; on failure FWritePos
    // stays where it was.
    if (FAILED(FDSBuffer->Lock(FWritePos, n, &region1, &bytes1, &region2, &bytes2, 0))) {
        OutputDebugString(Printf("[CXMIXER] WriteData Lock Fail : Channel ID=%d", FChannelID));
        return;
    }
    {
        std::lock_guard lock(FPendingLock);
        if (FResampler != nullptr) {
            // In device time: the queue's sound at the device's clock. What the queue cannot
            // give is silence, as below.
            FScratch.assign((bytes1 + bytes2) / sizeof(int16_t), 0);
            spx_uint32_t in = static_cast<spx_uint32_t>(FPending.size() / sizeof(int16_t));
            spx_uint32_t out = static_cast<spx_uint32_t>(FScratch.size());
            // The resampler updates `in` to the samples it used and `out` to those it made; only
            // the used input is removed from the queue.
            speex_resampler_process_int(FResampler, 0, reinterpret_cast<const spx_int16_t*>(FPending.data()), &in,
                                        FScratch.data(), &out);
            FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(in * sizeof(int16_t)));
            Consumed(in * sizeof(int16_t));
            std::memcpy(region1, FScratch.data(), bytes1);
            if (region2 != nullptr)
                std::memcpy(region2, reinterpret_cast<const uint8_t*>(FScratch.data()) + bytes1, bytes2);
        } else {
            // The copy takes no more than the queue holds; Fill asks for at most what is queued
            // when data is present.
            const size_t first = std::min<size_t>(bytes1, FPending.size());
            std::memcpy(region1, FPending.data(), first);
            size_t taken = first;
            if (region2 != nullptr) {
                const size_t second = std::min<size_t>(bytes2, FPending.size() - taken);
                std::memcpy(region2, FPending.data() + taken, second);
                taken += second;
            }
            FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(taken));
            Consumed(taken);
        }
    }
    // Gain is applied after the sound is copied into the device buffer, and only to 16-bit sound;
    // a unity gain skips the pass.
    if (const uint32_t gain = FOwner.ChannelGain(FChannelID); gain != UnityChannelGain && FWFEOut.wBitsPerSample == 16) {
        ApplyGain(region1, bytes1, gain);
        // A missing second region is given zero bytes, so ApplyGain touches nothing through its
        // null pointer.
        ApplyGain(region2, region2 != nullptr ? bytes2 : 0, gain);
    }
    FDSBuffer->Unlock(region1, bytes1, region2, bytes2);
    // The position wraps modulo the buffer length, matching the two regions just written.
    FWritePos = (FWritePos + bytes1 + bytes2) % FBufferBytes;
}

void TQRVDSChannel::FollowDeviceClock(double ratio)
{
    // Only 16-bit mono is resampled (every codec's output is); a device on the system's
    // clock (ratio exactly 1: no measurement yet, or a device driven by a test) is copied.
    if (ratio == 1.0 || FWFEOut.wBitsPerSample != 16 || FWFEOut.nChannels != 1)
        return;
    const spx_uint32_t rate = FWFEOut.nSamplesPerSec;
    // The ratio is held as a fraction over ResampleScale, so a small change in ratio shows as a
    // change in the denominator.
    const auto den = static_cast<spx_uint32_t>(std::lround(ratio * ResampleScale));
    if (FResampler == nullptr) {
        int error = 0;
        FResampler = speex_resampler_init_frac(1, ResampleScale, den, rate,
                                               static_cast<spx_uint32_t>(std::lround(rate * ratio)),
                                               SPEEX_RESAMPLER_QUALITY_VOIP, &error);
        if (FResampler != nullptr)
            speex_resampler_skip_zeros(FResampler);
        FResampleDen = den;
        return;
    }
    // The resampler is retuned only when the rounded fraction changes, so repeated rounds with the
    // same ratio leave its state alone.
    if (den != FResampleDen) {
        speex_resampler_set_rate_frac(FResampler, ResampleScale, den, rate,
                                      static_cast<spx_uint32_t>(std::lround(rate * ratio)));
        FResampleDen = den;
    }
}

size_t TQRVDSChannel::QueuedDeviceBytes() const
{
    const size_t pending = PendingBytes();
    if (FResampler == nullptr)
        return pending;
    // Example: 1000 queued samples at a fraction of 0.99 give 990 device samples, 1980 bytes.
    const double samples = static_cast<double>(pending / sizeof(int16_t)) * FResampleDen / ResampleScale;
    return static_cast<size_t>(samples) * sizeof(int16_t);
}

void TQRVDSChannel::WriteSilence(uint32_t n)
{
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (FAILED(FDSBuffer->Lock(FWritePos, n, &region1, &bytes1, &region2, &bytes2, 0))) {
        OutputDebugString(Printf("[CXMIXER] WriteSilence Lock Fail : Channel ID=%d", FChannelID));
        return;
    }
    // Silence is 128 for unsigned 8-bit samples and 0 for signed 16-bit ones.
    const int silence = FWFEOut.wBitsPerSample == 8 ? 128 : 0;
    std::memset(region1, silence, bytes1);
    if (region2 != nullptr)
        std::memset(region2, silence, bytes2);
    FDSBuffer->Unlock(region1, bytes1, region2, bytes2);
    FWritePos = (FWritePos + bytes1 + bytes2) % FBufferBytes;
}

// ---------------------------------------------------------------------------------------
// TQRVPushThread

TQRVPushThread::TQRVPushThread(TQRVDirectSound& owner) : m_owner(owner), m_periodMs(owner.PushPeriodMs)
{
    // The thread starts at once; it waits on the event until SetEnabled turns refills on.
    m_thread = std::thread([this] { Execute(); });
}

TQRVPushThread::~TQRVPushThread()
{
    // The flag is set before signalling so the woken thread leaves its loop instead of waiting
    // again.
    m_terminated = true;
    SignalEvent();
    if (m_thread.joinable())
        m_thread.join();
}

void TQRVPushThread::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    // Only enabling wakes the thread; disabling takes effect at its next check.
    if (enabled)
        SignalEvent();
}

void TQRVPushThread::SignalEvent()
{
    {
        std::lock_guard lock(m_eventLock);
        m_signalled = true;
    }
    // The flag is set under the lock, so a wakeup between the waiter's check and its wait is not
    // lost.
    m_eventCondition.notify_one();
}

bool TQRVPushThread::WaitEvent(int timeoutMs)
{
    std::unique_lock lock(m_eventLock);
    if (timeoutMs < 0) {
        m_eventCondition.wait(lock, [this] { return m_signalled; });
    } else if (!m_eventCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) {
        return false;
    }
    m_signalled = false;
    return true;
}

void TQRVPushThread::Execute()
{
    // The refill shares the device's lock with its audio callback, which SDL runs at the
    // highest priority it may: a refill preempted while it holds that lock holds up the
    // device. Raised as far as the system lets an ordinary process (it may refuse).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    while (!m_terminated) {
        if (!m_enabled) {
            // Disabled, the thread sleeps until SetEnabled or the destructor signals it.
            WaitEvent(-1);
            continue;
        }
        // A signal, disabling or termination starts the loop over without a refill; only a full
        // quiet period leads to PushAll.
        if (WaitEvent(m_periodMs) || !m_enabled || m_terminated)
            continue;
        try {
            m_owner.PushAll();
        } catch (...) {
            // A failed round leaves the channels as they are; the next round tries again.
        }
    }
}

// ---------------------------------------------------------------------------------------
// TQRVDirectSound

TQRVDirectSound::TQRVDirectSound(IMixerLog* log, TQRVMixerOptions options) : FLog(log), FOptions(std::move(options))
{
    // Every channel starts at unity gain.
    for (auto& gain : FGains)
        gain = UnityChannelGain;
    // Missing device and tick functions fall back to the system ones, so tests can supply their
    // own.
    if (!FOptions.CreateDevice)
        FOptions.CreateDevice = [](IDirectSound** device) { return DirectSoundCreate(nullptr, device, nullptr); };
    if (!FOptions.TickCount)
        FOptions.TickCount = [] { return GetTickCount(); };
    if (FOptions.RunPushThread)
        FPushThread = std::make_unique<TQRVPushThread>(*this);
}

TQRVDirectSound::~TQRVDirectSound()
{
    // The push thread is stopped and joined before the channels go, so no refill runs on a freed
    // channel.
    if (FPushThread != nullptr)
        FPushThread->SetEnabled(false);
    FPushThread.reset();
    for (auto& channel : FChannels)
        channel.reset();
    SafeRelease(FPrimaryBuffer);
    SafeRelease(FDirectSound);
}

void TQRVDirectSound::Log(const std::string& text) const
{
    if (FLog != nullptr)
        FLog->WriteLog(text, false);
}

uint32_t TQRVDirectSound::TickCount() const
{
    return FOptions.TickCount();
}

void TQRVDirectSound::SetInputFormat(const TWaveFormatRecord& record)
{
    FInputFormatRecord = record;
    FCurrentInputFormat = record.Format;
}

void TQRVDirectSound::SetOutputFormat(const TWaveFormatRecord& record)
{
    FOutputFormatRecord = record;
    FCurrentOutputFormat = record.Format;
}

int TQRVDirectSound::ChannelCount() const
{
    std::lock_guard lock(FTableLock);
    return static_cast<int>(std::count_if(FChannels.begin(), FChannels.end(), [](const auto& c) { return c != nullptr; }));
}

void TQRVDirectSound::StartMixer()
{
    // Cleared first, so WritePCM drops sound for the whole restart and for good if it fails.
    FStarted = false;
    {
        // The device and primary buffer change under the table lock: a refill round that
        // is creating channels holds it and uses the device.
        std::lock_guard lock(FTableLock);
        SafeRelease(FPrimaryBuffer);
        FPrimaryBytes = 0;
        SafeRelease(FDirectSound);
        if (FAILED(FOptions.CreateDevice(&FDirectSound))) {
            FDirectSound = nullptr;
            OutputDebugString("[CXMIXER] DirectSoundCreate Failed.");
            OutputDebugString("CreateDirectSound Failed.");
            // On device failure the mixer stays stopped with no device; later WritePCM calls
            // return at once.
            return;
        }
        DSCAPS caps;
        caps.dwSize = sizeof(caps);
        if (SUCCEEDED(FDirectSound->GetCaps(&caps)))
            OutputDebugString(Printf("[CXMIXER] DSCaps.dwUnlockTransferRateHwBuffers = %d",
                                     static_cast<int>(caps.dwUnlockTransferRateHwBuffers)));
        FCurrentInputFormat = FInputFormatRecord.Format;
        FCurrentOutputFormat = FOutputFormatRecord.Format;
        {
            std::lock_guard timingLock(FTimingLock);
            FTiming = TOutputTiming();
        }
        // Timing, ratio and latency start again with each device, so measurements from the last
        // one are not carried over.
        FDeviceRatio = 1.0;
        FLatencyMs = 0;
        if (!CreatePrimaryBuffer())
            throw EMixerError("CreatePrimaryBuffer Failed.");
    }
    if (FPushThread != nullptr)
        FPushThread->SetEnabled(true);
    FStarted = true;
    OutputDebugString("[CXMIXER] Mixer Started......");
}

bool TQRVDirectSound::CreatePrimaryBuffer()
{
    SafeRelease(FPrimaryBuffer);
    // Priority level is needed for SetFormat on the primary buffer; each step runs only if the one
    // before succeeded.
    bool ok = SUCCEEDED(FDirectSound->SetCooperativeLevel(FCooperativeWindow, DSSCL_PRIORITY));
    if (ok) {
        DSBUFFERDESC desc;
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCHARDWARE;
        desc.dwBufferBytes = 0;
        desc.lpwfxFormat = nullptr;
        ok = SUCCEEDED(FDirectSound->CreateSoundBuffer(&desc, &FPrimaryBuffer, nullptr));
    }
    if (ok)
        ok = SUCCEEDED(FPrimaryBuffer->SetFormat(&FCurrentOutputFormat));
    if (!ok) {
        SafeRelease(FPrimaryBuffer);
        FPrimaryBytes = 0;
        return false;
    }
    DSBCAPS caps;
    caps.dwSize = sizeof(caps);
    if (SUCCEEDED(FPrimaryBuffer->GetCaps(&caps)))
        FPrimaryBytes = caps.dwBufferBytes;
    FPrimaryBuffer->Play(0, 0, DSBPLAY_LOOPING);
    return true;
}

void TQRVDirectSound::RemoveChannelsLocked()
{
    // Slot 0 is never used; channels are numbered 1 to MaxChannels.
    for (int i = 1; i <= MaxChannels; ++i) {
        auto& slot = FChannels[static_cast<size_t>(i)];
        if (slot == nullptr)
            continue;
        try {
            // Refills of this channel are switched off before it is stopped and freed.
            slot->FPushEnabled = false;
            slot->Stop();
            slot.reset();
        } catch (...) {
            // The channel stays in its slot; the others are still removed.
        }
    }
}

void TQRVDirectSound::ClearMixer()
{
    // The thread is disabled first; the table lock then waits for a round already under way.
    if (FPushThread != nullptr)
        FPushThread->SetEnabled(false);
    {
        std::lock_guard lock(FTableLock);
        RemoveChannelsLocked();
        FStarted = false;
    }
    OutputDebugString("[CXMIXER] Mixer Clear......");
}

void TQRVDirectSound::SwitchFormats()
{
    // Without a running device a switch is a full start.
    if (!FStarted || FDirectSound == nullptr) {
        StartMixer();
        return;
    }
    {
        std::lock_guard lock(FTableLock);
        RemoveChannelsLocked();
        // Channels made after this read the owner's format records, so they take the new formats.
        FCurrentInputFormat = FInputFormatRecord.Format;
        FCurrentOutputFormat = FOutputFormatRecord.Format;
    }
    OutputDebugString("[CXMIXER] Mixer formats switched......");
}

void TQRVDirectSound::StopMixer()
{
    ClearMixer();
    if (FDirectSound != nullptr) {
        // The report needs the device, so it is written before the device is released.
        const std::string report = OutputReport(FQueuedMaxBytes.exchange(0));
        if (!report.empty())
            OutputDebugString(report);
    }
    {
        std::lock_guard lock(FTableLock);
        if (FPrimaryBuffer != nullptr)
            FPrimaryBuffer->Stop();
        SafeRelease(FPrimaryBuffer);
        FPrimaryBytes = 0;
        SafeRelease(FDirectSound);
    }
    OutputDebugString("[CXMIXER] Mixer Stopped......");
}

TQRVDSChannel* TQRVDirectSound::GetChannel(int channel)
{
    std::lock_guard lock(FTableLock);
    return GetChannelLocked(channel);
}

TQRVDSChannel* TQRVDirectSound::GetChannelLocked(int channel)
{
    if (channel < 1 || channel > MaxChannels)
        return nullptr;
    auto& slot = FChannels[static_cast<size_t>(channel)];
    if (slot != nullptr)
        return slot.get();
    // A channel is created on first use. A buffer that fails without throwing still leaves the
    // channel in its slot, with no buffer.
    auto created = std::make_unique<TQRVDSChannel>(*this);
    created->FChannelID = channel;
    try {
        created->CreateBuffer();
    } catch (const std::exception& e) {
        Log(Printf("CH=%d TQRVDirectSound.GetChannel Exception : %s", channel, e.what()));
        Log(Printf("Exception : %s", e.what()));
        return nullptr;
    }
    slot = std::move(created);
    return slot.get();
}

void TQRVDirectSound::WritePCM(int channel, const void* pcm, uint32_t bytes)
{
    // Sound is dropped until StartMixer has succeeded.
    if (!FStarted || FDirectSound == nullptr)
        return;
    // The table lock is held only while the channel is found or created; AddPCM runs after it is
    // released.
    TQRVDSChannel* target = GetChannel(channel);
    if (target == nullptr) {
        OutputDebugString(Printf("[CXMIXER] Channel[%d] is nil", channel));
        return;
    }
    target->AddPCM(pcm, bytes);
}

void TQRVDirectSound::SetSpeed(uint32_t speed)
{
    // Speeds outside MinSpeed..MaxSpeed are held to the nearer limit.
    FSpeed = std::clamp(speed, MinSpeed, MaxSpeed);
}

void TQRVDirectSound::SetChannelGain(int channel, uint32_t gain)
{
    if (channel >= 1 && channel <= MaxChannels)
        FGains[static_cast<size_t>(channel)] = std::min(gain, MaxChannelGain);
}

uint32_t TQRVDirectSound::ChannelGain(int channel) const
{
    // A channel number outside the table reads as unity gain.
    return channel >= 1 && channel <= MaxChannels ? FGains[static_cast<size_t>(channel)].load() : UnityChannelGain;
}

void TQRVDirectSound::StopChannel(int channel)
{
    std::lock_guard lock(FTableLock);
    if (channel < 1 || channel > MaxChannels)
        return;
    auto& slot = FChannels[static_cast<size_t>(channel)];
    if (slot == nullptr)
        return;
    slot->FPushEnabled = false;
    slot->Stop();
    // The slot is empty afterwards, so the next sound on this channel creates a new one.
    slot.reset();
    OutputDebugString(Printf("[CXMIXER] Channel=%d, TQRVDirectSound.StopChannel", channel));
    Log(Printf("CH=%d, TQRVDirectSound.StopChannel", channel));
}

void TQRVDirectSound::PushAll()
{
    // The whole round runs under the table lock, so that StopChannel and ClearMixer (main
    // thread) wait for it instead of freeing a channel that is being refilled.
    std::lock_guard lock(FTableLock);
    if (!FStarted)
        return;
    // The device's figures first: the cursors the refills read belong to its last period.
    KeepTime();
    uint32_t queuedMax = 0;
    for (int i = 1; i <= MaxChannels; ++i) {
        // GetChannelLocked creates any missing channel, so a round fills every slot from 1 to
        // MaxChannels.
        TQRVDSChannel* channel = GetChannelLocked(i);
        if (channel != nullptr && channel->FPushEnabled) {
            channel->Push();
            // The largest queue of the round is kept for the next output report.
            queuedMax = std::max(queuedMax, static_cast<uint32_t>(channel->PendingBytes()));
        }
    }
    if (queuedMax > FQueuedMaxBytes)
        FQueuedMaxBytes = queuedMax;
    ReportOutput();
}

void TQRVDirectSound::KeepTime()
{
    if (FDirectSound == nullptr)
        return;
    DSOUTPUTSTATS stats;
    stats.dwSize = sizeof(stats);
    if (FAILED(FDirectSound->GetOutputStats(&stats)))
        return;
    std::lock_guard lock(FTimingLock);
    FTiming.Round(stats);
    // A ratio supplied in the options takes the place of the measured one.
    FDeviceRatio = FOptions.DeviceRatio ? FOptions.DeviceRatio() : FTiming.DeviceRatio();
    // Latency is held in whole ms for readers outside the timing lock.
    FLatencyMs = static_cast<uint32_t>(std::lround(FTiming.LatencyMs()));
}

void TQRVDirectSound::NoteWrite(double arrivalMs, double aheadMs)
{
    std::lock_guard lock(FTimingLock);
    FTiming.Wrote(arrivalMs, aheadMs);
}

void TQRVDirectSound::ReportOutput()
{
    const uint32_t now = TickCount();
    // The first call only sets the start of the report period.
    if (!FOutputReported) {
        FOutputReported = true;
        FLastOutputReport = now;
        return;
    }
    // Unsigned subtraction keeps the period right across a tick wrap.
    if (now - FLastOutputReport < OutputReportPeriodMs)
        return;
    FLastOutputReport = now;
    // The peak queue is read and reset together, so each report covers its own period.
    const std::string report = OutputReport(FQueuedMaxBytes.exchange(0));
    if (!report.empty())
        OutputDebugString(report);
}

std::string TQRVDirectSound::OutputReport(uint32_t queuedMaxBytes) const
{
    if (FDirectSound == nullptr)
        return {};
    DSOUTPUTSTATS stats;
    stats.dwSize = sizeof(stats);
    if (FAILED(FDirectSound->GetOutputStats(&stats)) || stats.dwRate == 0)
        return {};
    // Byte counts are turned into ms at the output rate. Example: 16000 bytes queued at 32000
    // bytes per second reads as 500 ms.
    const uint32_t bytesPerSecond = std::max(uint32_t{FCurrentOutputFormat.nAvgBytesPerSec}, 1u);
    return Printf("[CXMIXER] Output: rate=%u period=%u frames=%llu running=%.1fs lead=%.1fms "
                  "lead_range=%.1f..%.1fms underruns=%u lost=%.1fms queued_max=%ums dry=%u/%ums caught_up=%ums",
                  stats.dwRate, stats.dwPeriodFrames, static_cast<unsigned long long>(stats.FramesTaken),
                  stats.RunningMs / 1000.0, stats.LeadMs, stats.WindowBottomMs, stats.WindowTopMs, stats.dwUnderruns,
                  stats.LostMs, static_cast<unsigned>(uint64_t{queuedMaxBytes} * 1000 / bytesPerSecond),
                  FDryRuns.load(), static_cast<unsigned>(FDryBytes.load() * 1000 / bytesPerSecond),
                  static_cast<unsigned>(FCaughtUpBytes.load() * 1000 / bytesPerSecond));
}

} // namespace qrv
