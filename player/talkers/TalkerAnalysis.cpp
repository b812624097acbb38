#include "TalkerAnalysis.h"

#include "PacketReceiver.h"
#include "RecordScanner.h"
#include "RecordingFormat.h"
#include "SpeexDecoderManagerUnit.h"
#include "TalkerCache.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv::talkers {

namespace {

class TFile {
public:
    explicit TFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

TTalkerActivity SnapshotOf(const std::map<uint8_t, TVoiceActivity>& voices, uint32_t reachedMs, bool complete)
{
    TTalkerActivity activity;
    activity.DurationMs = reachedMs;
    activity.AnalysedMs = reachedMs;
    activity.Complete = complete;
    for (const auto& [channel, voice] : voices)
        activity.Lanes.push_back({channel, voice.Segments(), {}, voice.Levels()});
    activity.Derive();
    return activity;
}

} // namespace

std::optional<TTalkerActivity> AnalyseRecording(const std::string& path, const TAnalysisOptions& options)
{
    TFile file(path);
    struct stat info {};
    std::array<uint8_t, RecordingHeaderSize> headerBytes{};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &info) != 0 ||
        ::pread(file.Fd(), headerBytes.data(), headerBytes.size(), 0) != static_cast<ssize_t>(headerBytes.size()) ||
        !IsValidHeader(ParseRecordingHeader(headerBytes)))
        return std::nullopt;
    const auto fileSize = static_cast<uint64_t>(info.st_size);

    TSpeexDecoderManager decoders;
    std::map<uint8_t, TVoiceActivity> voices;
    std::vector<uint8_t> payload;
    std::vector<int16_t> pcmSamples;
    TRecordScanner scanner(file.Fd(), fileSize);
    TScannedRecord record;
    uint32_t playTime = 0;
    uint32_t nextPublish = options.PublishEveryMs;
    while (scanner.Next(record)) {
        if (options.Cancel && options.Cancel->load(std::memory_order_relaxed))
            return SnapshotOf(voices, playTime, false);
        playTime += record.Header.TimeDelta;
        if (options.OnProgress && playTime >= nextPublish) {
            options.OnProgress(SnapshotOf(voices, playTime, false), static_cast<double>(record.Offset) / fileSize);
            nextPublish = playTime + options.PublishEveryMs;
        }
        if (record.Header.RecordType != static_cast<uint8_t>(TRecordType::rtAudio) ||
            record.Header.BodySize <= AudioChannelSize + AudioHeaderSize ||
            record.Header.BodySize > AudioChannelSize + AudioHeaderSize + MAX_RECEIVE_BUFFER_SIZE)
            continue;
        payload.resize(record.Header.BodySize - AudioChannelSize);
        if (::pread(file.Fd(), payload.data(), payload.size(), static_cast<off_t>(record.PayloadPos)) !=
            static_cast<ssize_t>(payload.size()))
            continue;
        const TAudioPacketHeader header = TAudioPacketHeader::Read(payload.data());
        const size_t dataSize = std::min<size_t>(header.DataSize, payload.size() - AudioHeaderSize);
        if (header.Marker != AudioDataMarker || header.AudioCodec < 2 || header.AudioCodec > 4 ||
            record.AudioChannel == 0)
            continue;
        decoders.SetSpeexMode(static_cast<uint8_t>(header.AudioCodec - 2));
        TPacketFrames frames(payload.data() + AudioHeaderSize, dataSize);
        uint32_t frameStart = playTime;
        const uint8_t* data = nullptr;
        uint8_t length = 0;
        for (int i = 0; i < header.PacketCount && frames.Next(data, length); ++i) {
            uint32_t pcmBytes = 0;
            const uint8_t* pcm = nullptr;
            if (length == 0 || !decoders.DecodeFrame(record.AudioChannel, data, length, pcmBytes, pcm))
                continue;
            const TSpeexLib& decoder = *decoders.Decoder(record.AudioChannel);
            auto voice = voices.find(record.AudioChannel);
            if (voice == voices.end())
                voice = voices
                            .try_emplace(record.AudioChannel, decoder.SamplingRate(),
                                         SpeexDelayMs(decoder.SamplingRate()))
                            .first;
            // The decoder's buffer is bytes; the samples are copied out to be aligned.
            pcmSamples.resize(pcmBytes / sizeof(int16_t));
            std::memcpy(pcmSamples.data(), pcm, pcmSamples.size() * sizeof(int16_t));
            voice->second.Feed(frameStart, pcmSamples);
            frameStart += static_cast<uint32_t>(decoder.FrameSize() * 1000 / decoder.SamplingRate());
        }
    }
    for (auto& [channel, voice] : voices)
        voice.Finish();
    return SnapshotOf(voices, playTime, true);
}

TTalkerAnalyzer::TTalkerAnalyzer(std::string path, std::string cacheFolder)
    : m_path(std::move(path)), m_cacheFolder(std::move(cacheFolder))
{
    m_worker = std::thread([this] { Run(); });
}

TTalkerAnalyzer::~TTalkerAnalyzer()
{
    m_cancel = true;
    m_worker.join();
}

std::shared_ptr<const TTalkerActivity> TTalkerAnalyzer::Snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_snapshot;
}

void TTalkerAnalyzer::Publish(const TTalkerActivity& activity)
{
    auto copy = std::make_shared<const TTalkerActivity>(activity);
    std::lock_guard lock(m_lock);
    m_snapshot = std::move(copy);
}

void TTalkerAnalyzer::Run()
{
    // Behind the playback: the pictures and the sound of the recording come first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WorkerNice);
    const auto key = TRecordingKey::Of(m_path);
    if (key && !m_cacheFolder.empty()) {
        if (auto cached = LoadCachedActivity(m_cacheFolder, *key)) {
            Publish(*cached);
            m_fromCache = true;
            m_progress = 1;
            m_done = true;
            return;
        }
    }
    TAnalysisOptions options;
    options.Cancel = &m_cancel;
    options.OnProgress = [this](const TTalkerActivity& soFar, double walked) {
        Publish(soFar);
        m_progress = walked;
    };
    if (auto activity = AnalyseRecording(m_path, options)) {
        Publish(*activity);
        // Kept only when the file is still the one that was walked.
        if (activity->Complete && key && !m_cacheFolder.empty() && TRecordingKey::Of(m_path) == key)
            SaveCachedActivity(m_cacheFolder, *key, *activity);
    }
    m_progress = 1;
    m_done = true;
}

} // namespace qrv::talkers
