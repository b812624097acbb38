/*
 * Exports a recording, whole or a time range, to an MP4, Matroska, WebM, M4A, Opus or WAV file
 * through libavformat and libavcodec. TExportJob::Run keeps a fixed order. OpenInput checks the
 * header and password; Plan walks the record headers once to fix the range, start key frame,
 * talkers, sound codec and slides; OpenOutput builds the streams in a temporary file beside the
 * target; Walk reads the range's payloads; Finish flushes, syncs and renames. Video is copied as
 * stored, or decoded, overlaid with the current slide and encoded again. Sound is decoded into
 * per-talker queues, mixed two seconds behind the walk and encoded on one thread per track that
 * shares the muxer under a lock; every failure is thrown as a TExportError that Run turns into the
 * result.
 */
#include "RecordingExport.h"

#include "HeaderTextCodec.h"
#include "JpegPicture.h"
#include "OleDateTime.h"
#include "PacketReceiver.h"
#include "RecordScanner.h"
#include "RecordingFormat.h"
#include "SampleMix.h"
#include "SpeexDecoderManagerUnit.h"
#include "SystemCodePage.h"
#include "UnitReadMan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qrv {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sample rate of AAC and Opus tracks; a WAV track keeps the mix rate of the recording's sound
// codec instead.
constexpr int AacOpusRate = 48000;
constexpr int PcmChunkSamples = 1024;       // WAV has no frame size of its own
// Sound for a record lands at that record's play time, and a talker's frames then run on back to
// back, so a position can still receive sound after the walk has passed it. Mixing two seconds
// behind leaves room for that, and sound arriving for an already mixed position is dropped in
// WritePCM.
constexpr int64_t MixLagMs = 2000;          // sound is mixed this far behind the walk
// Each queued block is thus at least half a second: at play time 3000 with nothing mixed, 3000 -
// 2000 - 0 = 1000 is at least 500, so sound is mixed up to 1000 ms.
constexpr int64_t MixStepMs = 500;          // and at least this much at a time
constexpr int PipMargin = 8;                // pixels between the slide and the picture's edges

// The failure that ends an export: a status and its one-line message.
struct TExportError {
    TExportStatus Status;
    std::string Message;
};

