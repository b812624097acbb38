// bench_avsync: the offset between sound and picture of a running player, measured from the
// outside while it plays a recording made with `crdgen --sync-marks` (a white flash and a
// click in every talker at each whole second of play time). bench/av_sync.sh starts
// everything around it.
//
//   bench_avsync --window NAME --seconds S (--pulse SOURCE | --disk FILE [--disk-format RATExCHANNELS])
//                [--threshold LEVEL] [--expect MS] [--list]
//
// On one clock (CLOCK_MONOTONIC), while S seconds pass after the window named NAME shows
// on $DISPLAY:
//   - the picture: a 4x4 pixel area in the middle of the window, read from the root window
//     with XGetImage every millisecond; a flash is the moment it turns bright after dark,
//     time-stamped halfway through the read that saw it;
//   - the sound, either
//     --pulse: a PulseAudio source (the monitor of the sink the mixer plays to) recorded
//     with pa_simple, 16 kHz mono in 10 ms reads. A sample's time is the time its read
//     returned minus the latency the server reports (how long the data waited in the
//     source and the stream's buffers) minus the samples after it in that read. That
//     follows the server's playing clock read by read, so a read that comes late, a
//     capture that loses data or a start-up transient (the first reads) does not shift
//     the later samples, which a start time plus a sample count would;
//     --disk: the file SDL's disk driver writes (SDL_AUDIODRIVER=disk), 16-bit
//     little-endian PCM of the mixer's output format (default 16000x1; the first channel
//     is read, every talker is in it). That driver writes
//     one device period of sound, then sleeps a period: the period is "played" from its
//     write on, and the device itself adds no latency. The file's size is polled every
//     millisecond; the frames that appeared with a growth are timed from the moment it was
//     seen, one frame per 1/rate after the other. Because the driver sleeps a full period
//     after the time it took to mix one, the device runs somewhat slower than real time,
//     which shows in the capture line;
//   - a click is the first sample whose magnitude reaches LEVEL (default 3000) after at
//     least 300 ms below it; its tone, from the sign changes over the next 10 ms, tells
//     the second of play time it marks modulo 4 (tools/AudioPacketWriter.h, ClickHz).
// The flashes are numbered by their spacing, the first one seen being second 1 (the probe
// watches from the moment the window shows, before playback starts). Each flash is paired
// with the click of its second's tone nearest to it plus the offset of the pair before
// (MS, default +200, for the first), within 2 s: so a click is never taken for another
// second's, however late the sound runs or whatever it lost. Then the program prints the
// count of pairs, the mean, the spread and the worst
// of (click time - flash time), the flashes and clicks without a partner, the sound
// between the first and the last paired click against the play time between their flashes
// (sound lost or squeezed out) and against the wall time between the clicks (the rate at
// which the device took sound).
// Accuracy: a flash is timed within the 1 ms poll and the read, a disk click within the
// 1 ms poll; a PulseAudio click within about the 10 ms read, plus what the null sink mixes
// ahead of its clock (it follows the smallest latency asked for, here that of the 10 ms
// reads). Another player known to keep sound and picture together, playing an equivalent
// file to the same null sink, read -1 to -10 ms once it had started.
// --list prints every pair first (flash and click times from the first flash, offset).
// Exit status 0 when at least one pair was measured.

#include "AudioPacketWriter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void SleepMs(double ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
    nanosleep(&ts, nullptr);
}

struct Options {
    std::string window;
    double seconds = 0;
    std::string pulseSource;
    std::string diskFile;
    int rate = 16000;
    int channels = 1;
    int threshold = 3000;
    double expectMs = 200;
    bool list = false;
    bool nearest = false; // pair by time alone: for offsets known to lie within half a second
    double speed = 1;     // the player's playback speed: marks come 1 / speed s apart
};

void Usage()
{
    std::fputs("usage: bench_avsync --window NAME --seconds S (--pulse SOURCE | --disk FILE [--disk-format RATExCHANNELS])\n"
               "                    [--threshold LEVEL] [--expect MS] [--nearest] [--list] [--speed X]\n",
               stderr);
}

