// The time-stretch libraries side by side, for the mixer's playback speed: libsonic (the one
// the mixer uses, mixer/SpeechStretch), SoundTouch and Rubber Band (its R2 and R3 engines).
//
// Each is fed as a mixer channel feeds it: 16 kHz mono in 20 ms Speex frames, speed times as
// many of them per 20 ms while the player runs at that speed. On three signals, a 1 kHz
// tone, the generator's speech-like talker and a recorded voice (a raw 16 kHz s16le file,
// bench/stretch_figures.sh makes one with espeak-ng), it reports
//   - pitch: the tone's frequency from its zero crossings, and for speech the median
//     fundamental of the voiced 40 ms frames by normalised autocorrelation, each against
//     the input's (0 %: the pitch is kept);
//   - periodicity: the mean autocorrelation peak of those frames against the input's (a
//     stretch that smears or doubles periods lowers it: it sounds rough or echoing);
//   - duration: what came out against input / speed (1.000: on time);
//   - held back: how much sound, in ms of output, the stretcher keeps inside while it is fed
//     (it comes late by that much; the pictures wait for the sound);
//   - CPU: 2 and 8 talkers of 30 s speech at the speed, thread CPU time as a share of one
//     core over the 30 s / speed they take to play.
// With an output folder it writes every result as WAV for listening.
//
//   bench_stretch [VOICE.raw] [OUT_FOLDER]

#include "SpeechStretch.h"
#include "TalkerSignal.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 16000;
constexpr size_t Frame = 320; // 20 ms

using Samples = std::vector<int16_t>;

// One library as a streaming stretcher: Feed takes input, appends what is ready to `out`.
class IStretcher {
public:
    virtual ~IStretcher() = default;
    virtual void Feed(const int16_t* in, size_t n, Samples& out) = 0;
};

class SonicStretch final : public IStretcher {
public:
    explicit SonicStretch(double speed) : m_stretch(Rate, 1) { m_stretch.SetSpeed(static_cast<uint32_t>(std::lround(speed * 100))); }
    void Feed(const int16_t* in, size_t n, Samples& out) override { m_stretch.Process(in, n, out); }

private:
    qrv::TSpeechStretch m_stretch;
};

class SoundTouchStretch final : public IStretcher {
public:
    explicit SoundTouchStretch(double speed)
    {
        m_st.setSampleRate(Rate);
        m_st.setChannels(1);
        m_st.setTempo(speed);
    }
    void Feed(const int16_t* in, size_t n, Samples& out) override
    {
        std::vector<soundtouch::SAMPLETYPE> f(n);
        for (size_t i = 0; i < n; ++i)
            f[i] = static_cast<soundtouch::SAMPLETYPE>(in[i] / 32768.0);
        m_st.putSamples(f.data(), static_cast<unsigned>(n));
        soundtouch::SAMPLETYPE buffer[4096];
        while (unsigned got = m_st.receiveSamples(buffer, 4096))
            for (unsigned i = 0; i < got; ++i)
                out.push_back(static_cast<int16_t>(std::clamp(std::lround(buffer[i] * 32768.0), -32768L, 32767L)));
    }

private:
    soundtouch::SoundTouch m_st;
};

class RubberBandStretch final : public IStretcher {
public:
    RubberBandStretch(double speed, bool finer)
        : m_rb(Rate, 1,
               ::RubberBand::RubberBandStretcher::OptionProcessRealTime |
                   (finer ? ::RubberBand::RubberBandStretcher::OptionEngineFiner
                          : ::RubberBand::RubberBandStretcher::OptionEngineFaster),
               1.0 / speed)
    {
    }
    void Feed(const int16_t* in, size_t n, Samples& out) override
    {
        std::vector<float> f(n);
        for (size_t i = 0; i < n; ++i)
            f[i] = in[i] / 32768.0f;
        const float* channels[] = {f.data()};
        m_rb.process(channels, n, false);
        for (int available = m_rb.available(); available > 0; available = m_rb.available()) {
            std::vector<float> buffer(static_cast<size_t>(available));
            float* outs[] = {buffer.data()};
            const size_t got = m_rb.retrieve(outs, buffer.size());
            for (size_t i = 0; i < got; ++i)
                out.push_back(static_cast<int16_t>(std::clamp(std::lround(buffer[i] * 32768.0), -32768L, 32767L)));
        }
    }

private:
    ::RubberBand::RubberBandStretcher m_rb;
};