// Propagates through the job's steps up to Run. On a track's thread it stops in EncodeLoop, which
// stores it for the walk to rethrow.
[[noreturn]] void Fail(TExportStatus status, std::string message)
{
    throw TExportError{status, std::move(message)};
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Any negative libav result ends the export, naming the step and the library's text for the code.
void Check(int result, const std::string& what)
{
    if (result < 0)
        Fail(TExportStatus::Failed, what + ": " + AvError(result));
}

std::string ClockText(uint32_t ms)
{
    char text[32];
    // 3723004 ms gives "01:02:03.004"; past 99 hours the hour field just takes more digits.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// Copy writes the stored H.264 access units unchanged. H264 and Vp9 decode them and encode the
// pictures again, which the slide overlay needs.
enum class TVideoMode { None, Copy, H264, Vp9 };

struct TContainer {
    const char* Muxer;
    AVCodecID Audio;
    const char* AudioEncoder;
    TVideoMode Video; // what the container takes when the recording has video and nothing is drawn
    bool Chapters;    // holds chapters
    bool OneTrack;    // holds one sound track only
};

std::optional<TContainer> ContainerFor(const std::string& path)
{
    // Only the extension decides, compared in lower case so ".MKV" works. M4A, Opus and WAV drop
    // video and WebM encodes it as VP9. Any other extension gives no value, which OpenOutput
    // reports.
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mp4")
        return TContainer{"mp4", AV_CODEC_ID_AAC, "aac", TVideoMode::Copy, true, false};
    if (ext == ".m4a")
        return TContainer{"mp4", AV_CODEC_ID_AAC, "aac", TVideoMode::None, true, false};
    if (ext == ".mkv")
        return TContainer{"matroska", AV_CODEC_ID_OPUS, "libopus", TVideoMode::Copy, true, false};
    if (ext == ".webm")
        return TContainer{"webm", AV_CODEC_ID_OPUS, "libopus", TVideoMode::Vp9, true, false};
    if (ext == ".opus")
        return TContainer{"ogg", AV_CODEC_ID_OPUS, "libopus", TVideoMode::None, false, false};
    if (ext == ".wav")
        return TContainer{"wav", AV_CODEC_ID_PCM_S16LE, "pcm_s16le", TVideoMode::None, false, true};
    return std::nullopt;
}

// Reads `size` bytes at `offset`; false when the file holds fewer.
bool ReadAt(int fd, uint64_t offset, uint8_t* into, size_t size)
{
    size_t got = 0;
    while (got < size) {
        // pread may return fewer bytes than asked, so reading resumes where it stopped. An
        // interrupted call is retried, while end of file (0) or any other error gives false.
        const ssize_t n = pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The SPS and PPS units of an Annex B access unit, with their start codes.
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& au)
{
    // A unit runs from the byte after its start code to the start of the next code; a zero byte
    // just before 00 00 01 belongs to a four-byte code and is cut from the unit before it. Units
    // of type 7 or 8 (the low five bits of their first byte) are copied, each behind a four-byte
    // code whatever code they had. For 00 00 00 01 67 .. 00 00 00 01 68 .. 00 00 01 65 .., the
    // first two units are kept and the third dropped.
    std::vector<uint8_t> sets;
    size_t i = 0;
    auto nextStart = [&](size_t from, size_t& codeLength) -> size_t {
        for (size_t k = from; k + 3 <= au.size(); ++k) {
            if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) {
                codeLength = k > from && au[k - 1] == 0 ? 4 : 3;
                return k + 3;
            }
        }
        return au.size();
    };
    size_t codeLength = 0;
    i = nextStart(0, codeLength);
    while (i < au.size()) {
        size_t nextCode = 0;
        const size_t next = nextStart(i, nextCode);
        size_t end = next == au.size() ? au.size() : next - nextCode;
        const int type = au[i] & 0x1F;
        if (type == 7 || type == 8) {
            static constexpr uint8_t StartCode[] = {0, 0, 0, 1};
            sets.insert(sets.end(), StartCode, StartCode + 4);
            sets.insert(sets.end(), au.begin() + static_cast<std::ptrdiff_t>(i), au.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = next;
    }
    return sets;
}

// What the header-only walk learns about the range to export.
struct TPlan {
    uint32_t TotalMs = 0;        // play time of the last whole record
    uint64_t StartOffset = RecordingHeaderSize; // first record the export reads
    uint32_t StartPlayTimeBefore = 0; // play time before that record (its delta not counted)
    // This is the start key frame's play time when video is exported, otherwise --from, so the
    // output may open before --from to reach a key frame.
    uint32_t OriginMs = 0;       // play time that becomes 0 in the output
    uint32_t EndMs = 0;          // last play time exported
    uint64_t EndOffset = 0;      // end of the last whole record
    bool HasVideo = false;
    uint64_t KeyOffset = 0;      // the start key frame's payload
    uint32_t KeySize = 0;
    std::set<int> Channels;      // audio channels in the recording
    int AudioCodec = -1;         // of the first audio packet
    bool Truncated = false;
    std::string TruncatedWhy;
    struct Slide {
        uint32_t AtMs;  // play time
        int Number;     // 1-based among the recording's pictures
    };
    std::vector<Slide> Slides; // shown pictures in the range
};

// Per talker: the decoded sound waiting to be mixed, from the mixed position on.
struct TTalkerQueue {
    std::vector<int16_t> Samples; // Samples[0] is at the mixed position
    int64_t WritePos = 0;         // where its next decoded frame goes
};

// The mixer's channel side as the exporter needs it: decoded frames land in the talkers'
// queues at the current record's play time.
class TExportChannels final : public IChannelMixer {
public:
    // m_mixed refers to the job's count of samples already mixed, so each WritePCM measures its
    // index from wherever MixUpTo has last moved the queues' start.
    TExportChannels(std::map<int, TTalkerQueue>& talkers, const int64_t& mixed) : m_talkers(talkers), m_mixed(mixed) {}

    // FeedAudio sets this before each packet reaches the receiver: 1500 ms at a 16000 Hz mix rate
    // is 24000.
    int64_t RecordSample = 0; // play time of the record being fed, in samples from the origin

    void SetInputFormat(const TWaveFormatRecord&) override {}
    void SetOutputFormat(const TWaveFormatRecord&) override {}
    void StartMixer() override { m_started = true; }
    void StopMixer() override { m_started = false; }
    void ClearMixer() override { m_started = false; }
    void SwitchFormats() override { m_started = true; }
    bool Started() const override { return m_started; }
    void StopChannel(int) override {}
    // A recording holds the talkers as they spoke; gain and speed commands come only from a
    // player.
    void SetChannelGain(int, uint32_t) override {}
    void SetSpeed(uint32_t) override {}

    void WritePCM(int channel, const uint8_t* pcm, uint32_t bytes) override
    {
        // A channel that is not among the selected talkers has no queue, and its sound is dropped.
        const auto found = m_talkers.find(channel);
        if (found == m_talkers.end())
            return;
        TTalkerQueue& q = found->second;
        // Back to back while the talker's sound runs on; after a pause at the record's time.
        q.WritePos = std::max(q.WritePos, RecordSample);
        // The PCM is little-endian 16-bit, two bytes a sample; an odd last byte is ignored.
        const int64_t count = bytes / 2;
        // Say 8000 samples are mixed and the record is at 16000. If the talker's last frame ended
        // at 15800, a 320-sample frame starts at 16000, index 8000, and the queue grows to 8320.
        // Had the last frame ended at 16100, this one would follow on at 16100.
        const int64_t from = q.WritePos - m_mixed; // index in Samples
        q.WritePos += count;
        if (from + count <= 0)
            return; // wholly before what is already mixed
        const size_t end = static_cast<size_t>(from + count);
        if (q.Samples.size() < end)
            q.Samples.resize(end, 0);
        // Only the part after the mixed position is kept: from -100 with count 320 writes input
        // samples 100 to 319 at indices 0 to 219.
        for (int64_t i = std::max<int64_t>(0, -from); i < count; ++i) {
            const auto lo = pcm[2 * i];
            const auto hi = pcm[2 * i + 1];
            q.Samples[static_cast<size_t>(from + i)] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        }
    }

private:
    std::map<int, TTalkerQueue>& m_talkers;
    const int64_t& m_mixed;
    bool m_started = false;
};

// One sound track: the talkers it mixes, its resampler, its encoder and its stream. Its
// own thread resamples and encodes the mixed blocks the walk queues for it, so that the
// encoding runs beside the reading, decoding and mixing.
struct TAudioTrack {
    static constexpr size_t MaxQueuedBlocks = 8; // about four seconds of sound

    std::vector<int> Talkers;
    AVCodecContext* Encoder = nullptr;
    AVStream* Stream = nullptr;
    SwrContext* Resampler = nullptr;
    AVAudioFifo* Fifo = nullptr;
    AVPacket* Packet = nullptr;
    int FrameSamples = 0;
    int64_t NextPts = 0;

    std::thread Worker;
    std::mutex Lock;
    // One condition serves both sides: the worker waits on it for a block, the end or an abort,
    // and Push waits on it for room; each side notifies after changing the queue.
    std::condition_variable Changed;
    std::deque<std::vector<int16_t>> Blocks; // mixed sound at the mix rate, oldest first
    bool End = false;   // no more blocks: flush the encoder
    bool Abort = false; // stop at once
    // Set on the worker thread under Lock when encoding or writing fails; Push and Finish rethrow
    // it on the walk's thread.
    std::optional<TExportError> Error;

    ~TAudioTrack()
    {
        {
            std::lock_guard lock(Lock);
            // Abort makes the worker return at its next wait without flushing. The join must come
            // before the libav objects it uses are freed.
            Abort = true;
        }
        Changed.notify_all();
        if (Worker.joinable())
            Worker.join();
        av_packet_free(&Packet);
        av_audio_fifo_free(Fifo);
        swr_free(&Resampler);
        avcodec_free_context(&Encoder);
    }

    // Queues a block, waiting while the queue is full; throws what the worker failed with.
    void Push(std::vector<int16_t> block)
    {
        std::unique_lock lock(Lock);
        // The wait also ends on an error, so a worker that has failed and stopped taking blocks
        // cannot leave the walk stuck at a full queue.
        Changed.wait(lock, [&] { return Blocks.size() < MaxQueuedBlocks || Error; });
        if (Error)
            throw *Error;
        Blocks.push_back(std::move(block));
        lock.unlock();
        Changed.notify_all();
    }

    // Lets the worker flush its encoder and end; throws what it failed with.
    void Finish()
    {
        {
            // The worker acts on End only once the queue is empty, so every block pushed earlier
            // is still encoded before the flush.
            std::lock_guard lock(Lock);
            End = true;
        }
        Changed.notify_all();
        // Error is read only after the join, so the worker's last write to it is complete.
        if (Worker.joinable())
            Worker.join();
        if (Error)
            throw *Error;
    }
};

class TExportJob {
public:
    TExportJob(const TExportOptions& options, const std::function<void(const TExportProgress&)>& progress,
               const std::atomic<bool>* cancel)
        : m_options(options), m_progress(progress), m_cancel(cancel)
    {
    }

    ~TExportJob()
    {
        // The job's destructor frees whatever a failed step left behind.
        m_tracks.clear(); // their threads end before the output goes
        if (m_output != nullptr) {
            // After a failure the output is still open here; a finished export has already closed
            // it, and avio_closep left pb null.
            if (m_output->pb != nullptr)
                avio_closep(&m_output->pb);
            avformat_free_context(m_output);
        }
        avcodec_free_context(&m_videoEncoder);
        avcodec_free_context(&m_videoDecoder);
        av_frame_free(&m_decoded);
        av_frame_free(&m_canvas);
        av_frame_free(&m_slideFrame);
        sws_freeContext(m_canvasScaler);
        av_packet_free(&m_packet);
        if (m_fd >= 0)
            close(m_fd);
        // Finish clears the path once the rename succeeds; in every other case the partial file is
        // removed.
        if (!m_tempPath.empty())
            unlink(m_tempPath.c_str());
    }

    TExportResult Run()
    {
        TExportResult result;
        try {
            // Each step needs the one before. Plan needs the header; OpenOutput needs the plan's
            // origin, talkers and codec; Walk needs the streams; Finish needs the written packets.
            // The first failure skips the rest.
            m_started = Clock::now();
            OpenInput();
            Plan();
            OpenOutput();
            Walk();
            Finish();
            result.Status = TExportStatus::Done;
            result.Truncated = m_plan.Truncated;
            // Counted from the origin, which for exported video is the key frame at or before
            // --from.
            result.ExportedMs = m_plan.EndMs - m_plan.OriginMs;
            if (m_plan.Truncated)
                result.Message = m_plan.TruncatedWhy;
        } catch (const TExportError& e) {
            result.Status = e.Status;
            result.Message = e.Message;
        } catch (const std::exception& e) {
            result.Status = TExportStatus::Failed;
            result.Message = e.what();
        }
        return result;
    }

private:
    void OpenInput()
    {
        m_fd = open(m_options.Input.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // The open, the regular-file check and the header read must all succeed. A folder can be
        // opened for reading, so it is named with EISDIR; otherwise errno comes from the call that
        // failed.
        if (m_fd < 0 || fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            !TReadMan::ReadHeader(m_options.Input, m_header))
            Fail(TExportStatus::Failed, "cannot read " + m_options.Input + ": " +
                                            std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno));
        m_fileSize = static_cast<uint64_t>(info.st_size);
        // Device and inode are kept so that OpenOutput can refuse an output that is the input
        // under another name.
        m_inputId = {info.st_dev, info.st_ino};
        if (m_header.HeaderMagic != HeaderMagicValue || !TReadMan::IsValidHeader(m_header))
            Fail(TExportStatus::NotARecording, m_options.Input + " is not a recording");
        if (m_header.HeaderVersion != PlayableHeaderVersion)
            Fail(TExportStatus::NotARecording, m_options.Input + " has a recording version the player does not play");
        // The player's check: the stored digits against the password in the system code page.
        const std::string stored(m_header.PasswordText.Text());
        // A non-empty stored password text needs a password unless the caller has already checked
        // one. The stored text is decoded and compared with the given password converted to the
        // system code page.
        if (!stored.empty() && !m_options.PasswordChecked) {
            if (m_options.Password.empty())
                Fail(TExportStatus::WrongPassword, m_options.Input + " is protected by a password (--password)");
            if (DecodePassword(stored) != ToSystemCodePage(m_options.Password))
                Fail(TExportStatus::WrongPassword, "the password is incorrect");
        }
    }

    void Plan()
    {
        // Only the audio-only recording type makes video records be ignored.
        const bool videoAllowed = m_header.RecordingType != static_cast<uint32_t>(TRecordingType::AudioOnly);
        const uint32_t from = m_options.FromMs;
        TRecordScanner scanner(m_fd, m_fileSize);
        TScannedRecord r;
        uint32_t playTime = 0;
        uint64_t end = RecordingHeaderSize;
        bool startFound = false;
        bool keyFound = false;
        int pictures = 0;
        int shownSlide = 0; // the picture on screen, 0 when none
        // This pass reads record headers only, plus two payload bytes of the first sound record.
        // Play time is the running sum of the records' time deltas.
        while (scanner.Next(r)) {
            const uint64_t recordEnd = r.Offset + RecordHeaderSize + r.Header.BodySize;
            // The file ends inside this record, so the plan stops at the record before it.
            if (recordEnd > m_fileSize) {
                m_plan.Truncated = true;
                m_plan.TruncatedWhy = "the recording is cut short at " + ClockText(playTime) +
                                      "; everything before that was exported";
                break;
            }
            const uint32_t before = playTime;
            playTime += r.Header.TimeDelta;
            end = recordEnd;
            const auto type = static_cast<TRecordType>(r.Header.RecordType);
            // Runs on the first record that reaches --from, before that record can change the
            // slide, and only when --from is above 0, where a picture shown earlier is still on
            // screen.
            if (!startFound && playTime >= from && shownSlide > 0 && m_options.FromMs > 0)
                m_plan.Slides.push_back({from, shownSlide}); // the slide on screen where the range starts
            if (!startFound && playTime >= from) {
                // Without video the export starts at the first record of the range.
                startFound = true;
                if (!keyFound) {
                    m_plan.StartOffset = r.Offset;
                    m_plan.StartPlayTimeBefore = before;
                }
            }
            if (type == TRecordType::rtVideo && videoAllowed) {
                m_plan.HasVideo = true;
                // Key frames replace each other while they are at or before --from, so the last of
                // them wins; past --from only a first key frame counts. Keys at 0, 10000 and 20000
                // with --from 15000 start at 10000. With only a key at 20000, the start moves from
                // the range's first record to that key, and the origin becomes 20000.
                if (IsKeyFrameFlag(r.Frame.FrameFlag) && (playTime <= from || !keyFound)) {
                    keyFound = true;
                    m_plan.StartOffset = r.Offset;
                    m_plan.StartPlayTimeBefore = before;
                    m_plan.KeyOffset = r.PayloadPos;
                    // The payload is the body less the frame header.
                    m_plan.KeySize = r.Header.BodySize - static_cast<uint32_t>(FrameHeaderSize);
                    m_plan.OriginMs = playTime;
                }
            } else if (type == TRecordType::rtAudio) {
                m_plan.Channels.insert(r.AudioChannel);
                if (m_plan.AudioCodec < 0) {
                    // Only the first sound record with a body of at least three bytes is read; its
                    // second payload byte is taken as the codec for the whole export.
                    uint8_t head[2] = {};
                    if (r.Header.BodySize >= 3 && ReadAt(m_fd, r.PayloadPos, head, 2))
                        m_plan.AudioCodec = head[1];
                }
            } else if (type == TRecordType::rtPicture) {
                ++pictures;
                // FrameFlag 0 takes the picture off the screen. Numbers count every picture in
                // order, whether shown or not.
                shownSlide = r.Frame.FrameFlag != 0 ? pictures : 0;
                // A slide shown after --to is left out; the slide already on screen at --from was
                // added above even though it was shown earlier.
                const bool inRange = playTime >= from && (!m_options.ToMs || playTime <= *m_options.ToMs);
                if (inRange && shownSlide > 0)
                    m_plan.Slides.push_back({playTime, pictures});
            }
            m_plan.TotalMs = playTime;
        }
        m_plan.EndOffset = end;
        // The scanner stopped before the file's end, so the rest could not be read as records;
        // what came before is still exported.
        if (!m_plan.Truncated && end < m_fileSize) {
            m_plan.Truncated = true;
            m_plan.TruncatedWhy = "the recording is damaged after " + ClockText(playTime) +
                                  "; everything before that was exported";
        }
        if (from > m_plan.TotalMs)
            Fail(TExportStatus::Failed, "--from is past the end of the recording (" + ClockText(m_plan.TotalMs) + ")");
        // A --to past the end is held to the last whole record.
        m_plan.EndMs = m_options.ToMs ? std::min(*m_options.ToMs, m_plan.TotalMs) : m_plan.TotalMs;
        if (m_plan.EndMs < from)
            Fail(TExportStatus::Failed, "--to is before --from");
        // With no key frame nothing can be decoded from the start, so the export has sound only
        // and begins at --from.
        if (!keyFound) {
            m_plan.HasVideo = false;
            m_plan.OriginMs = from;
        }
        // Each requested talker must have at least one sound record.
        for (int talker : m_options.Talkers)
            if (!m_plan.Channels.contains(talker))
                Fail(TExportStatus::Failed, "talker " + std::to_string(talker) + " is not in the recording");
    }

    std::vector<int> SelectedTalkers() const
    {
        // The set removes duplicates and sorts: "3,1,3" gives talkers 1 and 3 in that order. With
        // no list, every channel found by Plan is taken.
        if (!m_options.Talkers.empty()) {
            std::set<int> chosen(m_options.Talkers.begin(), m_options.Talkers.end());
            return {chosen.begin(), chosen.end()};
        }
        return {m_plan.Channels.begin(), m_plan.Channels.end()};
    }

    void OpenOutput()
    {
        const auto container = ContainerFor(m_options.Output);
        if (!container)
            Fail(TExportStatus::Failed, "unknown output type: " + m_options.Output +
                                            " (use .mp4, .mkv, .webm, .m4a, .opus or .wav)");
        m_container = *container;
        // A WAV file takes one track, so only the mix can go there.
        if (m_container.OneTrack && (m_options.Audio != TExportAudio::Mix))
            Fail(TExportStatus::Failed, "a WAV file holds one sound track: use --audio mix, or another type");
        const fs::path target = fs::absolute(m_options.Output);
        struct stat info {};
        // Device and inode are compared, so a hard link or another path to the recording is caught
        // too.
        if (stat(target.c_str(), &info) == 0) {
            if (info.st_dev == m_inputId.first && info.st_ino == m_inputId.second)
                Fail(TExportStatus::Failed, "the output would replace the recording itself");
            if (!m_options.Overwrite)
                Fail(TExportStatus::Failed, m_options.Output + " exists (--force replaces it)");
        }
        // The temporary file beside the target, so that the rename stays on one file system;
        // made afresh (never an existing file) with the mode any new file gets.
        std::random_device random;
        // The name is ".<target name>.<pid>-<random hex>.part". O_EXCL makes creation fail rather
        // than reuse a file; a name clash is retried up to about a hundred times, and any other
        // error ends the export.
        for (int attempt = 0; m_tempPath.empty(); ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%d-%08x.part", static_cast<int>(getpid()), random());
            std::string name(1, '.');
            name.append(target.filename().string()).append(suffix);
            const std::string temp = (target.parent_path() / name).string();
            const int tempFd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (tempFd >= 0) {
                close(tempFd);
                m_tempPath = temp;
            } else if (errno != EEXIST || attempt > 100) {
                Fail(TExportStatus::Failed, "cannot write in " + target.parent_path().string() + ": " + std::strerror(errno));
            }
        }

        Check(avformat_alloc_output_context2(&m_output, nullptr, m_container.Muxer, nullptr), "output");
        m_packet = av_packet_alloc();

        // Video.
        if (m_plan.HasVideo && m_container.Video != TVideoMode::None) {
            // The slide overlay needs decoded pictures, so a container that would copy H.264 gets
            // it encoded again with libx264.
            m_videoMode = m_options.Slides == TExportSlides::PictureInPicture && m_container.Video == TVideoMode::Copy
                              ? TVideoMode::H264
                              : m_container.Video;
            if (m_videoMode == TVideoMode::Copy)
                AddCopiedVideo();
            else
                AddEncodedVideo();
        }

        // Without video nothing needs a key frame: the output starts where the range does.
        if (m_videoStream == nullptr)
            m_plan.OriginMs = m_options.FromMs;

        // Sound.
        const std::vector<int> talkers = SelectedTalkers();
        // Sound is exported only for codec values 2 to 4, which are handed to the decoder manager
        // as modes 0 to 2; otherwise no sound track is made.
        if (!talkers.empty() && m_plan.AudioCodec >= 2 && m_plan.AudioCodec <= 4) {
            m_mixRate = static_cast<int>(CodecFormatRecords(m_plan.AudioCodec)->Output.Format.nSamplesPerSec);
            for (int t : talkers)
                m_talkers[t] = TTalkerQueue{};
            // Mix gives one mixed track and Separate one track per talker. Any other choice gives
            // both, with the mix first and so the default.
            if (m_options.Audio != TExportAudio::Separate)
                AddAudioTrack(talkers, "Mix");
            if (m_options.Audio != TExportAudio::Mix)
                for (int t : talkers)
                    AddAudioTrack({t}, m_options.TalkerName ? m_options.TalkerName(t) : "Talker " + std::to_string(t));
            m_decoders = std::make_unique<TSpeexDecoderManager>();
            m_decoders->SetSpeexMode(static_cast<uint8_t>(m_plan.AudioCodec - 2));
            m_channels = std::make_unique<TExportChannels>(m_talkers, m_mixedSamples);
            TPacketReceiver::Services services;
            services.Mixer = m_channels.get();
            services.Decoder = m_decoders.get();
            m_receiver = std::make_unique<TPacketReceiver>(std::move(services), -1, m_plan.AudioCodec);
            m_receiver->SelectCodecFormats(m_plan.AudioCodec);
            m_channels->StartMixer();
        }
        // For example an M4A made from a recording without usable sound.
        if (m_output->nb_streams == 0)
            Fail(TExportStatus::Failed, "nothing to export: the range holds no " +
                                            std::string(m_container.Video == TVideoMode::None ? "sound" : "video or sound"));

        // Metadata and chapters.
        av_dict_set(&m_output->metadata, "title", fs::path(m_options.Input).stem().c_str(), 0);
        // The date goes in only when the header's start time converts to a calendar date.
        if (const auto start = OleDateToCalendar(m_header.StartTime)) {
            char date[40];
            std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", start->Year, start->Month, start->Day,
                          start->Hour, start->Minute, start->Second);
            av_dict_set(&m_output->metadata, "date", date, 0);
            av_dict_set(&m_output->metadata, "creation_time", date, 0);
        }
        const std::string summary = DecodeSummary(m_header.SummaryText.Text());
        if (!summary.empty())
            av_dict_set(&m_output->metadata, "comment", summary.c_str(), 0);
        if (m_options.Slides == TExportSlides::Chapters && m_container.Chapters)
            AddChapters();

        Check(avio_open(&m_output->pb, m_tempPath.c_str(), AVIO_FLAG_WRITE), "cannot write " + m_tempPath);
        CheckWrite(avformat_write_header(m_output, nullptr), "writing the header");
        // The track threads start only after the header is written, since their packets go
        // straight to the muxer.
        for (auto& track : m_tracks)
            track->Worker = std::thread([this, t = track.get()] { EncodeLoop(*t); });
    }

    void AddCopiedVideo()
    {
        std::vector<uint8_t> key(m_plan.KeySize);
        if (!ReadAt(m_fd, m_plan.KeyOffset, key.data(), key.size()))
            Fail(TExportStatus::Failed, "cannot read the first key frame");
        // The key frame's SPS and PPS become the stream's extradata, so the copied stream can be
        // decoded from its first packet.
        const std::vector<uint8_t> sets = ParameterSets(key);
        AVStream* stream = avformat_new_stream(m_output, nullptr);
        // Milliseconds match the recording's play times; WriteVideo rescales to whatever time base
        // the stream has when it writes.
        stream->time_base = AVRational{1, 1000};
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = static_cast<int>(m_header.VideoWidth);
        par->height = static_cast<int>(m_header.VideoHeight);
        par->format = AV_PIX_FMT_YUV420P;
        // av_mallocz zeroes the padding libav requires after the extradata.
        par->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, sets.data(), sets.size());
        par->extradata_size = static_cast<int>(sets.size());
        m_videoStream = stream;
    }

    void AddEncodedVideo()
    {
        const char* name = m_videoMode == TVideoMode::Vp9 ? "libvpx-vp9" : "libx264";
        const AVCodec* encoder = avcodec_find_encoder_by_name(name);
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (encoder == nullptr || decoder == nullptr)
            Fail(TExportStatus::Failed, std::string("this system's libavcodec has no ") + name + " encoder");
        m_videoDecoder = avcodec_alloc_context3(decoder);
        m_videoDecoder->thread_count = 1; // every access unit gives its picture at once
        Check(avcodec_open2(m_videoDecoder, decoder, nullptr), "H.264 decoder");

        m_videoEncoder = avcodec_alloc_context3(encoder);
        m_videoEncoder->width = static_cast<int>(m_header.VideoWidth);
        m_videoEncoder->height = static_cast<int>(m_header.VideoHeight);
        m_videoEncoder->pix_fmt = AV_PIX_FMT_YUV420P;
        m_videoEncoder->time_base = AVRational{1, 1000};
        // A key frame comes at least every 250 frames. Without B-frames, packets leave in the
        // order the frames went in, so their stamps rise as WriteVideo's do.
        m_videoEncoder->gop_size = 250;
        m_videoEncoder->max_b_frames = 0;
        // Formats that keep codec headers out of the packets need the encoder to place them in
        // extradata.
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_videoEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        // VP9 aims for speed at a fixed bit rate; x264 uses quality-based rate control at CRF 23
        // instead.
        if (m_videoMode == TVideoMode::Vp9) {
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set(&options, "cpu-used", "8", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            m_videoEncoder->bit_rate = 1500000;
        } else {
            av_dict_set(&options, "preset", "veryfast", 0);
            av_dict_set(&options, "crf", "23", 0);
        }
        const int opened = avcodec_open2(m_videoEncoder, encoder, &options);
        av_dict_free(&options);
        Check(opened, std::string(name) + " encoder");
        m_videoStream = avformat_new_stream(m_output, nullptr);
        m_videoStream->time_base = m_videoEncoder->time_base;
        Check(avcodec_parameters_from_context(m_videoStream->codecpar, m_videoEncoder), "video stream");
        m_decoded = av_frame_alloc();
        // Every encoded frame is composed on this canvas at the recording's video size.
        m_canvas = av_frame_alloc();
        m_canvas->format = AV_PIX_FMT_YUV420P;
        m_canvas->width = m_videoEncoder->width;
        m_canvas->height = m_videoEncoder->height;
        Check(av_frame_get_buffer(m_canvas, 0), "video frame");
    }

    void AddAudioTrack(std::vector<int> talkers, const std::string& title)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(m_container.AudioEncoder);
        if (codec == nullptr)
            Fail(TExportStatus::Failed, std::string("this system's libavcodec has no ") + m_container.AudioEncoder +
                                            " encoder");
        auto track = std::make_unique<TAudioTrack>();
        track->Talkers = std::move(talkers);
        AVCodecContext* enc = avcodec_alloc_context3(codec);
        track->Encoder = enc;
        const bool pcm = m_container.Audio == AV_CODEC_ID_PCM_S16LE;
        enc->sample_rate = pcm ? m_mixRate : AacOpusRate;
        av_channel_layout_default(&enc->ch_layout, 1);
        enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        enc->bit_rate = pcm ? 0 : 64000;
        enc->time_base = AVRational{1, enc->sample_rate};
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // AAC's fast coder: several times quicker than the default search, and speech at
        // 64 kbit/s per track loses nothing by it.
        AVDictionary* options = nullptr;
        if (m_container.Audio == AV_CODEC_ID_AAC)
            av_dict_set(&options, "aac_coder", "fast", 0);
        const int opened = avcodec_open2(enc, codec, &options);
        av_dict_free(&options);
        Check(opened, std::string(m_container.AudioEncoder) + " encoder");
        // PCM encoders report no frame size, so WAV sound is cut into frames of 1024 samples.
        track->FrameSamples = enc->frame_size > 0 ? enc->frame_size : PcmChunkSamples;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // Converts mono 16-bit sound at the mix rate to the encoder's rate and sample format, for
        // example 16000 Hz to 48000 Hz for AAC or Opus.
        Check(swr_alloc_set_opts2(&track->Resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &mono,
                                  AV_SAMPLE_FMT_S16, m_mixRate, 0, nullptr),
              "resampler");
        Check(swr_init(track->Resampler), "resampler");
        track->Fifo = av_audio_fifo_alloc(enc->sample_fmt, 1, track->FrameSamples * 4);
        track->Packet = av_packet_alloc();
        track->Stream = avformat_new_stream(m_output, nullptr);
        track->Stream->time_base = enc->time_base;
        Check(avcodec_parameters_from_context(track->Stream->codecpar, enc), "sound stream");
        av_dict_set(&track->Stream->metadata, "title", title.c_str(), 0);
        av_dict_set(&track->Stream->metadata, "handler_name", title.c_str(), 0);
        // The first track added is the default one.
        if (m_tracks.empty())
            track->Stream->disposition |= AV_DISPOSITION_DEFAULT;
        m_tracks.push_back(std::move(track));
    }

    void AddChapters()
    {
        const auto& slides = m_plan.Slides;
        const int64_t end = m_plan.EndMs - m_plan.OriginMs;
        for (size_t i = 0; i < slides.size(); ++i) {
            // Each slide lasts until the next one or the range's end, in ms from the origin and
            // never before 0. With origin 10000, slides at 12000 and 30000 and an end at 60000,
            // the chapters run 2000–20000 and 20000–50000. A chapter with no length is skipped,
            // and its number is left unused.
            const int64_t start = std::max<int64_t>(0, int64_t{slides[i].AtMs} - m_plan.OriginMs);
            const int64_t stop = i + 1 < slides.size() ? int64_t{slides[i + 1].AtMs} - m_plan.OriginMs : end;
            if (stop <= start)
                continue;
            auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            chapter->id = static_cast<int64_t>(i + 1);
            chapter->time_base = AVRational{1, 1000};
            chapter->start = start;
            chapter->end = stop;
            av_dict_set(&chapter->metadata, "title", ("Slide " + std::to_string(slides[i].Number)).c_str(), 0);
            // av_dynarray_add appends the chapter to the context's list.
            av_dynarray_add(&m_output->chapters, reinterpret_cast<int*>(&m_output->nb_chapters), chapter);
        }
    }

    // Hands a packet to the muxer; the sound tracks' threads and the walk share it.
    void WritePacket(AVPacket* packet, const char* what)
    {
        std::lock_guard lock(m_writeLock);
        CheckWrite(av_interleaved_write_frame(m_output, packet), what);
    }

    // A track's thread: resamples and encodes the blocks queued for it.
    void EncodeLoop(TAudioTrack& track)
    {
        try {
            for (;;) {
                std::vector<int16_t> block;
                {
                    std::unique_lock lock(track.Lock);
                    // Wakes for a block, for the end, or for an abort, which returns at once even
                    // with blocks left.
                    track.Changed.wait(lock, [&] { return !track.Blocks.empty() || track.End || track.Abort; });
                    if (track.Abort)
                        return;
                    if (!track.Blocks.empty()) {
                        block = std::move(track.Blocks.front());
                        track.Blocks.pop_front();
                    }
                }
                // Wakes a Push waiting for room.
                track.Changed.notify_all();
                // MixUpTo never queues an empty block, so an empty one means End with the queue
                // drained.
                if (block.empty()) { // the end
                    // A null input drains what the resampler holds back, and the fifo's remainder
                    // becomes a last, possibly short, frame.
                    Resample(track, nullptr, 0);
                    EncodeFull(track, true);
                    return;
                }
                Resample(track, block.data(), static_cast<int>(block.size()));
                EncodeFull(track, false);
            }
        } catch (const TExportError& e) {
            // Stored rather than rethrown, since this thread has no caller to catch it; Push or
            // Finish rethrows it on the walk.
            std::lock_guard lock(track.Lock);
            track.Error = e;
        } catch (const std::exception& e) {
            std::lock_guard lock(track.Lock);
            track.Error = TExportError{TExportStatus::Failed, e.what()};
        }
        track.Changed.notify_all();
    }

    void CheckWrite(int result, const std::string& what)
    {
        // A call can succeed while the I/O layer has recorded a write error, so that error is
        // checked as well.
        if (result >= 0 && m_output->pb != nullptr && m_output->pb->error < 0)
            result = m_output->pb->error;
        if (result < 0) {
            // Out of space, file too large and quota exceeded are all reported as a full disk.
            const bool full = result == AVERROR(ENOSPC) || result == AVERROR(EFBIG) || result == AVERROR(EDQUOT);
            Fail(TExportStatus::Failed, (full ? "the disk is full: " : "cannot write the output: ") + what + " (" +
                                            AvError(result) + ")");
        }
    }

    // 1500 ms at 16000 Hz is 24000 samples.
    int64_t SamplesAt(int64_t ms) const { return ms * m_mixRate / 1000; }

    void Walk()
    {
        // The second pass starts at the planned record, and play time resumes at the plan's value,
        // so every record's time equals the one Plan computed.
        TRecordScanner scanner(m_fd, m_fileSize, m_plan.StartOffset);
        TScannedRecord r;
        uint32_t playTime = m_plan.StartPlayTimeBefore;
        std::vector<uint8_t> payload;
        auto lastReport = Clock::now();
        const uint32_t rangeMs = std::max<uint32_t>(1, m_plan.EndMs - m_plan.OriginMs);
        while (scanner.Next(r)) {
            // Stops at the end of the last whole record and after the last exported play time.
            if (r.Offset + RecordHeaderSize + r.Header.BodySize > m_plan.EndOffset)
                break;
            playTime += r.Header.TimeDelta;
            if (playTime > m_plan.EndMs)
                break;
            if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed))
                Fail(TExportStatus::Cancelled, "cancelled");
            const auto type = static_cast<TRecordType>(r.Header.RecordType);
            // The bytes the scanner places between the record header and the payload; a body
            // shorter than that gives an empty payload.
            const uint64_t headerBytes = r.PayloadPos - r.Offset - RecordHeaderSize;
            const uint64_t size = r.Header.BodySize >= headerBytes ? r.Header.BodySize - headerBytes : 0;
            // Only payloads with a use are read: video when a video stream exists, selected
            // talkers' sound from the origin on, and pictures only when a canvas is composed.
            const bool wanted = (type == TRecordType::rtVideo && m_videoStream != nullptr) ||
                                (type == TRecordType::rtAudio && m_receiver != nullptr && playTime >= m_plan.OriginMs &&
                                 m_talkers.contains(r.AudioChannel)) ||
                                (type == TRecordType::rtPicture && m_canvas != nullptr);
            if (!wanted)
                continue;
            payload.resize(size);
            if (!ReadAt(m_fd, r.PayloadPos, payload.data(), payload.size()))
                Fail(TExportStatus::Failed, "cannot read " + m_options.Input + ": " + std::strerror(errno));
            const int64_t at = int64_t{playTime} - m_plan.OriginMs;
            if (type == TRecordType::rtVideo)
                WriteVideo(payload, at, IsKeyFrameFlag(r.Frame.FrameFlag));
            else if (type == TRecordType::rtAudio)
                FeedAudio(payload, at);
            else
                TakeSlide(payload, r.Frame.FrameFlag != 0);
            // MixUpTo runs after any wanted record, video included, once the walk is MixStepMs
            // ahead of the lagged mix.
            if (!m_tracks.empty() && at - MixLagMs - m_mixedMs >= MixStepMs)
                MixUpTo(at - MixLagMs);
            const auto now = Clock::now();
            // Progress is reported at most every 250 ms, and once more at the full range when the
            // walk ends.
            if (m_progress && now - lastReport >= std::chrono::milliseconds(250)) {
                lastReport = now;
                m_progress({static_cast<uint32_t>(std::max<int64_t>(0, at)), rangeMs,
                            std::chrono::duration<double>(now - m_started).count()});
            }
        }
        if (m_progress)
            m_progress({rangeMs, rangeMs, std::chrono::duration<double>(Clock::now() - m_started).count()});
    }

    void WriteVideo(const std::vector<uint8_t>& au, int64_t at, bool key)
    {
        // Stamps strictly increase, one ms at least, as every muxer wants.
        const int64_t pts = std::max(at, m_lastVideoPts + 1);
        // Each copied packet lasts the gap since the one before, and the first one 40 ms. Times
        // 100, 100, 140 give stamps 100, 101, 140 and durations 40, 1, 39.
        if (m_lastVideoPts >= 0)
            m_lastVideoDuration = pts - m_lastVideoPts;
        m_lastVideoPts = pts;
        av_packet_unref(m_packet);
        Check(av_new_packet(m_packet, static_cast<int>(au.size())), "video packet");
        std::memcpy(m_packet->data, au.data(), au.size());
        m_packet->pts = m_packet->dts = pts;
        m_packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        if (m_videoMode == TVideoMode::Copy) {
            m_packet->duration = m_lastVideoDuration;
            m_packet->stream_index = m_videoStream->index;
            m_packet->time_base = AVRational{1, 1000};
            av_packet_rescale_ts(m_packet, AVRational{1, 1000}, m_videoStream->time_base);
            WritePacket(m_packet, "video");
            return;
        }
        if (avcodec_send_packet(m_videoDecoder, m_packet) < 0)
            return; // a damaged access unit gives no picture, as in the player
        while (avcodec_receive_frame(m_videoDecoder, m_decoded) >= 0) {
            // The decoded frame carries the stamp of the packet that made it; this packet's stamp
            // is used only when it has none.
            ComposeAndEncode(m_decoded->pts != AV_NOPTS_VALUE ? m_decoded->pts : pts);
            av_frame_unref(m_decoded);
        }
    }

    void ComposeAndEncode(int64_t pts)
    {
        // The encoder may still hold the last frame's buffer; in that case this gives the canvas a
        // fresh one.
        Check(av_frame_make_writable(m_canvas), "video frame");
        if (m_decoded->width != m_canvas->width || m_decoded->height != m_canvas->height ||
            m_decoded->format != AV_PIX_FMT_YUV420P) {
            // A picture of another size or format is scaled to the canvas; the cached context is
            // reused while the sizes stay the same.
            m_canvasScaler = sws_getCachedContext(m_canvasScaler, m_decoded->width, m_decoded->height,
                                                  static_cast<AVPixelFormat>(m_decoded->format), m_canvas->width,
                                                  m_canvas->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                                  nullptr);
            sws_scale(m_canvasScaler, m_decoded->data, m_decoded->linesize, 0, m_decoded->height, m_canvas->data,
                      m_canvas->linesize);
        } else {
            av_frame_copy(m_canvas, m_decoded);
        }
        if (m_slideShown && m_slideFrame != nullptr && m_options.Slides == TExportSlides::PictureInPicture) {
            // The slide sits in the top right corner: a 640-wide canvas with a 212-wide slide
            // gives x0 = 420, so chroma column 210, and chroma row 4.
            const int x0 = m_canvas->width - m_slideFrame->width - PipMargin;
            const int y0 = PipMargin;
            for (int plane = 0; plane < 3; ++plane) {
                // YUV 4:2:0 chroma planes are half the width and height; the slide's sizes are
                // even, so the halves are exact.
                const int shift = plane == 0 ? 0 : 1;
                const int w = m_slideFrame->width >> shift;
                const int h = m_slideFrame->height >> shift;
                for (int y = 0; y < h; ++y)
                    std::memcpy(m_canvas->data[plane] + static_cast<ptrdiff_t>((y0 >> shift) + y) * m_canvas->linesize[plane] +
                                    (x0 >> shift),
                                m_slideFrame->data[plane] + static_cast<ptrdiff_t>(y) * m_slideFrame->linesize[plane],
                                static_cast<size_t>(w));
            }
        }
        m_canvas->pts = pts;
        EncodeVideo(m_canvas);
    }

    void EncodeVideo(AVFrame* frame)
    {
        // A null frame, sent by Finish, flushes the encoder.
        Check(avcodec_send_frame(m_videoEncoder, frame), "video encoder");
        for (;;) {
            const int got = avcodec_receive_packet(m_videoEncoder, m_packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            Check(got, "video encoder");
            m_packet->stream_index = m_videoStream->index;
            av_packet_rescale_ts(m_packet, m_videoEncoder->time_base, m_videoStream->time_base);
            WritePacket(m_packet, "video");
        }
    }

    // A slide for the picture in the picture: at its own size, as the small window shows
    // it, made smaller when it would cover more than a third of the picture's width or height.
    void TakeSlide(const std::vector<uint8_t>& jpeg, bool shown)
    {
        // A hidden picture stops the overlay until a shown one arrives.
        m_slideShown = shown;
        if (!shown)
            return;
        const auto picture = DecodeJpeg(jpeg.data(), jpeg.size());
        if (!picture)
            return; // a damaged picture leaves the last one, as in the player
        const int maxW = m_canvas->width / 3;
        const int maxH = m_canvas->height / 3;
        // Never enlarged. A 1200×900 slide on a 640×480 canvas (limits 213×160) scales by 213/1200
        // and comes out 212×158 after the rounding down to even sizes.
        const double scale = std::min({1.0, double(maxW) / picture->Width(), double(maxH) / picture->Height()});
        const int w = std::max(2, static_cast<int>(picture->Width() * scale) & ~1);
        const int h = std::max(2, static_cast<int>(picture->Height() * scale) & ~1);
        av_frame_free(&m_slideFrame);
        m_slideFrame = av_frame_alloc();
        m_slideFrame->format = AV_PIX_FMT_YUV420P;
        m_slideFrame->width = w;
        m_slideFrame->height = h;
        Check(av_frame_get_buffer(m_slideFrame, 0), "slide");
        // The decoded JPEG's rows are read as 8-bit BGR triples.
        SwsContext* scaler = sws_getContext(picture->Width(), picture->Height(), AV_PIX_FMT_BGR24, w, h,
                                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        const uint8_t* source[1] = {picture->Row(0)};
        const int stride[1] = {static_cast<int>(picture->Stride())};
        sws_scale(scaler, source, stride, 0, picture->Height(), m_slideFrame->data, m_slideFrame->linesize);
        sws_freeContext(scaler);
    }

    void FeedAudio(const std::vector<uint8_t>& packet, int64_t at)
    {
        m_channels->RecordSample = SamplesAt(at);
        m_receiver->Receive(packet);
    }

    // Mixes, resamples and encodes every track up to `ms` from the origin.
    void MixUpTo(int64_t ms)
    {
        const int64_t upTo = SamplesAt(ms);
        // With 16000 samples mixed and ms = 1500 at 16000 Hz, upTo is 24000 and 8000 samples are
        // mixed.
        const int64_t count = upTo - m_mixedSamples;
        if (count <= 0)
            return;
        for (auto& track : m_tracks) {
            std::vector<int16_t> mixed(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) {
                int32_t sum = 0;
                for (int talker : track->Talkers) {
                    // A talker whose queue is shorter adds silence past its end.
                    const auto& samples = m_talkers[talker].Samples;
                    if (static_cast<size_t>(i) < samples.size())
                        sum += ScaleSample(samples[static_cast<size_t>(i)], m_channelGain);
                }
                mixed[static_cast<size_t>(i)] = SaturateSample(sum);
            }
            // Push may wait here while the track's worker catches up.
            track->Push(std::move(mixed));
        }
        for (auto& talker : m_talkers) {
            auto& q = talker.second;
            // The mixed span leaves every talker's queue, so Samples[0] is again at the mixed
            // position that m_mixedSamples marks below.
            const size_t drop = std::min(q.Samples.size(), static_cast<size_t>(count));
            q.Samples.erase(q.Samples.begin(), q.Samples.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        m_mixedSamples = upTo;
        m_mixedMs = ms;
    }

    void Resample(TAudioTrack& track, const int16_t* pcm, int count)
    {
        // Room for this input plus the samples the resampler still holds.
        const int room = swr_get_out_samples(track.Resampler, count);
        if (room <= 0)
            return;
        uint8_t** converted = nullptr;
        Check(av_samples_alloc_array_and_samples(&converted, nullptr, 1, room, track.Encoder->sample_fmt, 0), "sound buffer");
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
        const int got = swr_convert(track.Resampler, converted, room, pcm != nullptr ? in : nullptr, count);
        if (got > 0)
            av_audio_fifo_write(track.Fifo, reinterpret_cast<void**>(converted), got);
        av_freep(&converted[0]);
        av_freep(&converted);
        // Checked after the buffer is freed, so a conversion error does not leak it.
        Check(got, "resampler");
    }

    // Encodes the whole frames the track's queue holds; with `last`, the rest too.
    void EncodeFull(TAudioTrack& track, bool last)
    {
        while (av_audio_fifo_size(track.Fifo) >= track.FrameSamples ||
               (last && av_audio_fifo_size(track.Fifo) > 0)) {
            const int n = std::min(track.FrameSamples, av_audio_fifo_size(track.Fifo));
            AVFrame* frame = av_frame_alloc();
            frame->nb_samples = n;
            frame->format = track.Encoder->sample_fmt;
            frame->sample_rate = track.Encoder->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &track.Encoder->ch_layout);
            int ok = av_frame_get_buffer(frame, 0);
            if (ok >= 0)
                av_audio_fifo_read(track.Fifo, reinterpret_cast<void**>(frame->data), n);
            // Stamps count samples at the encoder's rate, its time base being one sample; AAC
            // frames of 1024 samples are stamped 0, 1024, 2048 and so on.
            frame->pts = track.NextPts;
            track.NextPts += n;
            if (ok >= 0)
                ok = avcodec_send_frame(track.Encoder, frame);
            av_frame_free(&frame);
            Check(ok, "sound encoder");
            DrainAudio(track);
        }
        if (last) {
            // A null frame ends the stream, and the encoder's last packets are drained.
            avcodec_send_frame(track.Encoder, nullptr);
            DrainAudio(track);
        }
    }

    void DrainAudio(TAudioTrack& track)
    {
        for (;;) {
            const int got = avcodec_receive_packet(track.Encoder, track.Packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            Check(got, "sound encoder");
            track.Packet->stream_index = track.Stream->index;
            av_packet_rescale_ts(track.Packet, track.Encoder->time_base, track.Stream->time_base);
            WritePacket(track.Packet, "sound");
        }
    }

    void Finish()
    {
        if (m_videoEncoder != nullptr) {
            EncodeVideo(nullptr);
        }
        if (!m_tracks.empty()) {
            // The last mix reaches the range's end, padding silence after the last sound.
            MixUpTo(int64_t{m_plan.EndMs} - m_plan.OriginMs);
            for (auto& track : m_tracks)
                track->Finish();
        }
        CheckWrite(av_write_trailer(m_output), "finishing the file");
        avio_flush(m_output->pb);
        // The flush can fail without a return value, so the I/O layer's error is checked again.
        CheckWrite(0, "finishing the file");
        const int closed = avio_closep(&m_output->pb);
        CheckWrite(closed, "closing the file");
        // On disk before it takes the target's name.
        const int fd = open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0)
                close(fd);
            Fail(TExportStatus::Failed, std::string("cannot write the output: ") + std::strerror(error));
        }
        close(fd);
        // The last point where a cancel still counts, before the complete file takes the target's
        // name.
        if (m_cancel != nullptr && m_cancel->load())
            Fail(TExportStatus::Cancelled, "cancelled");
        const fs::path target = fs::absolute(m_options.Output);
        // Without --force, RENAME_NOREPLACE fails with EEXIST if the target appeared after
        // OpenOutput's check.
        const int renamed = m_options.Overwrite
                                ? rename(m_tempPath.c_str(), target.c_str())
                                : renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0)
            Fail(TExportStatus::Failed, errno == EEXIST ? m_options.Output + " exists (--force replaces it)"
                                                        : "cannot name the output " + m_options.Output + ": " +
                                                              std::strerror(errno));
        m_tempPath.clear();
    }

    const TExportOptions& m_options;
    const std::function<void(const TExportProgress&)>& m_progress;
    const std::atomic<bool>* m_cancel;
    Clock::time_point m_started;

    RecordingHeader m_header{};
    int m_fd = -1;
    uint64_t m_fileSize = 0;
    std::pair<dev_t, ino_t> m_inputId{};
    TPlan m_plan;

    TContainer m_container{};
    std::string m_tempPath; // removed at the end unless renamed into place
    AVFormatContext* m_output = nullptr;
    AVPacket* m_packet = nullptr; // the video's
    std::mutex m_writeLock;       // the muxer's: the walk and the sound tracks' threads write

    TVideoMode m_videoMode = TVideoMode::None;
    AVStream* m_videoStream = nullptr;
    int64_t m_lastVideoPts = -1;
    // The duration given to the first copied video packet, which has no gap before it.
    int64_t m_lastVideoDuration = 40;
    AVCodecContext* m_videoDecoder = nullptr;
    AVCodecContext* m_videoEncoder = nullptr;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_canvas = nullptr;
    SwsContext* m_canvasScaler = nullptr;
    AVFrame* m_slideFrame = nullptr;
    bool m_slideShown = false;

    int m_mixRate = 16000;
    // Every talker is mixed at the channel's default volume.
    const int64_t m_channelGain = MixGain(TQRVDSChannel::DefaultVolume);
    std::map<int, TTalkerQueue> m_talkers;
    int64_t m_mixedSamples = 0; // samples mixed and handed to the encoders
    int64_t m_mixedMs = 0;
    std::vector<std::unique_ptr<TAudioTrack>> m_tracks;
    std::unique_ptr<TSpeexDecoderManager> m_decoders;
    std::unique_ptr<TExportChannels> m_channels;
    std::unique_ptr<TPacketReceiver> m_receiver;
};

} // namespace

