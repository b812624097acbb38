// crdexport on recordings that crdgen writes, checked with ffprobe and ffmpeg's decoders:
// the video packets against the recording's own payloads, the sound against the talkers'
// ground truth, chapters against the slides, and the failures against their exit status
// and the files they leave.

#include "ProcessTestSupport.h"
#include "RecordScanner.h"
#include "RecordingFormat.h"
#include "TalkerSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

namespace {

namespace fs = std::filesystem;
using qrv::test::RunCommand;

// SpeakingWindows builds each TalkerSignal with this seed. The clip is made without a seed
// argument, so the speaking pattern rebuilt here is the one crdgen put into s_clip.
constexpr uint32_t Seed = 1; // crdgen's default: the talkers' ground truth follows from it
// Every sample index means the same instant in the decoded tracks and in the rebuilt talker
// signals, because DecodeTrack resamples to this rate and the talkers' ground truth is generated
// at it.
constexpr int Rate = qrv::tools::TalkerSignal::SampleRate;

// Status stays -1 when popen fails or when the shell is ended by a signal, so it never equals an
// expected exit code.
struct RunResult {
    int Status = -1;
    std::string Output; // standard output and error
};

// Runs the command through the shell with standard error appended to the same pipe, reads to the
// end of the output, then takes the exit status from pclose.
RunResult RunShell(const std::string& command)
{
    RunResult result;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        // fgets stops after 511 bytes or a newline, so a long line arrives in several pieces. They
        // are appended in order, and Output still holds the whole text.
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            result.Output += buffer;
        const int status = pclose(pipe);
        // pclose returns a wait status. Only a normal exit yields WEXITSTATUS; termination by a
        // signal is reported as -1.
        result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// The single quotes keep a path with spaces as one shell argument.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

RunResult Export(const fs::path& in, const fs::path& out, const std::string& arguments = {})
{
    // The extra arguments are appended unquoted, so the shell splits them into separate options,
    // for example "--from 5 --to 8.5".
    return RunShell(std::string(CRDEXPORT_PATH) + " " + Quote(in) + " -o " + Quote(out) + " " + arguments);
}

// The entries of one ffprobe section as key=value lines (ffprobe's "flat" writer).
std::map<std::string, std::string> Probe(const fs::path& file, const std::string& what)
{
    std::map<std::string, std::string> values;
    // The flat writer prints one entry per line, such as streams.stream.0.width=320 or
    // streams.stream.0.codec_name="h264". These become the keys streams.stream.0.width and
    // streams.stream.0.codec_name with the values 320 and h264.
    std::istringstream lines(RunCommand("ffprobe -v error " + what + " -of flat " + Quote(file)));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // A line without '=' carries no entry and is skipped. When a key appears twice, the later
        // value wins.
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // Only the leading check is made: the last character is assumed to be the closing quote
        // and is dropped with the first.
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

double ProbeNumber(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    // A missing key gives -1. Text that is not a number makes std::stod throw, which fails the
    // running test.
    return found == values.end() ? -1 : std::stod(found->second);
}

// PlayTime is the sum of the record time deltas up to and including this record, in milliseconds.
// Payload is the record body after its frame header.
struct VideoRecord {
    uint32_t PlayTime = 0;
    bool Key = false;
    std::vector<uint8_t> Payload;
};

struct RecordingContent {
    std::vector<VideoRecord> Video;
    // Holds one entry per picture record. A nonzero FrameFlag counts as shown and zero as hidden.
    std::vector<std::pair<uint32_t, bool>> Pictures; // play time, shown
    uint32_t TotalMs = 0;
    bool CutShort = false;
};

// Play time comes only from the headers: each record's TimeDelta is added to the previous total.
// TotalMs ends as the play time of the last record scanned.
RecordingContent ReadRecording(const fs::path& path)
{
    RecordingContent content;
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat info {};
    fstat(fd, &info);
    qrv::TRecordScanner scanner(fd, static_cast<uint64_t>(info.st_size));
    qrv::TScannedRecord r;
    uint32_t playTime = 0;
    while (scanner.Next(r)) {
        playTime += r.Header.TimeDelta;
        // TotalMs is updated before the length check, so a cut final record still adds its delta.
        content.TotalMs = playTime;
        const auto type = static_cast<qrv::TRecordType>(r.Header.RecordType);
        // Catches a header the scanner could read whose body ends past the file. For example, a
        // record at offset 900 with header plus body of 150 bytes in a 1000-byte file ends at
        // 1050. That record goes into neither list.
        if (r.Offset + qrv::RecordHeaderSize + r.Header.BodySize > static_cast<uint64_t>(info.st_size)) {
            content.CutShort = true; // the last record, cut by the end of the file
            break;
        }
        if (type == qrv::TRecordType::rtVideo) {
            // The payload length is the body size less the frame header. It is read from
            // PayloadPos, where the Annex B bytes begin.
            VideoRecord v{playTime, qrv::IsKeyFrameFlag(r.Frame.FrameFlag),
                          std::vector<uint8_t>(r.Header.BodySize - qrv::FrameHeaderSize)};
            // A short read is reported as a failure of whichever test is running, including the
            // suite setup.
            EXPECT_EQ(pread(fd, v.Payload.data(), v.Payload.size(), static_cast<off_t>(r.PayloadPos)),
                      static_cast<ssize_t>(v.Payload.size()));
            content.Video.push_back(std::move(v));
        } else if (type == qrv::TRecordType::rtPicture) {
            content.Pictures.emplace_back(playTime, r.Frame.FrameFlag != 0);
        }
    }
    close(fd);
    return content;
}

// An Annex B access unit as MP4 and Matroska store it: each unit behind its 4-byte length.
std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& au)
{
    // Each entry is the index just past a 00 00 01 start code. A four-byte code 00 00 00 01 is
    // found at its last three bytes, and its leading zero is trimmed from the preceding unit
    // below.
    std::vector<size_t> starts; // first byte of each unit
    for (size_t i = 0; i + 3 <= au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, three bytes before the next start, or at
        // the end of the access unit.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        // Trailing zero bytes belong to no unit. For 00 00 00 01 67 AA 00 00 00 01 68 BB, the
        // starts are 4 and 10. Unit 0 would end at 7, and trimming index 6 leaves 67 AA with
        // prefix 00 00 00 02; unit 1 is 68 BB.
        while (end > starts[k] && au[end - 1] == 0)
            --end;
        const auto n = static_cast<uint32_t>(end - starts[k]);
        // The 4-byte length is written most significant byte first (big-endian).
        for (int shift : {24, 16, 8, 0})
            out.push_back(static_cast<uint8_t>(n >> shift));
        out.insert(out.end(), au.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                   au.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

// Produces "MD5:" followed by 32 lowercase hex digits, the form ffprobe prints for -show_data_hash
// MD5, so the two strings can be compared directly.
std::string Md5(const std::vector<uint8_t>& bytes)
{
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    char text[40] = {};
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string("MD5:") + text;
}

struct Packet {
    // pts_time rounded to the nearest millisecond, for example 0.040000 gives 40.
    int64_t PtsMs = 0;
    bool Key = false;
    std::string Hash;
};

std::vector<Packet> VideoPackets(const fs::path& file)
{
    std::vector<Packet> packets;
    // With compact=p=0 each output line is one packet in the form pts_time=…|flags=…|data_hash=…,
    // without a section prefix. A 'K' in flags marks a key frame.
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_data_hash MD5 "
                                        "-show_entries packet=pts_time,flags,data_hash -of compact=p=0 " + Quote(file)));
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "pts_time")
                p.PtsMs = std::llround(std::stod(value) * 1000);
            else if (key == "flags")
                p.Key = value.find('K') != std::string::npos;
            else if (key == "data_hash")
                p.Hash = value;
        }
        // Every output line adds a packet, even one that carries none of the three keys.
        packets.push_back(p);
    }
    return packets;
}

