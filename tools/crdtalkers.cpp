// crdtalkers: who speaks when in a recording, as the player's talkers panel finds it.
//
//   crdtalkers clip.crd                  each talker's utterances
//   crdtalkers --segments clip.crd       each talker's speech segments
//   crdtalkers --truth T.txt clip.crd    precision and recall of the detected speech
//                                        against crdgen --truth, per talker
//   crdtalkers --bench clip.crd          the analysis time against decoding the same
//                                        frames with Speex alone, in the same run, and
//                                        when the first 10 minutes are known as the
//                                        player opens the recording
//
// Precision and recall are counted per millisecond: of the time found to be speech, the
// share that is speech in the truth; of the truth's speech, the share found.

#include "PacketReceiver.h"
#include "RecordScanner.h"
#include "SpeexDecoderManagerUnit.h"
#include "SpeexLibUnit.h"
#include "TalkerAnalysis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qrv;
using namespace qrv::talkers;

constexpr uint32_t FirstMinutesMs = 10 * 60 * 1000;

// Milliseconds covered by both span lists (each sorted and without overlaps).
uint64_t Overlap(const std::vector<TSpan>& a, const std::vector<TSpan>& b)
{
    uint64_t both = 0;
    size_t j = 0;
    for (const TSpan& s : a) {
        while (j < b.size() && b[j].EndMs <= s.StartMs)
            ++j;
        for (size_t k = j; k < b.size() && b[k].StartMs < s.EndMs; ++k)
            both += std::min(s.EndMs, b[k].EndMs) - std::max(s.StartMs, b[k].StartMs);
    }
    return both;
}

uint64_t Length(const std::vector<TSpan>& spans)
{
    uint64_t total = 0;
    for (const TSpan& s : spans)
        total += s.EndMs - s.StartMs;
    return total;
}

int Truth(const TTalkerActivity& activity, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "crdtalkers: cannot read %s\n", path.c_str());
        return 2;
    }
    std::map<int, std::vector<TSpan>> truth;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int channel = 0;
        TSpan span;
        if (fields >> channel >> span.StartMs >> span.EndMs)
            truth[channel].push_back(span);
    }
    std::printf("talker  precision  recall  (speech segments)   precision  recall  (utterances)\n");
    for (const auto& [channel, spans] : truth) {
        const TTalkerLane* lane = activity.Lane(static_cast<uint8_t>(channel));
        const std::vector<TSpan> none;
        const auto& found = lane ? lane->Segments : none;
        const auto& foundUtterances = lane ? lane->Utterances : none;
        const auto truthUtterances = JoinSegments(spans);
        const auto both = static_cast<double>(Overlap(found, spans));
        const auto bothU = static_cast<double>(Overlap(foundUtterances, truthUtterances));
        std::printf("%6d  %9.4f  %6.4f                       %9.4f  %6.4f\n", channel,
                    both / std::max<double>(1, static_cast<double>(Length(found))),
                    both / std::max<double>(1, static_cast<double>(Length(spans))),
                    bothU / std::max<double>(1, static_cast<double>(Length(foundUtterances))),
                    bothU / std::max<double>(1, static_cast<double>(Length(truthUtterances))));
    }
    return 0;
}

// Every Speex frame of the recording, read into memory.
struct TFrame {
    uint8_t Channel, Mode;
    std::vector<uint8_t> Bytes;
};

std::vector<TFrame> ReadFrames(const std::string& path)
{
    std::vector<TFrame> frames;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat info {};
    ::fstat(fd, &info);
    TRecordScanner scanner(fd, static_cast<uint64_t>(info.st_size));
    TScannedRecord r;
    std::vector<uint8_t> payload;
    while (scanner.Next(r)) {
        if (r.Header.RecordType != static_cast<uint8_t>(TRecordType::rtAudio) || r.Header.BodySize <= 17)
            continue;
        payload.resize(r.Header.BodySize - 1);
        if (::pread(fd, payload.data(), payload.size(), static_cast<off_t>(r.PayloadPos)) != static_cast<ssize_t>(payload.size()))
            continue;
        const auto header = TAudioPacketHeader::Read(payload.data());
        if (header.Marker != AudioDataMarker || header.AudioCodec < 2 || header.AudioCodec > 4)
            continue;
        TPacketFrames walk(payload.data() + AudioHeaderSize, std::min<size_t>(header.DataSize, payload.size() - 16));
        const uint8_t* data = nullptr;
        uint8_t length = 0;
        for (int i = 0; i < header.PacketCount && walk.Next(data, length); ++i)
            if (length > 0)
                frames.push_back({r.AudioChannel, static_cast<uint8_t>(header.AudioCodec - 2), {data, data + length}});
    }
    ::close(fd);
    return frames;
}

// Wall-clock and CPU time (every thread of the process) since it was made. On a busy
// machine the CPU time is the fairer comparison; the wall clock is what a user waits.
class TStopwatch {
public:
    struct TTimes {
        double Wall = -1, Cpu = -1;
    };
    TStopwatch() : m_wall(std::chrono::steady_clock::now()), m_cpu(std::clock()) {}
    TTimes Elapsed() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(),
                static_cast<double>(std::clock() - m_cpu) / CLOCKS_PER_SEC};
    }

private:
    std::chrono::steady_clock::time_point m_wall;
    std::clock_t m_cpu;
};