int ExportExitStatus(TExportStatus status)
{
    // Done gives 0, a file that is not a playable recording or a wrong password gives 2, and
    // anything else, cancelling included, gives 1.
    switch (status) {
    case TExportStatus::Done: return 0;
    case TExportStatus::NotARecording:
    case TExportStatus::WrongPassword: return 2;
    default: return 1;
    }
}

TExportResult ExportRecording(const TExportOptions& options, const std::function<void(const TExportProgress&)>& progress,
                              const std::atomic<bool>* cancel)
{
    TExportJob job(options, progress, cancel);
    return job.Run();
}

std::optional<uint32_t> ParseExportTime(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    double total = 0;
    size_t start = 0;
    int parts = 0;
    // Takes "s", "m:s" or "h:m:s". Only the last part may carry a fraction, each part after the
    // first must be below 60, and the first may be any size. "1:02:03.5" gives 3723.5 s, so
    // 3723500 ms; "1:75", "1:" and "1.2.3" are rejected.
    while (start <= text.size()) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const bool last = colon == std::string::npos;
        if (part.empty() || ++parts > 3)
            return std::nullopt;
        size_t used = 0;
        double value = 0;
        if (!last && part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        if (part.find_first_not_of("0123456789.") != std::string::npos)
            return std::nullopt;
        try {
            value = std::stod(part, &used);
        } catch (...) {
            return std::nullopt;
        }
        if (used != part.size() || (parts > 1 && value >= 60))
            return std::nullopt;
        total = total * 60 + value;
        if (last)
            break;
        start = colon + 1;
    }
    // More milliseconds than 32 bits hold give no value; otherwise the result is rounded to the
    // nearest ms.
    if (total * 1000 > 4294967295.0)
        return std::nullopt;
    return static_cast<uint32_t>(total * 1000 + 0.5);
}

std::optional<std::vector<int>> ParseTalkerList(const std::string& text)
{
    std::vector<int> talkers;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Each item is one to three digits, so an empty text, a doubled comma or a blank is
        // rejected, while "007" reads as 7.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int channel = std::stoi(part);
        if (channel < 1 || channel > 255)
            return std::nullopt;
        // Duplicates are kept here; SelectedTalkers removes them.
        talkers.push_back(channel);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return talkers;
}

} // namespace qrv