// One sound track of `file` decoded to 16 kHz mono.
std::vector<int16_t> DecodeTrack(const fs::path& file, int track)
{
    std::vector<int16_t> samples;
    // 0:a:N counts audio streams only, so track 0 is the first sound track whatever the video
    // stream's index. The decoded sound is downmixed to mono and written as raw 16-bit
    // little-endian samples to standard output.
    const std::string command = "ffmpeg -v error -i " + Quote(file) + " -map 0:a:" + std::to_string(track) +
                                " -f s16le -ac 1 -ar " + std::to_string(Rate) + " -";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int16_t buffer[4096];
        size_t got = 0;
        // fread counts whole samples. The vector is empty when popen fails or ffmpeg writes
        // nothing.
        while ((got = fread(buffer, sizeof(int16_t), 4096, pipe)) > 0)
            samples.insert(samples.end(), buffer, buffer + got);
        pclose(pipe);
    }
    return samples;
}

// Rate / 50 samples make one 20 ms window, for example 320 samples at 16000 Hz.
constexpr int WindowSamples = Rate / 50; // 20 ms

// Per 20 ms window: 1 when the talker speaks through the whole window and the 100 ms
// around it, 0 when silent through all of that, -1 in between.
std::vector<int> SpeakingWindows(int channel, size_t windows)
{
    // A fresh generator with the same channel and seed replays that talker's sound from its start.
    qrv::tools::TalkerSignal signal(channel, Seed);
    std::vector<bool> speaking(windows * WindowSamples);
    int16_t sample = 0;
    for (size_t i = 0; i < speaking.size(); ++i) {
        // One sample at a time, so that Speaking() can be read for every sample index.
        signal.Generate(std::span<int16_t>(&sample, 1));
        speaking[i] = signal.Speaking();
    }
    std::vector<int> state(windows, -1);
    const int margin = 5; // windows of 20 ms on each side
    // The first and last five windows lack a full margin and stay -1. Each classified window looks
    // at 11 windows, or 220 ms of samples.
    for (size_t w = margin; w + margin < windows; ++w) {
        const auto first = speaking.begin() + static_cast<std::ptrdiff_t>((w - margin) * WindowSamples);
        const auto last = speaking.begin() + static_cast<std::ptrdiff_t>((w + margin + 1) * WindowSamples);
        if (std::all_of(first, last, [](bool s) { return s; }))
            state[w] = 1;
        else if (std::none_of(first, last, [](bool s) { return s; }))
            state[w] = 0;
    }
    return state;
}