bool Parse(int argc, char** argv, Options& o)
{
    static const option long_options[] = {
        {"window", required_argument, nullptr, 'w'},      {"seconds", required_argument, nullptr, 's'},
        {"pulse", required_argument, nullptr, 'p'},       {"disk", required_argument, nullptr, 'd'},
        {"disk-format", required_argument, nullptr, 'f'}, {"threshold", required_argument, nullptr, 't'},
        {"expect", required_argument, nullptr, 'e'},   {"list", no_argument, nullptr, 'l'},
        {"nearest", no_argument, nullptr, 'n'},       {"speed", required_argument, nullptr, 'x'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
        switch (c) {
        case 'w': o.window = optarg; break;
        case 's': o.seconds = std::atof(optarg); break;
        case 'p': o.pulseSource = optarg; break;
        case 'd': o.diskFile = optarg; break;
        case 'f':
            if (std::sscanf(optarg, "%dx%d", &o.rate, &o.channels) != 2)
                return false;
            break;
        case 't': o.threshold = std::atoi(optarg); break;
        case 'e': o.expectMs = std::atof(optarg); break;
        case 'l': o.list = true; break;
        case 'n': o.nearest = true; break;
        case 'x': o.speed = std::atof(optarg); break;
        default: return false;
        }
    }
    return !o.window.empty() && o.seconds > 0 && o.pulseSource.empty() != o.diskFile.empty() && o.rate > 0 &&
           o.channels > 0 && o.threshold > 0 && o.speed >= 0.5 && o.speed <= 2;
}

// --- sound -------------------------------------------------------------------------------

struct Click {
    double TimeMs;   // on CLOCK_MONOTONIC
    uint64_t Frame;  // position in the captured sound
    int Tone = -1;   // the second it marks, modulo ClickTones; -1 when its tone is none of theirs
};

// Finds click onsets and their tones in a stream of samples fed in order with their times.
class OnsetFinder {
public:
    OnsetFinder(int rate, int threshold)
        : m_rate(rate), m_quietNeeded(static_cast<uint64_t>(rate) * 3 / 10), m_toneSpan(static_cast<uint64_t>(rate) / 100),
          m_threshold(threshold)
    {
    }

    void Feed(int sample, double timeMs)
    {
        if (m_toneLeft > 0) {
            m_signChanges += (sample < 0) != m_negative;
            m_negative = sample < 0;
            if (--m_toneLeft == 0)
                m_clicks.back().Tone = ToneOf(m_signChanges * 0.5 * m_rate / static_cast<double>(m_toneSpan));
        }
        if (std::abs(sample) >= m_threshold) {
            if (m_quiet >= m_quietNeeded) {
                m_clicks.push_back({timeMs, m_frames});
                m_toneLeft = m_toneSpan;
                m_signChanges = 0;
                m_negative = sample < 0;
            }
            m_quiet = 0;
        } else {
            ++m_quiet;
        }
        ++m_frames;
    }
    const std::vector<Click>& Clicks() const { return m_clicks; }

private:
    static int ToneOf(double hz)
    {
        for (int tone = 0; tone < qrv::tools::ClickTones; ++tone)
            if (std::fabs(hz - qrv::tools::ClickHz(static_cast<uint64_t>(tone))) < 200)
                return tone;
        return -1;
    }

    int m_rate;
    uint64_t m_quietNeeded;
    uint64_t m_toneSpan;
    int m_threshold;
    uint64_t m_quiet = UINT64_MAX / 2; // the capture starts as if after silence
    uint64_t m_frames = 0;
    uint64_t m_toneLeft = 0;           // samples still to look at for the last click's tone
    int m_signChanges = 0;
    bool m_negative = false;
    std::vector<Click> m_clicks;
};

struct SoundCapture {
    std::vector<Click> Clicks;
    std::string Error;
};

SoundCapture CapturePulse(const Options& o, const std::atomic<bool>& stop)
{
    SoundCapture result;
    constexpr int Rate = 16000;
    constexpr int ReadFrames = Rate / 100; // 10 ms
    const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = ReadFrames * 2;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "bench_avsync", PA_STREAM_RECORD, o.pulseSource.c_str(), "sync probe",
                                      &format, nullptr, &attr, &error);
    if (stream == nullptr) {
        result.Error = std::string("cannot record ") + o.pulseSource + ": " + pa_strerror(error);
        return result;
    }
    OnsetFinder finder(Rate, o.threshold);
    std::vector<int16_t> samples(ReadFrames);
    pa_usec_t latency = 0;
    while (!stop.load()) {
        if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(int16_t), &error) < 0) {
            result.Error = std::string("recording failed: ") + pa_strerror(error);
            break;
        }
        const double returned = NowMs();
        // Without timing information yet, the latency last reported.
        if (const pa_usec_t reported = pa_simple_get_latency(stream, &error); reported != static_cast<pa_usec_t>(-1))
            latency = reported;
        const double endMs = returned - static_cast<double>(latency) / 1000.0; // just after the last sample read
        for (int i = 0; i < ReadFrames; ++i)
            finder.Feed(samples[static_cast<size_t>(i)], endMs - 1000.0 * (ReadFrames - i) / Rate);
    }
    pa_simple_free(stream);
    result.Clicks = finder.Clicks();
    return result;
}

