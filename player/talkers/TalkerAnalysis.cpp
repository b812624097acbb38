#include "TalkerAnalysis.h"

#include "PacketReceiver.h"
#include "RecordScanner.h"
#include "RecordingFormat.h"
#include "SpeexLibUnit.h"
#include "TalkerCache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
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

// What one walker has found: its channels' lanes up to the play time it has reached.
struct TShare {
    std::vector<TTalkerLane> Lanes;
    uint32_t ReachedMs = 0;
    uint64_t Offset = 0; // of the file, walked
    bool Complete = false;
};

TShare ShareOf(const std::map<uint8_t, TVoiceActivity>& voices, uint32_t reachedMs, uint64_t offset, bool complete)
{
    TShare share{{}, reachedMs, offset, complete};
    for (const auto& [channel, voice] : voices)
        share.Lanes.push_back({channel, voice.Segments(), {}, voice.Levels()});
    return share;
}

// The walkers' shares as one activity. Until every walker has ended, what a faster one
// found beyond the slowest one's play time is left out: a lane must not show speech where
// the others are not known yet (skip silence would jump over their voices).
TTalkerActivity Merge(const std::vector<TShare>& shares)
{
    TTalkerActivity activity;
    activity.Complete = std::all_of(shares.begin(), shares.end(), [](const TShare& s) { return s.Complete; });
    uint32_t reached = UINT32_MAX;
    for (const TShare& share : shares)
        reached = std::min(reached, share.ReachedMs);
    activity.DurationMs = activity.AnalysedMs = reached;
    for (const TShare& share : shares)
        for (TTalkerLane lane : share.Lanes) {
            if (!activity.Complete) {
                std::erase_if(lane.Segments, [&](const TSpan& s) { return s.StartMs >= reached; });
                if (!lane.Segments.empty())
                    lane.Segments.back().EndMs = std::min(lane.Segments.back().EndMs, reached);
                lane.Levels.resize(std::min<size_t>(lane.Levels.size(), reached / TVoiceRule::LevelStepMs));
            }
            activity.Lanes.push_back(std::move(lane));
        }
    std::sort(activity.Lanes.begin(), activity.Lanes.end(),
              [](const TTalkerLane& a, const TTalkerLane& b) { return a.Channel < b.Channel; });
    activity.Derive();
    return activity;
}