double WindowRms(const std::vector<int16_t>& samples, size_t w)
{
    double sum = 0;
    // Samples past the end of the vector are skipped, but the division is always by WindowSamples,
    // so a missing sample counts as silence.
    for (size_t i = w * WindowSamples; i < (w + 1) * WindowSamples && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / WindowSamples);
}

// Mean RMS of the windows that `pick` selects; -1 when it selects none.
template <typename Pick>
double MeanRms(const std::vector<int16_t>& samples, size_t windows, Pick pick)
{
    // This averages the per-window RMS values rather than taking the RMS of all chosen samples.
    double sum = 0;
    int count = 0;
    for (size_t w = 0; w < windows; ++w)
        if (pick(w)) {
            sum += WindowRms(samples, w);
            ++count;
        }
    // Returning -1 when no window is chosen means a missing quiet set makes the "10 * quiet" bound
    // below hold by itself.
    return count > 0 ? sum / count : -1;
}

// All tests share one generated clip and its parsed content. Each test writes into its own
// subfolder, so ExpectOnlyFiles sees only that test's files.
class Crdexport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps runs that execute at the same time apart.
        s_dir = fs::temp_directory_path() / ("crdexport-test-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        // 12 s, a key frame every 2 s, two talkers, a slide every 3 s (the fourth hides).
        s_clip = s_dir / "clip.crd";
        const RunResult made = RunShell(std::string(CRDGEN_PATH) + " -o " + Quote(s_clip) +
                                   " --duration 12 --size 320x240 --fps 25 --gop 50 --channels 2 --picture-every 3"
                                   " --summary 'Weekly sync'");
        // A failed ASSERT returns from the setup before ReadRecording runs, leaving s_content
        // empty.
        ASSERT_EQ(made.Status, 0) << made.Output;
        s_content = ReadRecording(s_clip);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        // Each test's folder is named after the test.
        m_dir = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
    }

    // Nothing but `expected` in the test's folder: no temporary file left behind.
    void ExpectOnlyFiles(const std::vector<std::string>& expected) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Sorted order, so the expected list must be given sorted.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }

    static inline fs::path s_dir;
    static inline fs::path s_clip;
    static inline RecordingContent s_content;
    fs::path m_dir;
};