SoundCapture CaptureDisk(const Options& o, const std::atomic<bool>& stop)
{
    SoundCapture result;
    const size_t frameBytes = 2 * static_cast<size_t>(o.channels);
    OnsetFinder finder(o.rate, o.threshold);
    int fd = -1;
    off_t done = 0; // bytes of whole frames processed
    std::vector<uint8_t> bytes;
    while (!stop.load()) {
        SleepMs(1);
        if (fd < 0) {
            fd = ::open(o.diskFile.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue; // the mixer has not opened its device yet
        }
        struct stat st{};
        if (fstat(fd, &st) != 0)
            continue;
        if (st.st_size < done)
            done = 0; // a new mixer opened the device again
        if (st.st_size < done + static_cast<off_t>(frameBytes))
            continue;
        const double seenMs = NowMs();
        const size_t newBytes = static_cast<size_t>(st.st_size - done) / frameBytes * frameBytes;
        bytes.resize(newBytes);
        if (pread(fd, bytes.data(), newBytes, done) != static_cast<ssize_t>(newBytes))
            continue;
        // The frames that appeared now start playing now, one after the other.
        for (size_t f = 0; f < newBytes / frameBytes; ++f) {
            const uint8_t* first = &bytes[f * frameBytes]; // the first channel holds every talker
            finder.Feed(static_cast<int16_t>(first[0] | first[1] << 8), seenMs + 1000.0 * static_cast<double>(f) / o.rate);
        }
        done += static_cast<off_t>(newBytes);
    }
    if (fd < 0)
        result.Error = "the mixer never wrote " + o.diskFile;
    else
        ::close(fd);
    result.Clicks = finder.Clicks();
    return result;
}

// --- picture -----------------------------------------------------------------------------

// The top-level window named `name`, of at least 100 x 100 pixels; 0 when none shows.
Window FindWindow(Display* display, const std::string& name)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
            if (name == title && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.width >= 100 && attributes.height >= 100)
                found = children[i];
            XFree(title);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Mean brightness (0-255) of a 4x4 area of the root window around (x, y).
std::optional<double> AreaBrightness(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x - 2, y - 2, 4, 4, AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    double sum = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const unsigned long pixel = XGetPixel(image, i, j);
            sum += static_cast<double>((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3.0;
        }
    XDestroyImage(image);
    return sum / 16;
}

struct PictureCapture {
    std::vector<double> Flashes; // on CLOCK_MONOTONIC
    std::string Error;
};

// Flashes: bright (over 160) after dark (under 100), for 30 to 400 ms.
PictureCapture WatchPicture(const Options& o, Display* display, Window window)
{
    PictureCapture result;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    const double endMs = NowMs() + o.seconds * 1000;
    bool bright = true; // a flash needs dark first
    double brightSince = 0;
    while (NowMs() < endMs) {
        const double before = NowMs();
        const auto level = AreaBrightness(display, x, y);
        const double after = NowMs();
        if (!level) {
            result.Error = "cannot read the screen";
            break;
        }
        if (!bright && *level > 160) {
            bright = true;
            brightSince = (before + after) / 2;
        } else if (bright && *level < 100) {
            bright = false;
            // A flash lasts its 100 ms of frames; anything else bright there (the window's
            // first showing, a text over the picture) is not one.
            const double lasted = (before + after) / 2 - brightSince;
            if (brightSince > 0 && lasted >= 30 && lasted <= 400)
                result.Flashes.push_back(brightSince);
        }
        SleepMs(1);
    }
    return result;
}

// --- figures -----------------------------------------------------------------------------

struct Pair {
    double FlashMs, ClickMs;
    uint64_t ClickFrame;
};

void Report(const Options& o, const PictureCapture& picture, const SoundCapture& sound, int rate)
{
    std::vector<Pair> pairs;
    std::vector<bool> used(sound.Clicks.size(), false);
    const auto secondOf = [&](double flash) {
        return static_cast<uint64_t>(1 + std::llround((flash - picture.Flashes.front()) * o.speed / 1000.0));
    };
    // Where to start looking: the offset most flashes agree on among the clicks of their
    // tone within 2 s (one missing click, at the start where the mixer throws its first
    // second away, must not make every later pair a second off).
    std::map<long, int> votes; // 50 ms bins
    for (const double flash : picture.Flashes)
        for (const Click& c : sound.Clicks)
            if (c.Tone == static_cast<int>(secondOf(flash) % qrv::tools::ClickTones) &&
                std::fabs(c.TimeMs - flash - o.expectMs) < 2000)
                ++votes[std::lround((c.TimeMs - flash) / 50.0)];
    // A flash counted from the wrong second (a bright moment before the first mark) moves
    // every click of its tone a whole second away: of the offsets that many flashes agree
    // on, the one nearest the expected offset is taken.
    double expected = o.expectMs;
    int most = 0;
    for (const auto& [bin, count] : votes)
        most = std::max(most, count);
    std::optional<double> chosen;
    for (const auto& [bin, count] : votes)
        if (2 * count >= most && (!chosen || std::fabs(50.0 * bin - o.expectMs) < std::fabs(*chosen - o.expectMs)))
            chosen = 50.0 * bin;
    if (chosen)
        expected = *chosen;
    if (o.nearest)
        expected = 0;
    for (const double flash : picture.Flashes) {
        const uint64_t second = secondOf(flash);
        const auto missOf = [&](size_t i) { return std::fabs(sound.Clicks[i].TimeMs - flash - expected); };
        std::optional<size_t> best;
        for (size_t i = 0; i < sound.Clicks.size(); ++i) {
            const bool tone = o.nearest || sound.Clicks[i].Tone == static_cast<int>(second % qrv::tools::ClickTones);
            if (!used[i] && tone && missOf(i) < (o.nearest ? 500 : 450) && (!best || missOf(i) < missOf(*best)))
                best = i;
        }
        if (!best)
            continue;
        used[*best] = true;
        pairs.push_back({flash, sound.Clicks[*best].TimeMs, sound.Clicks[*best].Frame});
        if (!o.nearest)
            expected = pairs.back().ClickMs - flash;
    }
    if (o.list)
        for (const Pair& p : pairs)
            std::printf("flash %9.1f ms  click %9.1f ms  offset %+7.1f ms\n", p.FlashMs - pairs.front().FlashMs,
                        p.ClickMs - pairs.front().FlashMs, p.ClickMs - p.FlashMs);
    const size_t unpairedFlashes = picture.Flashes.size() - pairs.size();
    const size_t unpairedClicks = sound.Clicks.size() - pairs.size();
    std::printf("marks seen: %zu flashes, %zu clicks in %.1f s\n", picture.Flashes.size(), sound.Clicks.size(),
                o.seconds);
    if (pairs.empty()) {
        std::printf("offset sound-picture: no pairs (unpaired: %zu flashes, %zu clicks)\n", unpairedFlashes,
                    unpairedClicks);
        return;
    }
    double sum = 0, worst = 0;
    for (const Pair& p : pairs) {
        const double d = p.ClickMs - p.FlashMs;
        sum += d;
        if (std::fabs(d) > std::fabs(worst))
            worst = d;
    }
    const double mean = sum / static_cast<double>(pairs.size());
    double squares = 0;
    for (const Pair& p : pairs)
        squares += (p.ClickMs - p.FlashMs - mean) * (p.ClickMs - p.FlashMs - mean);
    const double sd = pairs.size() > 1 ? std::sqrt(squares / static_cast<double>(pairs.size() - 1)) : 0;
    std::printf("offset sound-picture: mean %+.1f ms, sd %.1f ms, worst %+.1f ms over %zu marks "
                "(unpaired: %zu flash%s, %zu click%s)\n",
                mean, sd, worst, pairs.size(), unpairedFlashes, unpairedFlashes == 1 ? "" : "es", unpairedClicks,
                unpairedClicks == 1 ? "" : "s");
    if (pairs.size() > 1) {
        // Marks are a whole second of play time apart: count the seconds by the flashes; at
        // another speed the sound of one second lasts 1 / speed s.
        const double playS = std::round((pairs.back().FlashMs - pairs.front().FlashMs) * o.speed / 1000.0) / o.speed;
        const double soundS = static_cast<double>(pairs.back().ClickFrame - pairs.front().ClickFrame) / rate;
        const double wallS = (pairs.back().ClickMs - pairs.front().ClickMs) / 1000.0;
        std::printf("sound between the first and last pair: %.3f s for %.0f s of play time (%+.0f ms; less is "
                    "sound lost, more is gaps), heard in %.3f s (device at %.2f %% of real time)\n",
                    soundS, playS, (soundS - playS) * 1000.0, wallS, 100.0 * soundS / wallS);
    }
    // How far the offset moved over the run: the marks of its last minute against those of
    // its first (the first ten left out: the sound path settles).
    const size_t perMinute = static_cast<size_t>(std::lround(60 * o.speed));
    if (pairs.size() >= 10 + 2 * perMinute) {
        const auto meanOf = [&](size_t from, size_t count) {
            double s = 0;
            for (size_t i = from; i < from + count; ++i)
                s += pairs[i].ClickMs - pairs[i].FlashMs;
            return s / static_cast<double>(count);
        };
        const double early = meanOf(10, perMinute), late = meanOf(pairs.size() - perMinute, perMinute);
        std::printf("offset drift: first minute %+.1f ms, last minute %+.1f ms, drift %+.1f ms over %.1f min of "
                    "play time at %.2fx\n",
                    early, late, late - early,
                    (pairs.back().FlashMs - pairs[10].FlashMs) * o.speed / 60000.0, o.speed);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("bench_avsync: cannot open the display\n", stderr);
        return 2;
    }
    std::atomic<bool> stop{false};
    SoundCapture sound;
    // The sound is captured from the start, so that no click before the window is mistaken
    // for the first.
    std::thread soundThread([&] { sound = o.pulseSource.empty() ? CaptureDisk(o, stop) : CapturePulse(o, stop); });

    Window window = 0;
    for (const double giveUp = NowMs() + 30'000; window == 0 && NowMs() < giveUp; SleepMs(10))
        window = FindWindow(display, o.window);
    PictureCapture picture;
    if (window == 0) {
        picture.Error = "no window named " + o.window + " within 30 s";
    } else {
        picture = WatchPicture(o, display, window);
        SleepMs(2000); // the clicks of the last flashes
    }
    stop.store(true);
    soundThread.join();
    XCloseDisplay(display);
    for (const std::string* error : {&picture.Error, &sound.Error})
        if (!error->empty())
            std::fprintf(stderr, "bench_avsync: %s\n", error->c_str());
    Report(o, picture, sound, o.pulseSource.empty() ? o.rate : 16000);
    return picture.Error.empty() && sound.Error.empty() && !picture.Flashes.empty() && !sound.Clicks.empty() ? 0 : 1;
}