// One walker: every record of the file in order, decoding the channels that fall to it
// (the channels are dealt out in the order of their first packet, so the walkers' shares
// differ by one channel at most); hands its share on after every `publishEveryMs`.
void Walk(int fd, uint64_t fileSize, int index, int walkers, const TAnalysisOptions& options,
          const std::function<void(TShare)>& publish)
{
    std::array<int, 256> ordinal{}; // 1 + the channel's place in the order of first packets
    int channelsSeen = 0;
    std::array<std::unique_ptr<TSpeexLib>, 256> decoders;
    std::map<uint8_t, TVoiceActivity> voices;
    std::vector<uint8_t> payload;
    std::vector<int16_t> pcmSamples;
    TRecordScanner scanner(fd, fileSize);
    TScannedRecord record;
    uint32_t playTime = 0;
    uint32_t nextPublish = options.PublishEveryMs;
    while (scanner.Next(record)) {
        if (options.Cancel && options.Cancel->load(std::memory_order_relaxed)) {
            publish(ShareOf(voices, playTime, record.Offset, false));
            return;
        }
        playTime += record.Header.TimeDelta;
        if (playTime >= nextPublish) {
            publish(ShareOf(voices, playTime, record.Offset, false));
            // What is handed on is everything found so far: it is handed on less often as
            // it grows.
            nextPublish = playTime + std::max(options.PublishEveryMs, playTime / 10);
        }
        if (record.Header.RecordType != static_cast<uint8_t>(TRecordType::rtAudio) ||
            record.Header.BodySize <= AudioChannelSize + AudioHeaderSize ||
            record.Header.BodySize > AudioChannelSize + AudioHeaderSize + MAX_RECEIVE_BUFFER_SIZE ||
            record.AudioChannel == 0)
            continue;
        if (ordinal[record.AudioChannel] == 0)
            ordinal[record.AudioChannel] = ++channelsSeen;
        if ((ordinal[record.AudioChannel] - 1) % walkers != index)
            continue;
        payload.resize(record.Header.BodySize - AudioChannelSize);
        if (::pread(fd, payload.data(), payload.size(), static_cast<off_t>(record.PayloadPos)) !=
            static_cast<ssize_t>(payload.size()))
            continue;
        const TAudioPacketHeader header = TAudioPacketHeader::Read(payload.data());
        const size_t dataSize = std::min<size_t>(header.DataSize, payload.size() - AudioHeaderSize);
        if (header.Marker != AudioDataMarker || header.AudioCodec < 2 || header.AudioCodec > 4)
            continue;
        auto& decoder = decoders[record.AudioChannel];
        if (!decoder && !(decoder = NewAnalysisDecoder()))
            continue;
        auto voice = voices.find(record.AudioChannel);
        if (voice == voices.end())
            voice = voices
                        .try_emplace(record.AudioChannel, decoder->SamplingRate(), SpeexDelayMs(decoder->SamplingRate()))
                        .first;
        const auto frameMs = static_cast<uint32_t>(decoder->FrameSize() * 1000 / decoder->SamplingRate());
        TPacketFrames frames(payload.data() + AudioHeaderSize, dataSize);
        uint32_t frameStart = playTime;
        const uint8_t* data = nullptr;
        uint8_t length = 0;
        for (int i = 0; i < header.PacketCount && frames.Next(data, length); ++i, frameStart += frameMs) {
            if (length == 0 || decoder->Decode(data, length) != 0)
                continue;
            // The decoder's buffer is bytes; the samples are copied out to be aligned.
            pcmSamples.resize(static_cast<size_t>(decoder->FrameSize()));
            std::memcpy(pcmSamples.data(), decoder->OutputBuffer(), pcmSamples.size() * sizeof(int16_t));
            voice->second.Feed(frameStart, pcmSamples);
        }
    }
    for (auto& [channel, voice] : voices)
        voice.Finish();
    publish(ShareOf(voices, playTime, fileSize, true));
}

} // namespace

// The decoder the analysis uses for a channel: the narrowband layer alone (a wideband or
// ultra-wideband frame begins with a whole narrowband frame, and the narrowband decoder
// passes over the higher bands) and no perceptual enhancer. The voice rule needs the
// sound's energy only; the two take about half of the decode time.
std::unique_ptr<TSpeexLib> NewAnalysisDecoder()
{
    auto decoder = std::make_unique<TSpeexLib>();
    decoder->ModeId = 0;
    decoder->Enhance = false;
    if (!decoder->InitDecoder())
        return nullptr;
    return decoder;
}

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

    const int walkers = std::max(1, options.Workers);
    std::mutex lock;
    std::vector<TShare> shares(static_cast<size_t>(walkers));
    uint64_t reported = 0; // the file's share walked at the last report
    const auto publish = [&](int index, TShare share) {
        std::lock_guard guard(lock);
        shares[static_cast<size_t>(index)] = std::move(share);
        if (!options.OnProgress)
            return;
        uint64_t walked = fileSize;
        for (const TShare& s : shares)
            walked = std::min(walked, s.Offset);
        // A walker ahead of the others adds nothing that could be shown yet.
        if (walked <= reported && walked < fileSize)
            return;
        reported = walked;
        options.OnProgress(Merge(shares), fileSize > 0 ? static_cast<double>(walked) / static_cast<double>(fileSize) : 1);
    };
    // Each walker reads the file on its own (pread shares the descriptor); the calling thread is the first.
    std::vector<std::thread> others;
    for (int index = 1; index < walkers; ++index)
        others.emplace_back([&, index] {
            Walk(file.Fd(), fileSize, index, walkers, options, [&](TShare share) { publish(index, std::move(share)); });
        });
    Walk(file.Fd(), fileSize, 0, walkers, options, [&](TShare share) { publish(0, std::move(share)); });
    for (std::thread& other : others)
        other.join();
    return Merge(shares);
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
    options.Workers = Workers;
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