TEST_F(Crdexport, VideoPacketsAreTheRecordingsPayloadsFromTheKeyFrameAtOrBeforeFrom)
{
    struct Case {
        const char* name;
        const char* arguments;
        uint32_t fromMs;
        std::optional<uint32_t> toMs;
    };
    const Case cases[] = {
        {"whole.mp4", "", 0, std::nullopt},
        {"whole.mkv", "", 0, std::nullopt},
        {"range.mp4", "--from 5 --to 8.5", 5000, 8500},       // key frames at 4 s and 6 s: starts at 4 s
        {"on-key.mkv", "--from 0:06 --to 0:07", 6000, 7000}, // a key frame exactly at the start
        {"tail.mp4", "--from 11.5", 11500, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / c.name;
        const RunResult result = Export(s_clip, out, c.arguments);
        ASSERT_EQ(result.Status, 0) << result.Output;

        // The expected records: from the last key frame at or before the start to the end.
        const auto& video = s_content.Video;
        // Stays 0 when no key frame is at or before fromMs. For range.mp4, with key frames every 2
        // s, the last one not after 5000 is at 4000.
        size_t first = 0;
        for (size_t i = 0; i < video.size(); ++i)
            if (video[i].Key && video[i].PlayTime <= c.fromMs)
                first = i;
        std::vector<const VideoRecord*> expected;
        // The end is inclusive: a record exactly at toMs is expected.
        for (size_t i = first; i < video.size(); ++i)
            if (!c.toMs || video[i].PlayTime <= *c.toMs)
                expected.push_back(&video[i]);

        const std::vector<Packet> packets = VideoPackets(out);
        ASSERT_EQ(packets.size(), expected.size());
        // Matroska moves every stream later by the Opus encoder's few ms of priming.
        const uint32_t origin = expected.front()->PlayTime;
        const int64_t start = packets.front().PtsMs;
        EXPECT_LE(start, 10);
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(packets[i].Hash, Md5(LengthPrefixed(expected[i]->Payload)));
            EXPECT_EQ(packets[i].Key, expected[i]->Key);
            // For example, with origin 4000 a record at 4040 must have its packet 40 ms after the
            // first one.
            EXPECT_EQ(packets[i].PtsMs - start, int64_t{expected[i]->PlayTime} - origin);
        }

        // Duration: the range, ± one frame (40 ms).
        const uint32_t end = c.toMs ? std::min(*c.toMs, s_content.TotalMs) : s_content.TotalMs;
        // The end is toMs capped at the clip's total play time, or the total when no end is given.
        // The first packet's offset is removed from the reported duration, and the tolerance is 41
        // ms.
        EXPECT_NEAR(ProbeNumber(Probe(out, "-show_format"), "format.duration") - start / 1000.0,
                    (end - origin) / 1000.0, 0.041);
    }
}