struct TLibrary {
    const char* Name;
    std::function<std::unique_ptr<IStretcher>(double speed)> Make;
};

const TLibrary Libraries[] = {
    {"sonic", [](double s) { return std::make_unique<SonicStretch>(s); }},
    {"soundtouch", [](double s) { return std::make_unique<SoundTouchStretch>(s); }},
    {"rubberband-r2", [](double s) { return std::make_unique<RubberBandStretch>(s, false); }},
    {"rubberband-r3", [](double s) { return std::make_unique<RubberBandStretch>(s, true); }},
};

// Fed as the player paces it: speed x 20 ms of input per 20 ms, one Speex frame at a time.
// `held` gets the mean of input / speed - output over the feeding, in ms.
Samples Stretch(IStretcher& stretcher, const Samples& in, double speed, double* held = nullptr)
{
    Samples out;
    double heldSum = 0;
    size_t rounds = 0;
    for (size_t at = 0; at < in.size(); at += Frame) {
        stretcher.Feed(in.data() + at, std::min(Frame, in.size() - at), out);
        const double expected = static_cast<double>(std::min(at + Frame, in.size())) / speed;
        if (at > in.size() / 10) { // past the start
            heldSum += expected - static_cast<double>(out.size());
            ++rounds;
        }
    }
    if (held)
        *held = rounds ? heldSum / static_cast<double>(rounds) * 1000.0 / Rate : 0;
    return out;
}

double ToneHz(const Samples& s)
{
    const size_t from = s.size() / 10, to = s.size() - s.size() / 10;
    int rising = 0;
    for (size_t i = from + 1; i < to; ++i)
        rising += s[i - 1] < 0 && s[i] >= 0;
    return rising * static_cast<double>(Rate) / static_cast<double>(to - from);
}

// Median fundamental (Hz) and mean periodicity of the voiced 40 ms frames.
struct TPitch {
    double MedianHz = 0;
    double Periodicity = 0;
    size_t Voiced = 0;
};

TPitch Pitch(const Samples& s)
{
    constexpr size_t Window = Rate * 40 / 1000, Hop = Rate * 10 / 1000;
    constexpr int MinLag = Rate / 400, MaxLag = Rate / 60;
    std::vector<double> f0;
    double periodicity = 0;
    for (size_t at = 0; at + Window + MaxLag < s.size(); at += Hop) {
        double energy = 0;
        for (size_t i = 0; i < Window; ++i)
            energy += double(s[at + i]) * s[at + i];
        if (energy / Window < 300.0 * 300.0)
            continue; // a pause
        double best = 0;
        int bestLag = 0;
        for (int lag = MinLag; lag <= MaxLag; ++lag) {
            double xy = 0, yy = 0;
            for (size_t i = 0; i < Window; ++i) {
                xy += double(s[at + i]) * s[at + i + lag];
                yy += double(s[at + i + lag]) * s[at + i + lag];
            }
            const double r = xy / std::sqrt(energy * yy + 1e-9);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best < 0.5)
            continue; // unvoiced
        f0.push_back(static_cast<double>(Rate) / bestLag);
        periodicity += best;
    }
    TPitch p;
    p.Voiced = f0.size();
    if (!f0.empty()) {
        std::nth_element(f0.begin(), f0.begin() + static_cast<long>(f0.size() / 2), f0.end());
        p.MedianHz = f0[f0.size() / 2];
        p.Periodicity = periodicity / static_cast<double>(p.Voiced);
    }
    return p;
}