// Decoding the frames with nothing else around it, one thread: as the mixer decodes (the
// stream's own mode, the enhancer on) or as the analysis does.
TStopwatch::TTimes BareDecode(const std::vector<TFrame>& frames, bool asMixer)
{
    const TStopwatch watch;
    TSpeexDecoderManager mixer;
    std::array<std::unique_ptr<TSpeexLib>, 256> analysis;
    for (const TFrame& f : frames) {
        if (asMixer) {
            uint32_t bytes = 0;
            const uint8_t* pcm = nullptr;
            mixer.SetSpeexMode(f.Mode);
            mixer.DecodeFrame(f.Channel, f.Bytes.data(), static_cast<int32_t>(f.Bytes.size()), bytes, pcm);
        } else {
            auto& decoder = analysis[f.Channel];
            if (!decoder)
                decoder = NewAnalysisDecoder();
            decoder->Decode(f.Bytes.data(), static_cast<int>(f.Bytes.size()));
        }
    }
    return watch.Elapsed();
}

// The analysis with `workers` walkers: its times, and when the first 10 minutes were known.
std::pair<TStopwatch::TTimes, TStopwatch::TTimes> Analysis(const std::string& path, int workers)
{
    const TStopwatch watch;
    TStopwatch::TTimes firstTenMinutes;
    TAnalysisOptions options;
    options.Workers = workers;
    options.OnProgress = [&](const TTalkerActivity& soFar, double) {
        if (firstTenMinutes.Wall < 0 && soFar.AnalysedMs >= FirstMinutesMs)
            firstTenMinutes = watch.Elapsed();
    };
    AnalyseRecording(path, options);
    return {watch.Elapsed(), firstTenMinutes};
}

// As the player opens the recording (its analyzer, without a cache): from the start until
// the first 10 minutes of every lane are known (the panel shows them at its next tick,
// within TickMs), polled every 5 ms.
double ShownSeconds(const std::string& path)
{
    const TStopwatch watch;
    TTalkerAnalyzer analyzer(path, {});
    for (;;) {
        const auto snapshot = analyzer.Snapshot();
        if ((snapshot && snapshot->AnalysedMs >= FirstMinutesMs) || analyzer.Done())
            return watch.Elapsed().Wall;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Bench(const std::string& path)
{
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    const auto frames = ReadFrames(path);
    const auto mixer = BareDecode(frames, true);
    const auto bare = BareDecode(frames, false);
    const auto [one, oneFirst] = Analysis(path, 1);
    const auto [two, twoFirst] = Analysis(path, TTalkerAnalyzer::Workers);
    const double shown = ShownSeconds(path);
    const double perFrame = 1e6 / std::max<double>(1, static_cast<double>(frames.size()));
    std::printf("frames %zu, load average %.2f; times are wall / CPU seconds\n", frames.size(), load);
    std::printf("bare decode as the mixer decodes   %6.2f / %6.2f  (%.1f us CPU a frame)\n", mixer.Wall, mixer.Cpu,
                mixer.Cpu * perFrame);
    std::printf("bare decode as the analysis does   %6.2f / %6.2f  (%.1f us CPU a frame)\n", bare.Wall, bare.Cpu,
                bare.Cpu * perFrame);
    std::printf("analysis, 1 walker                 %6.2f / %6.2f  CPU ratio %.3f  first 10 min after %.2f / %.2f\n",
                one.Wall, one.Cpu, one.Cpu / bare.Cpu, oneFirst.Wall, oneFirst.Cpu);
    std::printf("analysis, %d walkers                %6.2f / %6.2f  CPU ratio %.3f  first 10 min after %.2f / %.2f\n",
                TTalkerAnalyzer::Workers, two.Wall, two.Cpu, two.Cpu / bare.Cpu, twoFirst.Wall, twoFirst.Cpu);
    std::printf("first 10 min shown after %.2f s (the player's analyzer from the open, at its niceness)\n", shown);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string truth, path;
    bool bench = false, segments = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--truth") == 0 && i + 1 < argc)
            truth = argv[++i];
        else if (std::strcmp(argv[i], "--bench") == 0)
            bench = true;
        else if (std::strcmp(argv[i], "--segments") == 0)
            segments = true;
        else
            path = argv[i];
    }
    if (path.empty()) {
        std::fputs("usage: crdtalkers [--segments] [--truth FILE] [--bench] RECORDING\n", stderr);
        return 2;
    }
    if (bench)
        return Bench(path);
    TAnalysisOptions options;
    options.Workers = TTalkerAnalyzer::Workers;
    const auto activity = AnalyseRecording(path, options);
    if (!activity) {
        std::fprintf(stderr, "crdtalkers: %s is not a recording\n", path.c_str());
        return 2;
    }
    if (!truth.empty())
        return Truth(*activity, truth);
    for (const TTalkerLane& lane : activity->Lanes) {
        const auto& spans = segments ? lane.Segments : lane.Utterances;
        std::printf("talker %d: %zu %s\n", lane.Channel, spans.size(), segments ? "segments" : "utterances");
        for (const TSpan& u : spans)
            std::printf("  %u.%03u - %u.%03u\n", u.StartMs / 1000, u.StartMs % 1000, u.EndMs / 1000, u.EndMs % 1000);
    }
    return 0;
}