TEST_F(Crdexport, MixedAndSeparateTracksFollowTheTalkersGroundTruth)
{
    struct Case {
        const char* name;
        const char* audio;
        std::vector<int> talkersOfTracks; // per track: the talkers heard in it
    };
    const Case cases[] = {
        {"mix.mp4", "mix", {0}},                         // 0: both talkers
        {"mix.wav", "mix", {0}},
        {"separate.mkv", "separate", {1, 2}},
        {"both.m4a", "both", {0, 1, 2}},
        {"talker2.opus", "mix --talkers 2", {2}},
    };
    // The last 200 ms are left out so that every window lies inside the decoded sound. For
    // example, a TotalMs of 12000 would give 590 windows.
    const size_t windows = (s_content.TotalMs - 200) / 20;
    const std::vector<int> talker1 = SpeakingWindows(1, windows);
    const std::vector<int> talker2 = SpeakingWindows(2, windows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / c.name;
        const RunResult result = Export(s_clip, out, std::string("--audio ") + c.audio);
        ASSERT_EQ(result.Status, 0) << result.Output;
        const auto streams = Probe(out, "-show_streams -select_streams a");
        // An entry at index N must be absent, so there are no more than N sound tracks. For
        // separate.mkv that means no streams.stream.2.index.
        EXPECT_EQ(streams.count("streams.stream." + std::to_string(c.talkersOfTracks.size()) + ".index"), 0u);
        for (size_t track = 0; track < c.talkersOfTracks.size(); ++track) {
            SCOPED_TRACE(track);
            const int heard = c.talkersOfTracks[track];
            const std::vector<int16_t> pcm = DecodeTrack(out, static_cast<int>(track));
            // Every track must cover all windows, or WindowRms would read silence past its end.
            ASSERT_GE(pcm.size(), windows * WindowSamples);
            const auto speaks = [&](int talker, size_t w) {
                return (talker == 1 ? talker1 : talker2)[w];
            };
            // For a mixed track a window counts as 1 when either talker surely speaks and 0 only
            // when both are surely silent. Anything else is -1 and left out of both means.
            const auto audible = [&](size_t w) { // 1 when a talker of this track speaks, 0 when none does
                if (heard != 0)
                    return speaks(heard, w);
                if (speaks(1, w) == 1 || speaks(2, w) == 1)
                    return 1;
                return speaks(1, w) == 0 && speaks(2, w) == 0 ? 0 : -1;
            };
            const double loud = MeanRms(pcm, windows, [&](size_t w) { return audible(w) == 1; });
            const double quiet = MeanRms(pcm, windows, [&](size_t w) { return audible(w) == 0; });
            ASSERT_GT(loud, 0);
            // Requires the speaking windows to be more than ten times louder in RMS than the
            // silent ones.
            EXPECT_GT(loud, 10 * quiet);
            if (heard == 0) {
                // Each talker alone is heard in the mix.
                for (int alone : {1, 2}) {
                    // 3 - alone is the other talker, 1 for 2 and 2 for 1. A talker with no window
                    // of its own gives -1 and fails the check.
                    const double own = MeanRms(pcm, windows, [&](size_t w) {
                        return speaks(alone, w) == 1 && speaks(3 - alone, w) == 0;
                    });
                    EXPECT_GT(own, loud / 4) << "talker " << alone;
                }
            } else {
                // Only this talker: the other one speaking alone is not heard here.
                const double other = MeanRms(pcm, windows, [&](size_t w) {
                    // Windows where only the other talker speaks must be under a tenth of this
                    // track's loud level.
                    return speaks(heard, w) == 0 && speaks(3 - heard, w) == 1;
                });
                EXPECT_LT(other, loud / 10);
            }
        }
    }
}

// The mix is the talkers' scaled sound added and saturated: WAV keeps the recording's
// rate, so a mix of both talkers is, sample for sample, the sum of each talker on its own.
TEST_F(Crdexport, TheMixIsTheSumOfEachTalkerAlone)
{
    // Export with default audio, which the test's comment calls the mix of both talkers, then each
    // talker on its own.
    ASSERT_EQ(Export(s_clip, m_dir / "both.wav").Status, 0);
    ASSERT_EQ(Export(s_clip, m_dir / "one.wav", "--talkers 1").Status, 0);
    ASSERT_EQ(Export(s_clip, m_dir / "two.wav", "--talkers 2").Status, 0);
    const auto both = DecodeTrack(m_dir / "both.wav", 0);
    const auto one = DecodeTrack(m_dir / "one.wav", 0);
    const auto two = DecodeTrack(m_dir / "two.wav", 0);
    ASSERT_EQ(both.size(), one.size());
    ASSERT_EQ(both.size(), two.size());
    // More than 11 s of samples, so the comparison covers nearly the whole clip.
    ASSERT_GT(both.size(), static_cast<size_t>(11 * Rate));
    size_t differing = 0;
    // The sum is computed in int, so it may leave the 16-bit range before clamping. For example,
    // 20000 + 20000 gives 40000, and the expected sample is then 32767.
    for (size_t i = 0; i < both.size(); ++i)
        differing += both[i] != std::clamp(one[i] + two[i], -32768, 32767);
    EXPECT_EQ(differing, 0u);
}