void WriteWav(const std::string& path, const Samples& s)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(s.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(Rate);
    u32(Rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

Samples Talker(int channel, int seconds)
{
    qrv::tools::TalkerSignal signal(channel, 7);
    Samples s(static_cast<size_t>(Rate * seconds));
    signal.Generate(s);
    return s;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string voicePath = argc > 1 ? argv[1] : "";
    const std::string outFolder = argc > 2 ? argv[2] : "";

    struct TSignal {
        std::string Name;
        Samples Data;
    };
    std::vector<TSignal> signals;
    {
        Samples tone(Rate * 10);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * double(i) / Rate)));
        signals.push_back({"tone", std::move(tone)});
    }
    signals.push_back({"talker", Talker(1, 30)});
    if (!voicePath.empty()) {
        std::ifstream g(voicePath, std::ios::binary | std::ios::ate);
        const auto size = static_cast<size_t>(g.tellg());
        g.seekg(0);
        Samples raw(size / 2);
        g.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
        signals.push_back({"voice", std::move(raw)});
    }

    std::printf("%-14s %-7s %5s  %9s %9s %9s %8s %9s\n", "library", "signal", "speed", "pitch", "period.", "duration",
                "held ms", "voiced");
    for (const TLibrary& library : Libraries) {
        for (const double speed : {1.5, 2.0}) {
            for (const TSignal& signal : signals) {
                auto stretcher = library.Make(speed);
                double held = 0;
                const Samples out = Stretch(*stretcher, signal.Data, speed, &held);
                const double duration = double(out.size()) / (double(signal.Data.size()) / speed);
                char pitch[32], periodicity[32], voiced[32];
                if (signal.Name == "tone") {
                    std::snprintf(pitch, sizeof pitch, "%+.2f%%", (ToneHz(out) / 1000.0 - 1) * 100);
                    std::snprintf(periodicity, sizeof periodicity, "-");
                    std::snprintf(voiced, sizeof voiced, "-");
                } else {
                    const TPitch before = Pitch(signal.Data), after = Pitch(out);
                    std::snprintf(pitch, sizeof pitch, "%+.2f%%", (after.MedianHz / before.MedianHz - 1) * 100);
                    std::snprintf(periodicity, sizeof periodicity, "%.3f/%.3f", after.Periodicity, before.Periodicity);
                    std::snprintf(voiced, sizeof voiced, "%.2f",
                                  double(after.Voiced) / (double(before.Voiced) / speed));
                }
                std::printf("%-14s %-7s %5.2f  %9s %9s %9.3f %8.1f %9s\n", library.Name, signal.Name.c_str(), speed,
                            pitch, periodicity, duration, held, voiced);
                if (!outFolder.empty())
                    WriteWav(outFolder + "/" + library.Name + "-" + signal.Name + "-" + std::to_string(int(speed * 100)) +
                                 ".wav",
                             out);
            }
        }
    }

    // CPU: 2 and 8 talkers of 30 s each, one thread, as the mixer's main thread feeds them.
    std::vector<Samples> talkers;
    for (int channel = 1; channel <= 8; ++channel)
        talkers.push_back(Talker(channel, 30));
    std::printf("\nCPU of the stretch, share of one core while the talkers play:\n");
    for (const TLibrary& library : Libraries) {
        for (const size_t count : {size_t{2}, size_t{8}}) {
            for (const double speed : {1.5, 2.0}) {
                std::vector<std::unique_ptr<IStretcher>> stretchers;
                for (size_t i = 0; i < count; ++i)
                    stretchers.push_back(library.Make(speed));
                Samples out;
                const double start = ThreadCpuSeconds();
                for (size_t at = 0; at < talkers[0].size(); at += Frame)
                    for (size_t t = 0; t < count; ++t) {
                        out.clear();
                        stretchers[t]->Feed(talkers[t].data() + at, std::min(Frame, talkers[t].size() - at), out);
                    }
                const double cpu = ThreadCpuSeconds() - start;
                std::printf("%-14s %zu talkers %.2fx  %6.2f%%\n", library.Name, count, speed, cpu / (30.0 / speed) * 100);
            }
        }
    }
    return 0;
}