TEST_F(Crdexport, ChaptersStartAtTheShownSlidesAndCarryTheMetadata)
{
    struct Case {
        const char* name;
        const char* arguments;
        uint32_t originMs; // play time of the output's start
        uint32_t fromMs;
        uint32_t toMs;
        bool chapters;
    };
    const Case cases[] = {
        {"whole.mkv", "", 0, 0, 12000, true},
        {"range.mkv", "--from 4.5 --to 9", 4000, 4500, 9000, true},   // slide 2 on screen at 4.5 s
        {"hidden.mkv", "--from 10 --to 11", 10000, 10000, 11000, true}, // the window hidden at 9.5 s
        {"none.mkv", "--slides none", 0, 0, 12000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / c.name;
        ASSERT_EQ(Export(s_clip, out, c.arguments).Status, 0);
        // A chapter where the range starts when a slide is on screen there, and one at each
        // slide shown inside the range.
        std::vector<double> expected;
        // Pictures are walked in play order. Before fromMs only the state of the last picture
        // counts. A picture exactly at fromMs gets its own chapter in the loop instead.
        bool shownAtStart = false;
        for (const auto& [at, shown] : s_content.Pictures) {
            if (at < c.fromMs)
                shownAtStart = shown;
            else if (shown && at <= c.toMs)
                expected.push_back((at - c.originMs) / 1000.0);
        }
        // For range.mkv, with origin 4000, a slide on screen at 4500 gives a first chapter at 0.5
        // s. A shown picture at 6500 would add one at 2.5 s.
        if (shownAtStart)
            expected.insert(expected.begin(), (c.fromMs - c.originMs) / 1000.0);
        // With --slides none no chapters are expected, whatever the pictures are.
        if (!c.chapters)
            expected.clear();
        const auto chapters = Probe(out, "-show_chapters");
        std::vector<double> starts;
        // Chapters are counted by probing consecutive indices until the first missing one.
        for (size_t i = 0; chapters.count("chapters.chapter." + std::to_string(i) + ".start_time"); ++i)
            starts.push_back(ProbeNumber(chapters, "chapters.chapter." + std::to_string(i) + ".start_time"));
        ASSERT_EQ(starts.size(), expected.size());
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], expected[i], 0.001) << i;

        const auto format = Probe(out, "-show_format");
        // The title must equal the input's file stem, and COMMENT the --summary given to crdgen.
        // Only the first four characters of DATE are compared.
        EXPECT_EQ(format.at("format.tags.title"), "clip");
        EXPECT_EQ(format.at("format.tags.COMMENT"), "Weekly sync");
        EXPECT_EQ(format.at("format.tags.DATE").substr(0, 4), "2024");
    }
}

TEST_F(Crdexport, ATruncatedRecordingExportsWhatItHoldsAndSaysSo)
{
    const fs::path cut = m_dir / "cut.crd";
    fs::copy_file(s_clip, cut);
    // Cuts 3000 bytes from the end, which the check below requires to fall inside a record.
    fs::resize_file(cut, fs::file_size(s_clip) - 3000); // inside the last records
    const RecordingContent held = ReadRecording(cut);
    ASSERT_TRUE(held.CutShort);
    const RunResult result = Export(cut, m_dir / "cut.mp4");
    EXPECT_EQ(result.Status, 0) << result.Output;
    // crdexport still exits 0 with a truncated input, but it must say "cut short".
    EXPECT_NE(result.Output.find("cut short"), std::string::npos) << result.Output;
    // Every whole video record, none of the cut one.
    const auto packets = VideoPackets(m_dir / "cut.mp4");
    ASSERT_EQ(packets.size(), held.Video.size());
    // The cut must have removed at least one video record, or the test would prove nothing.
    ASSERT_LT(held.Video.size(), s_content.Video.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].Hash, Md5(LengthPrefixed(held.Video[i].Payload))) << i;
}

TEST_F(Crdexport, FailuresGiveTheirExitStatusAndLeaveNoFile)
{
    const fs::path locked = m_dir / "locked.crd";
    // A 2 s clip locked with a password, for the password cases.
    ASSERT_EQ(RunShell(std::string(CRDGEN_PATH) + " -o " + Quote(locked) + " --duration 2 --size 160x120 --password s3cret")
                  .Status,
              0);
    const fs::path text = m_dir / "notes.crd";
    // 2000 bytes that are not a recording.
    std::ofstream(text) << std::string(2000, 'x');
    const fs::path existing = m_dir / "existing.mp4";
    std::ofstream(existing) << "keep me";
    // Its parent is a regular file, so no file can be made at this path.
    const fs::path fileAsFolder = m_dir / "existing.mp4" / "out.mp4";

    struct Case {
        const char* what;
        fs::path in;
        fs::path out;
        std::string arguments;
        int status;
        const char* says;
    };
    // In this table, problems with the input's content give status 2, and unreadable input,
    // unwritable targets and bad options give 1.
    const Case cases[] = {
        {"missing password", locked, m_dir / "a.mp4", "", 2, "password"},
        {"wrong password", locked, m_dir / "a.mp4", "--password secret", 2, "password is incorrect"},
        {"not a recording", text, m_dir / "a.mp4", "", 2, "not a recording"},
        {"missing input", m_dir / "absent.crd", m_dir / "a.mp4", "", 1, "cannot read"},
        {"existing target", s_clip, existing, "", 1, "exists"},
        {"folder that is a file", s_clip, fileAsFolder, "", 1, "cannot write"},
        {"unwritable folder", s_clip, "/proc/crdexport-test.mp4", "", 1, "cannot write"},
        {"unknown type", s_clip, m_dir / "a.avi", "", 1, "unknown output type"},
        {"talker not recorded", s_clip, m_dir / "a.mp4", "--talkers 3", 1, "talker 3"},
        {"range past the end", s_clip, m_dir / "a.mp4", "--from 20", 1, "past the end"},
        {"several tracks in WAV", s_clip, m_dir / "a.wav", "--audio separate", 1, "one sound track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult result = Export(c.in, c.out, c.arguments);
        EXPECT_EQ(result.Status, c.status) << result.Output;
        EXPECT_NE(result.Output.find(c.says), std::string::npos) << result.Output;
        // Each failure is reported on exactly one line.
        EXPECT_EQ(std::count(result.Output.begin(), result.Output.end(), '\n'), 1) << result.Output;
    }
    // After every case only the three inputs remain. No output and no temporary file is left, and
    // the existing target is untouched.
    ExpectOnlyFiles({"existing.mp4", "locked.crd", "notes.crd"});
    std::ifstream kept(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // The right password opens it; --force replaces the existing target.
    EXPECT_EQ(Export(locked, existing, "--password s3cret --force").Status, 0);
    // The replaced target is larger than its 7-byte earlier content, so it now holds an export.
    EXPECT_GT(fs::file_size(existing), 1000u);
    ExpectOnlyFiles({"existing.mp4", "locked.crd", "notes.crd"});
}

TEST_F(Crdexport, AFolderWithoutWritePermissionRefusesTheOutput)
{
    // Root ignores folder permissions, so the refusal cannot happen under root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    const fs::path folder = m_dir / "read-only";
    fs::create_directories(folder);
    // Read and search permission only, so no file can be created inside.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const RunResult result = Export(s_clip, folder / "a.mp4");
    // Write permission is restored before any check, so the suite's remove_all can delete the
    // folder.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(result.Status, 1) << result.Output;
    EXPECT_TRUE(fs::is_empty(folder));
}

// A full disk, made with a file size limit: every write past it fails.
TEST_F(Crdexport, AFullDiskFailsAndLeavesNoFile)
{
    for (const char* name : {"full.mp4", "full.mkv"}) {
        SCOPED_TRACE(name);
        // The child's standard error goes through this pipe, where the parent collects what
        // crdexport says.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeFds[1], STDERR_FILENO);
            // RLIMIT_FSIZE caps any file the child writes at 64 KiB. A write past the cap fails,
            // and by default it also raises SIGXFSZ, which would end the process. WIFEXITED below
            // therefore needs crdexport to exit by itself.
            const rlimit limit{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string out = (m_dir / name).string();
            execl(CRDEXPORT_PATH, CRDEXPORT_PATH, s_clip.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. 127 differs from the expected status 1.
            _exit(127);
        }
        // The parent closes its write end, so read sees end-of-file once the child exits.
        close(pipeFds[1]);
        std::string said;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, static_cast<size_t>(got));
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 1) << said;
        EXPECT_NE(said.find("disk is full"), std::string::npos) << said;
        // The same folder serves both names, and it must be empty after each one.
        ExpectOnlyFiles({});
    }
}

// Killed in the middle (SIGKILL: nothing of it runs any more), or stopped by SIGINT: the
// target's name never shows a partial file; SIGINT also removes the temporary file.
TEST_F(Crdexport, AnExporterStoppedHalfWayLeavesNothingUnderTheTargetName)
{
    for (int signal : {SIGKILL, SIGINT}) {
        SCOPED_TRACE(signal);
        const fs::path out = m_dir / ("stopped-" + std::to_string(signal) + ".mp4");
        const pid_t child = fork();
        if (child == 0) {
            execl(CRDEXPORT_PATH, CRDEXPORT_PATH, s_clip.c_str(), "-o", out.c_str(), "--slides", "pip",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails.
            _exit(127);
        }
        // Until its temporary file is there: the export is under way.
        ASSERT_TRUE(qrv::test::WaitFor([&] { return !fs::is_empty(m_dir); }, std::chrono::seconds(10)));
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // If the export finished first, nothing was interrupted. The skip also drops any signal
        // not yet tried.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            GTEST_SKIP() << "the export ended before the signal";
        EXPECT_FALSE(fs::exists(out));
        if (signal == SIGINT) {
            // On SIGINT, crdexport must clean up and exit with status 1.
            EXPECT_EQ(WEXITSTATUS(status), 1);
            ExpectOnlyFiles({});
        }
        // The folder is emptied so that a file left by SIGKILL does not satisfy the next wait at
        // once or disturb ExpectOnlyFiles.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
}

// What common players make of an export: ffplay and mpv decode it to the end and say nothing.
TEST_F(Crdexport, PlayersPlayTheExportWithoutAComplaint)
{
    const fs::path out = m_dir / "short.mp4";
    // The first 3 s with every sound track arrangement, which keeps the players' run short.
    ASSERT_EQ(Export(s_clip, out, "--to 3 --audio both").Status, 0);
    const struct Player {
        const char* name;
        std::string command;
    } players[] = {
        {"ffplay", "env SDL_AUDIODRIVER=dummy ffplay -v warning -nostats -nodisp -autoexit " + Quote(out)},
        {"mpv", "mpv --no-config --vo=null --ao=null --really-quiet --msg-level=all=warn " + Quote(out)},
    };
    for (const Player& p : players) {
        SCOPED_TRACE(p.name);
        // command -v prints nothing for a missing program. The skip ends the whole test, including
        // the players not yet run.
        if (RunCommand(std::string("command -v ") + p.name).empty())
            GTEST_SKIP() << p.name << " is not installed";
        // timeout exits 124 when 60 s pass, which fails the status check.
        const RunResult played = RunShell("timeout 60 " + p.command);
        EXPECT_EQ(played.Status, 0);
        // Any output other than spaces and newlines, such as a warning, fails the test.
        EXPECT_EQ(played.Output.find_first_not_of(" \n"), std::string::npos) << played.Output;
    }
}

TEST_F(Crdexport, PictureInPictureDrawsTheShownSlideIntoTheTopRightCorner)
{
    const fs::path plain = m_dir / "plain.mp4";
    const fs::path pip = m_dir / "pip.mp4";
    ASSERT_EQ(Export(s_clip, plain, "--slides none").Status, 0);
    ASSERT_EQ(Export(s_clip, pip, "--slides pip").Status, 0);
    const auto streams = Probe(pip, "-show_streams -select_streams v");
    EXPECT_EQ(streams.at("streams.stream.0.codec_name"), "h264");
    // Picture-in-picture keeps the source's 320-pixel width.
    EXPECT_EQ(streams.at("streams.stream.0.width"), "320");
    // A frame while slide 2 is shown (3.5 s to 6.5 s), and one while the fourth picture hides
    // the window (after 9.5 s): the corner differs from the plain export only in the first.
    const auto cornerDifference = [&](double at) {
        const auto grab = [&](const fs::path& file) {
            // The crop takes 96 x 72 pixels starting at x 216, y 8, ending 8 pixels from the right
            // and top edges of a 320-wide frame. Gray output gives one byte per pixel.
            const std::string command = "ffmpeg -v error -ss " + std::to_string(at) + " -i " + Quote(file) +
                                        " -frames:v 1 -vf crop=96:72:216:8 -f rawvideo -pix_fmt gray -";
            std::vector<uint8_t> pixels(96 * 72);
            FILE* pipe = popen(command.c_str(), "r");
            const size_t got = pipe != nullptr ? fread(pixels.data(), 1, pixels.size(), pipe) : 0;
            if (pipe != nullptr)
                pclose(pipe);
            EXPECT_EQ(got, pixels.size());
            return pixels;
        };
        const auto a = grab(plain);
        const auto b = grab(pip);
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += std::abs(int(a[i]) - int(b[i]));
        // The mean absolute difference per pixel, from 0 to 255.
        return sum / static_cast<double>(a.size());
    };
    // Above 20 while the slide is drawn. Below 8 after the window is hidden, leaving only encoding
    // differences.
    EXPECT_GT(cornerDifference(5.0), 20.0);
    EXPECT_LT(cornerDifference(10.5), 8.0);
}

} // namespace
