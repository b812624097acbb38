// The playback engine against a fake window (view, window-thread task queue), a fake clock
// the test steps by hand, and a fake codec library behind the real reader.

#include "JpegWriter.h"
#include "PlaybackEngine.h"
#include "RecordingFixture.h"
#include "UnitLanguage.h"
#include "UnitReadMan.h"
#include "VideoFixture.h"
#include "Zentro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

using namespace qrv;
using namespace std::chrono_literals;
using qrv::test::RecordingFixture;
using qrv::test::TempFolder;

namespace {

// ---------------------------------------------------------------------------------------
// Fakes

// A codec library that paints every picture in the first byte of its payload and notes
// which payloads reached it, fed or decoded.
struct FakeCodec {
    static inline std::vector<int> seen;
    static int32_t Create(int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
    static int32_t Decode(int32_t, const uint8_t* data, int32_t size, uint8_t* output)
    {
        seen.push_back(size > 0 ? data[0] : -1);
        std::fill_n(output, Width * Height * 3, size > 0 ? data[0] : 0);
        return 1;
    }
    static int32_t End(int32_t) { return 1; }
    static const TVideoCodecLibrary& Library()
    {
        static const TVideoCodecLibrary library{Create, Decode, End};
        return library;
    }
    static constexpr uint16_t Width = 8;
    static constexpr uint16_t Height = 4;
};

// The tick count, stepped by the test. It also tells when the worker is parked: blocked in
// a wait that nothing has ended and whose tick has not come.
class FakeClock : public TEngineClock {
public:
    explicit FakeClock(uint32_t start) : m_now(start) {}

    uint32_t TickCount() override { return m_now.load(); }

    void WaitForTick(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                     std::optional<uint32_t> tick) override
    {
        {
            std::lock_guard g(m_m);
            m_cv = &wake;
            m_engineMutex = lock.mutex();
            // Advance moves the time before it looks for a waiter: a tick that came since
            // the caller looked ends the wait here, a later one finds the waiter.
            if (tick && *tick - m_now.load() - 1 >= 0x7FFFFFFFu) {
                m_cv = nullptr;
                m_engineMutex = nullptr;
                return;
            }
            m_blocked = true;
            m_woken = false;
            m_until = tick;
        }
        wake.wait(lock);
        std::lock_guard g(m_m);
        m_blocked = false;
        m_cv = nullptr;
        m_engineMutex = nullptr;
    }

    void Wake(std::condition_variable& wake) override
    {
        {
            std::lock_guard g(m_m);
            m_woken = true;
        }
        wake.notify_all();
    }

    void Advance(uint32_t ms)
    {
        m_now += ms;
        std::condition_variable* cv;
        std::mutex* mutex;
        {
            std::lock_guard g(m_m);
            m_woken = true;
            cv = m_cv;
            mutex = m_engineMutex;
        }
        if (mutex) {
            std::lock_guard g(*mutex);
            cv->notify_all();
        }
    }

    bool Parked()
    {
        std::lock_guard g(m_m);
        if (!m_blocked || m_woken)
            return false;
        if (!m_until)
            return true;
        const uint32_t remaining = *m_until - m_now.load();
        return remaining != 0 && remaining < 0x80000000u;
    }

private:
    std::atomic<uint32_t> m_now;
    std::mutex m_m;
    bool m_blocked = false;
    bool m_woken = false;
    std::optional<uint32_t> m_until;
    std::condition_variable* m_cv = nullptr;
    std::mutex* m_engineMutex = nullptr;
};

// The window thread's queue. In the fake-clock tests the test thread is the window thread
// and runs the tasks itself.
class TaskQueue {
public:
    void Post(std::function<void()> task)
    {
        std::lock_guard g(m_m);
        m_tasks.push_back(std::move(task));
        m_cv.notify_all();
    }
    // Runs every queued task; true when there was one.
    bool RunAll()
    {
        bool ran = false;
        while (RunOne())
            ran = true;
        return ran;
    }
    // Runs the oldest queued task; true when there was one.
    bool RunOne()
    {
        std::function<void()> task;
        {
            std::lock_guard g(m_m);
            if (m_tasks.empty())
                return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        return true;
    }
    bool WaitForTask(std::chrono::microseconds timeout)
    {
        std::unique_lock g(m_m);
        return m_cv.wait_for(g, timeout, [&] { return !m_tasks.empty(); });
    }
    bool Empty()
    {
        std::lock_guard g(m_m);
        return m_tasks.empty();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
};

// Which view call raises, for the guard tests.
enum class Fault { None, ShowPicture, ShowTime, Playbar, SmallPicture, SmallVideo, Audio, Decode, AudioRead };

class FakeView : public IPlaybackView {
public:
    explicit FakeView(TEngineClock& clock) : m_clock(clock) {}

    struct Dispatch {
        uint32_t tick;
        std::string time;
        uint32_t playTime; // of the record dispatched
    };

    void ShowPicture(std::shared_ptr<const TBitmap24> picture) override
    {
        Raise(Fault::ShowPicture);
        Shown = picture;
        PictureTicks.push_back(m_clock.TickCount());
        Log("picture " + std::to_string(picture->Bits()[0]));
    }
    void ClearPicture() override
    {
        Shown.reset();
        Log("clear");
    }
    void ShowSmallPicture(std::shared_ptr<const TBitmap24> picture) override
    {
        Raise(Fault::SmallPicture);
        SmallPictureTicks.push_back(m_clock.TickCount());
        Log("small " + std::to_string(picture->Width()) + "x" + std::to_string(picture->Height()));
    }
    void ShowSmallVideo(bool show) override
    {
        Raise(Fault::SmallVideo);
        SmallVisible = show;
    }
    void ShowTimeText(const std::string& text) override
    {
        Time = text;
        // A dispatch shows the time while playing; Stop and opening show it stopped.
        if (Engine && Engine->PlayState() == psPlaying)
            Dispatches.push_back({m_clock.TickCount(), text, static_cast<uint32_t>(Engine->CurTime())});
        if (OnTime)
            OnTime();
        Raise(Fault::ShowTime);
    }
    void SetPlaybarMaximum(int32_t maximum) override { Maximum = maximum; }
    void SetPlaybarPosition(int32_t index) override
    {
        Raise(Fault::Playbar);
        Positions.push_back(index);
    }
    TPlaybarMetrics PlaybarMetrics() const override { return Metrics; }

    void Reset()
    {
        Throw = Fault::None;
        Events.clear();
        Dispatches.clear();
        PictureTicks.clear();
        SmallPictureTicks.clear();
        Positions.clear();
        Osd.clear();
        Shown.reset();
        Time.clear();
        Maximum = -1;
        Toggle = false;
        SmallVisible = false;
        OnTime = nullptr;
        Engine = nullptr;
    }
    void ShowOSD(const std::string& text) override { Osd.push_back(text); }
    void SetPlayButtonToggle(bool playing) override { Toggle = playing; }

    std::vector<std::string> Pictures() const
    {
        std::vector<std::string> out;
        for (const auto& e : Events)
            if (e.rfind("picture", 0) == 0 || e == "clear")
                out.push_back(e);
        return out;
    }

    Fault Throw = Fault::None;
    TPlaybarMetrics Metrics{1000, 0};
    std::vector<std::string> Events;
    std::vector<Dispatch> Dispatches;
    std::vector<uint32_t> PictureTicks;      // when each display picture came
    std::vector<uint32_t> SmallPictureTicks; // when each slide came
    std::vector<int32_t> Positions;
    std::vector<std::string> Osd;
    std::shared_ptr<const TBitmap24> Shown;
    std::string Time;
    int32_t Maximum = -1;
    bool Toggle = false;
    bool SmallVisible = false;
    std::function<void()> OnTime;
    const TPlaybackEngine* Engine = nullptr;

private:
    void Raise(Fault f)
    {
        if (Throw == f)
            throw std::runtime_error("view fault");
    }
    void Log(std::string e) { Events.push_back(std::move(e)); }
    TEngineClock& m_clock;
};

class FakeSink : public IAudioPacketSink {
public:
    bool SendPacket(const uint8_t* buffer, int32_t count, int32_t channel) override
    {
        if (Throw)
            throw std::runtime_error("sink fault");
        Sent.push_back({count > 0 ? buffer[0] : -1, channel});
        if (IsCommandPacket(buffer, count))
            Commands.push_back({buffer[11], static_cast<uint32_t>(buffer[12] | buffer[13] << 8 | buffer[14] << 16 | buffer[15] << 24)});
        return true;
    }
    struct Command {
        int code;
        uint32_t value;
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> Commands; // the command packets among Sent, in order
    struct Packet {
        int tag;
        int32_t channel;
        bool operator==(const Packet&) const = default;
    };
    std::vector<Packet> Sent;
    bool Throw = false;
};

// The reader, with faults on demand.
class FaultyRecording : public IPlaybackRecording {
public:
    explicit FaultyRecording(TReadMan& reader) : m_inner(reader) {}
    bool IsOpen() const override { return m_inner.IsOpen(); }
    int32_t Count() const override { return m_inner.Count(); }
    void GetRecordInfo(int32_t index, TRecordInfoView& view) const override { m_inner.GetRecordInfo(index, view); }
    uint32_t TotalTime() const override { return m_inner.TotalTime(); }
    std::optional<std::vector<uint8_t>> ReadAudioPayload(int32_t index) override
    {
        if (Throw == Fault::AudioRead)
            throw std::runtime_error("read fault");
        return m_inner.ReadAudioPayload(index);
    }
    std::unique_ptr<TBitmap24> DecodeVideoFrame(int32_t index) override
    {
        if (Throw == Fault::Decode)
            throw std::runtime_error("decode fault");
        return m_inner.DecodeVideoFrame(index);
    }
    std::unique_ptr<TBitmap24> DecodeFromKeyFrame(int32_t index) override
    {
        if (Throw == Fault::Decode)
            throw std::runtime_error("decode fault");
        return m_inner.DecodeFromKeyFrame(index);
    }
    std::unique_ptr<TBitmap24> ReadPicture(int32_t index) override { return m_inner.ReadPicture(index); }
    int32_t FindVideoRecord(bool backwards, int32_t start) const override { return m_inner.FindVideoRecord(backwards, start); }
    std::vector<std::pair<int32_t, std::unique_ptr<TBitmap24>>> DecodeRun(int32_t first, int32_t last, int32_t keep) override
    {
        if (Throw == Fault::Decode)
            throw std::runtime_error("decode fault");
        return m_inner.DecodeRun(first, last, keep);
    }
    int32_t KeyFrameOf(int32_t index) const override { return m_inner.KeyFrameOf(index); }

    Fault Throw = Fault::None;

private:
    TReadManRecording m_inner;
};

std::vector<uint8_t> Tag(uint8_t tag) { return {tag, 0, 0, 0}; }

std::vector<uint8_t> Jpeg(int32_t w, int32_t h)
{
    TBitmap24 picture(w, h);
    std::fill_n(picture.Bits(), picture.SizeBytes(), uint8_t{90});
    return tools::EncodeJpeg(picture);
}

// ---------------------------------------------------------------------------------------
// Fixture: the test thread is the window thread.

class EngineTest : public testing::Test {
protected:
    static constexpr uint32_t Start = 5000;

    explicit EngineTest(const TVideoCodecLibrary& library = FakeCodec::Library()) : m_reader(library) {}

    void SetUp() override
    {
        LanguageTable().Reset();
        FakeCodec::seen.clear();
    }

    void Open(const RecordingFixture& f, bool hasVideo = true)
    {
        const auto path = m_folder / ("r" + std::to_string(m_files++) + ".crd");
        f.WriteTo(path);
        ASSERT_TRUE(m_reader.Open(path.string()));
        if (!m_engine)
            m_engine = std::make_unique<TPlaybackEngine>(m_recording, m_view, &m_sink,
                                                         [this](std::function<void()> t) { m_window.Post(std::move(t)); },
                                                         m_clock);
        m_view.Engine = m_engine.get();
        m_engine->RecordingOpened(hasVideo);
        ASSERT_TRUE(Settle());
    }

    // Runs window tasks until the worker is parked and nothing is queued.
    // Once the worker failed to settle, every later call fails at once.
    bool Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!m_stuck && std::chrono::steady_clock::now() < deadline) {
            m_window.RunAll();
            if (m_clock.Parked() && m_window.Empty())
                return true;
            m_window.WaitForTask(100us);
        }
        m_stuck = true;
        return false;
    }
    bool m_stuck = false;

    // Steps the clock one millisecond at a time, settling after each step.
    void Run(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            m_clock.Advance(1);
            ASSERT_TRUE(Settle()) << "at +" << i;
        }
    }

    std::vector<uint32_t> DispatchTicks(uint32_t origin) const
    {
        std::vector<uint32_t> out;
        for (const auto& d : m_view.Dispatches)
            out.push_back(d.tick - origin);
        return out;
    }

    TPlaybackEngine& E() { return *m_engine; }

    TempFolder m_folder;
    int m_files = 0;
    TReadMan m_reader;
    FaultyRecording m_recording{m_reader};
    FakeClock m_clock{Start};
    FakeView m_view{m_clock};
    FakeSink m_sink;
    TaskQueue m_window;
    std::unique_ptr<TPlaybackEngine> m_engine; // last: ends before what it uses
};

// A recording of audio and video records at the given play times, all video frames keys.
RecordingFixture Timeline(const std::vector<uint32_t>& times)
{
    RecordingFixture f;
    uint32_t last = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const auto tag = static_cast<uint8_t>(10 + i);
        if (i % 2 == 0)
            f.AddAudio(times[i] - last, 1, Tag(tag));
        else
            f.AddVideo(times[i] - last, 1, FakeCodec::Width, FakeCodec::Height, Tag(tag));
        last = times[i];
    }
    return f;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Pacing

TEST_F(EngineTest, FirstRecordAtOnceLaterOnesAtTheirOffsetsAcrossTheTickWrap)
{
    struct Case {
        const char* name;
        uint32_t startTick;
    } cases[] = {{"ordinary", Start}, {"wrapping", 0xFFFFFFF0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        m_clock.Advance(c.startTick - m_clock.TickCount());
        Open(Timeline({100, 140, 145, 200, 260}));
        const uint32_t origin = m_clock.TickCount();
        E().Play();
        ASSERT_TRUE(Settle());
        Run(200);
        // Played from tick `origin`: the first record at once, then each at its PlayTime
        // minus the first one's, to the millisecond (the clock moves 1 ms per step).
        EXPECT_EQ(DispatchTicks(origin), (std::vector<uint32_t>{0, 40, 45, 100, 160}));
        EXPECT_EQ(E().PlayState(), psStopped);
    }
}

TEST_F(EngineTest, PauseForTenSecondsThenResumeKeepsTheSpacingWithoutABurst)
{
    Open(Timeline({0, 40, 80, 120, 160, 200}));
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(60); // records at 0 and 40 are out; the one at 80 is waiting
    E().Pause();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(E().PlayState(), psPaused);
    EXPECT_FALSE(m_view.Toggle);
    EXPECT_EQ(m_view.Osd.back(), LangText(MLMSG_MAIN_14));
    m_clock.Advance(10000);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.Dispatches.size(), 2u) << "nothing goes out while paused";

    const uint32_t resumed = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_view.Toggle);
    EXPECT_EQ(m_view.Osd.back(), LangText(MLMSG_MAIN_13));
    Run(200);
    const auto ticks = DispatchTicks(origin);
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks[0], 0u);
    EXPECT_EQ(ticks[1], 40u);
    // The waiting record goes out at once; the rest keep their 40 ms from it.
    const uint32_t r = resumed - origin;
    EXPECT_EQ(ticks[2], r);
    EXPECT_EQ(ticks[3], r + 40);
    EXPECT_EQ(ticks[4], r + 80);
    EXPECT_EQ(ticks[5], r + 120);
}

TEST_F(EngineTest, ResyncRebasesOnTheNextRecordAfterItsWork)
{
    Open(Timeline({0, 1000, 1040}));
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(10);
    // A window-mode change 10 ms into a 1 s wait: the record waiting goes out at once and
    // the clock restarts from it.
    E().RequestResync();
    ASSERT_TRUE(Settle());
    Run(60);
    EXPECT_EQ(DispatchTicks(origin), (std::vector<uint32_t>{0, 10, 50}));
}

TEST_F(EngineTest, EndOfRecordingStopsAtTheStartWithAnEmptyDisplayAndNeverLoops)
{
    RecordingFixture f = Timeline({0, 40});
    f.AddAudio(3725000 - 40, 1, Tag(99)); // last record at 01:02:05
    Open(f);
    E().Play();
    ASSERT_TRUE(Settle());
    Run(50);
    ASSERT_NE(m_view.Shown, nullptr) << "the video record was shown";
    m_clock.Advance(3725000);
    ASSERT_TRUE(Settle());

    EXPECT_EQ(E().PlayState(), psStopped);
    EXPECT_EQ(E().CurIndex(), 0);
    EXPECT_TRUE(E().NeedKeyFrame());
    EXPECT_EQ(m_view.Shown, nullptr);
    EXPECT_EQ(m_view.Events.back(), "clear");
    EXPECT_EQ(m_view.Time, "00:00:00 / 01:02:05");
    EXPECT_FALSE(m_view.Toggle);
    EXPECT_EQ(m_view.Positions.back(), 0);
    EXPECT_EQ(m_sink.Sent.back().tag, 99) << "the last record was dispatched before the stop";
    // The last picture is kept black at its size for a redisplay.
    ASSERT_NE(E().LastPicture(), nullptr);
    EXPECT_EQ(E().LastPicture()->Width(), FakeCodec::Width);
    EXPECT_EQ(E().LastPicture()->Bits()[0], 0);

    const size_t dispatched = m_view.Dispatches.size();
    m_clock.Advance(100000);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.Dispatches.size(), dispatched);
}

TEST_F(EngineTest, MuteSkipsAudioRecordsAndUnmuteResumesWithTheNext)
{
    RecordingFixture f;
    f.AddAudio(0, 1, Tag(1));
    f.AddAudio(10, 2, Tag(2));
    f.AddAudio(10, 3, Tag(3));
    f.AddAudio(10, 4, Tag(4));
    f.AddAudio(10, 5, Tag(5));
    Open(f);
    E().Play();
    ASSERT_TRUE(Settle());
    E().SetMute(true);
    EXPECT_EQ(m_view.Osd.back(), LangText(MLMSG_MAIN_07));
    Run(20); // records 2 and 3 go by muted
    E().SetMute(false);
    EXPECT_EQ(m_view.Osd.back(), LangText(MLMSG_MAIN_08));
    Run(30);
    EXPECT_EQ(m_sink.Sent, (std::vector<FakeSink::Packet>{{1, 1}, {4, 4}, {5, 5}}));
    EXPECT_EQ(m_view.Dispatches.size(), 5u) << "muted records still move the time and the playbar";
}

TEST_F(EngineTest, FirstVideoRecordThatIsNoKeyFrameShowsNothingUntilOneDecodes)
{
    RecordingFixture f;
    f.AddVideo(0, 0, FakeCodec::Width, FakeCodec::Height, Tag(1));
    f.AddVideo(40, 0, FakeCodec::Width, FakeCodec::Height, Tag(2));
    f.AddVideo(40, 1, FakeCodec::Width, FakeCodec::Height, Tag(3));
    f.AddVideo(40, 0, FakeCodec::Width, FakeCodec::Height, Tag(4));
    f.AddAudio(40, 1, Tag(5));
    Open(f);
    E().Play();
    ASSERT_TRUE(Settle());
    Run(45);
    EXPECT_EQ(m_view.Shown, nullptr);
    EXPECT_TRUE(E().NeedKeyFrame());
    Run(80);
    // The key frame shows, and the next one decodes on from it.
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"clear", "picture 3", "picture 4"}));
}

// Each fault in one step of the dispatch: the record counts as dispatched and everything
// else still happens, up to the end of the recording.
TEST_F(EngineTest, EveryDispatchStepIsGuarded)
{
    struct Case {
        Fault fault;
        const char* name;
        bool audioArrives;
        bool pictureShown;
    } cases[] = {
        {Fault::ShowPicture, "display", true, false},   {Fault::ShowTime, "time label", true, true},
        {Fault::Playbar, "playbar", true, true},        {Fault::SmallPicture, "small picture", true, true},
        {Fault::SmallVideo, "small window", true, true}, {Fault::Audio, "audio sink", false, true},
        {Fault::Decode, "decoder", true, false},        {Fault::AudioRead, "audio read", false, true},
    };
    RecordingFixture f;
    f.AddPicture(0, 1, 16, 8, Jpeg(16, 8));
    f.AddVideo(10, 1, FakeCodec::Width, FakeCodec::Height, Tag(7));
    f.AddAudio(10, 2, Tag(8));
    f.AddVideo(10, 0, FakeCodec::Width, FakeCodec::Height, Tag(9));
    f.AddAudio(10, 3, Tag(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.Reset();
        m_sink = FakeSink();
        m_view.Throw = c.fault;
        m_sink.Throw = c.fault == Fault::Audio;
        m_recording.Throw = c.fault;
        Open(f);
        E().Play();
        ASSERT_TRUE(Settle());
        Run(50);
        EXPECT_EQ(m_view.Dispatches.size(), 5u);
        EXPECT_EQ(E().PlayState(), psStopped) << "the end was reached";
        EXPECT_EQ(E().CurIndex(), 0);
        EXPECT_EQ(m_sink.Sent.size(), c.audioArrives ? 2u : 0u);
        const auto pictures = m_view.Pictures();
        EXPECT_EQ(std::count(pictures.begin(), pictures.end(), "picture 9"), c.pictureShown ? 1 : 0);
        m_view.Throw = Fault::None;
        m_recording.Throw = Fault::None;
    }
}

TEST_F(EngineTest, PicturesGoToTheSmallWindowOnlyWhileShownAndTheOptionIsOn)
{
    RecordingFixture f;
    f.AddPicture(0, 1, 16, 8, Jpeg(16, 8));
    f.AddVideo(10, 1, FakeCodec::Width, FakeCodec::Height, Tag(1));
    f.AddPicture(10, 0, 16, 8, Jpeg(16, 8)); // hides the picture
    f.AddAudio(10, 1, Tag(2));
    Open(f);
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.Events.back(), "small 16x8");
    EXPECT_TRUE(m_view.SmallVisible);
    Run(15);
    EXPECT_TRUE(m_view.SmallVisible) << "the video record carries the shown flag";
    Run(10);
    EXPECT_FALSE(m_view.SmallVisible);

    E().Stop();
    E().SetSmallVideoOn(false);
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(m_view.SmallVisible);
    EXPECT_NE(m_view.Events.back(), "small 16x8");
}

// ---------------------------------------------------------------------------------------
// Lip sync: pictures wait for their sound

namespace {

// Audio at 0, 80, 160, ...; video at 40, 120, 200, ...; a slide at 60; `count` records in all.
RecordingFixture Interleaved(int count)
{
    RecordingFixture f;
    uint32_t last = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t t = static_cast<uint32_t>(i) * 40;
        if (i % 2 == 0)
            f.AddAudio(t - last, 1, Tag(static_cast<uint8_t>(i)));
        else
            f.AddVideo(t - last, 1, FakeCodec::Width, FakeCodec::Height, Tag(static_cast<uint8_t>(i)));
        last = t;
        if (i == 1) {
            f.AddPicture(20, 1, 16, 8, Jpeg(16, 8)); // at 60
            last += 20;
        }
    }
    return f;
}

std::vector<uint32_t> Since(const std::vector<uint32_t>& ticks, uint32_t origin)
{
    std::vector<uint32_t> out;
    for (uint32_t t : ticks)
        out.push_back(t - origin);
    return out;
}

} // namespace

TEST_F(EngineTest, PicturesComeLaterByTheLatencyPlusTheOffsetWhileSoundGoesOutOnTime)
{
    struct Case {
        const char* name;
        uint32_t latency;
        int32_t offset;
        bool hasVideo;
        uint32_t delay; // expected
    } cases[] = {
        {"no mixer", 0, 40, true, 0},
        {"mixer", 300, 0, true, 300},
        {"user offset adds", 300, 40, true, 340},
        {"negative offset", 300, -120, true, 180},
        {"offset below zero holds at zero", 100, -250, true, 0},
        {"audio only", 300, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        m_sink.Sent.clear();
        Open(Interleaved(8), c.hasVideo); // last record (video) at 280
        E().SetAudioLatency(c.latency);
        E().SetAvOffset(c.offset);
        EXPECT_EQ(E().TargetPictureDelay(), static_cast<int32_t>(c.delay));
        const uint32_t origin = m_clock.TickCount();
        E().Play();
        ASSERT_TRUE(Settle());
        Run(280 + c.delay + 50);
        // The records' own dispatches keep their times: the sound goes out when it always did.
        const auto dispatches = DispatchTicks(origin);
        ASSERT_EQ(dispatches.size(), 9u);
        EXPECT_EQ(dispatches[0], 0u);
        EXPECT_EQ(dispatches[2], 60u) << "the slide record";
        EXPECT_EQ(dispatches[8], 280u);
        EXPECT_EQ(m_sink.Sent.size(), 4u);
        // Each picture exactly `delay` after its PlayTime; the slide too.
        EXPECT_EQ(Since(m_view.PictureTicks, origin),
                  (std::vector<uint32_t>{40 + c.delay, 120 + c.delay, 200 + c.delay, 280 + c.delay}));
        ASSERT_EQ(m_view.SmallPictureTicks.size(), 1u);
        EXPECT_EQ(m_view.SmallPictureTicks[0] - origin, 60 + c.delay);
        // The end comes after the last picture was seen.
        EXPECT_EQ(E().PlayState(), psStopped);
        EXPECT_EQ(m_view.Events.back(), "clear");
    }
}

TEST_F(EngineTest, ALatencyChangeWhilePicturesWaitNeitherJumpsNorBursts)
{
    struct Case {
        const char* name;
        uint32_t from, to;
    } cases[] = {{"shorter", 300, 200}, {"longer", 200, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        Open(Interleaved(100)); // a picture every 80 ms up to 3960
        E().SetAudioLatency(c.from);
        const uint32_t origin = m_clock.TickCount();
        E().Play();
        ASSERT_TRUE(Settle());
        Run(1000);
        E().SetAudioLatency(c.to);
        Run(3960 + 300 + 50 - 1000);
        const auto shown = Since(m_view.PictureTicks, origin);
        ASSERT_EQ(shown.size(), 50u);
        for (size_t i = 1; i < shown.size(); ++i) {
            // 80 ms apart, give or take the slew (a tenth), its rounding and the 1 ms steps.
            EXPECT_GE(shown[i] - shown[i - 1], 70u) << "burst at picture " << i;
            EXPECT_LE(shown[i] - shown[i - 1], 90u) << "jump at picture " << i;
        }
        EXPECT_EQ(shown.front(), 40 + c.from);
        EXPECT_EQ(shown.back(), 3960 + c.to) << "the new latency is reached";
    }
}

TEST_F(EngineTest, PauseShowsTheWaitingPicturesAndSeekingDropsThem)
{
    Open(Interleaved(20));
    E().SetAudioLatency(300);
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(250); // pictures of 40..200 wait; none shown yet
    EXPECT_TRUE(m_view.PictureTicks.empty());
    E().Pause();
    ASSERT_TRUE(Settle());
    // Their sound is on its way anyway: they all come now, in order, the last one stays.
    EXPECT_EQ(Since(m_view.PictureTicks, origin), (std::vector<uint32_t>{250, 250, 250}));
    EXPECT_EQ(m_view.Shown->Bits()[0], 5);
    Run(1000);
    EXPECT_EQ(m_view.PictureTicks.size(), 3u) << "nothing while paused";

    // Resumed: the waiting video record (280) goes out at once, its picture 300 ms later.
    const uint32_t resumed = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(400);
    ASSERT_GE(m_view.PictureTicks.size(), 4u);
    EXPECT_EQ(m_view.PictureTicks[3] - resumed, 300u);

    // A seek shows the key frame there at once and forgets what waited.
    E().PlaybarStopChanged(13); // audio at 480: the video record at 440 before it shows
    ASSERT_TRUE(Settle());
    const size_t afterSeek = m_view.PictureTicks.size();
    EXPECT_EQ(m_view.PictureTicks.back(), m_clock.TickCount());
    EXPECT_EQ(m_view.Shown->Bits()[0], 11);
    Run(299);
    EXPECT_EQ(m_view.PictureTicks.size(), afterSeek) << "the next picture waits for its sound";
}

// ---------------------------------------------------------------------------------------
// Speed

TEST(FormatSpeed, OneOrTwoDecimals)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {50, "\u00d70.5"}, {75, "\u00d70.75"}, {100, "\u00d71.0"}, {110, "\u00d71.1"}, {125, "\u00d71.25"}, {200, "\u00d72.0"},
    };
    for (const auto& [percent, text] : cases)
        EXPECT_EQ(FormatSpeed(percent), text) << percent;
}

TEST_F(EngineTest, RecordsAreDueAtTheirOffsetDividedByTheSpeedAndTheMixerIsToldBeforeEachSound)
{
    const uint32_t offsets[] = {0, 40, 45, 100, 160};
    const std::pair<uint32_t, uint32_t> cases[] = {{100, 100}, {200, 200}, {150, 150}, {50, 50}, {30, 50}, {500, 200}};
    for (const auto& [asked, speed] : cases) {
        SCOPED_TRACE(asked);
        m_engine.reset();
        m_view.Reset();
        m_sink.Sent.clear();
        m_sink.Commands.clear();
        Open(Timeline({100, 140, 145, 200, 260}));
        E().SetSpeed(asked);
        EXPECT_EQ(E().Speed(), speed) << "held to 0.5x..2x";
        const uint32_t origin = m_clock.TickCount();
        E().Play();
        ASSERT_TRUE(Settle());
        Run(400);
        std::vector<uint32_t> expected;
        for (uint32_t offset : offsets)
            expected.push_back((offset * 100 + speed - 1) / speed); // the first tick by which it is due
        EXPECT_EQ(DispatchTicks(origin), expected);
        EXPECT_EQ(E().PlayState(), psStopped);
        // Audio records 10, 12, 14 on channel 1, each after the speed unless at real time.
        using P = FakeSink::Packet;
        const std::vector<P> sound{{10, 1}, {12, 1}, {14, 1}};
        std::vector<P> sent;
        for (const P& p : sound) {
            if (speed != 100)
                sent.push_back({0xE1, 1});
            sent.push_back(p);
        }
        EXPECT_EQ(m_sink.Sent, sent);
        for (const auto& command : m_sink.Commands)
            EXPECT_EQ(command, (FakeSink::Command{CXCommandSpeed, speed}));
    }
}

TEST_F(EngineTest, ASpeedChangeMidPlayGoesOnFromThePlayTimeReachedWithoutAJumpOrABurst)
{
    Open(Interleaved(100)); // a record every 40 ms up to 3960
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(1000);
    E().SetSpeed(200); // play time 1000 at tick 1000
    ASSERT_TRUE(Settle());
    Run(500);
    E().SetSpeed(100); // play time 2000 at tick 1500
    ASSERT_TRUE(Settle());
    Run(2000);
    const auto ticks = DispatchTicks(origin);
    ASSERT_FALSE(ticks.empty());
    // Every record's tick follows from the play time: real time, then twice as fast, then
    // real time again; the record due at a change keeps its tick.
    std::vector<uint32_t> records;
    for (const auto& d : m_view.Dispatches)
        records.push_back(d.playTime);
    ASSERT_EQ(records.size(), ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
        const uint32_t t = records[i];
        const uint32_t due = t <= 1000 ? t : t <= 2000 ? 1000 + (t - 1000 + 1) / 2 : 1500 + (t - 2000);
        EXPECT_EQ(ticks[i], due) << "record at " << t;
    }
    EXPECT_EQ(records.back(), 3960u);
    // The mixer heard the speed before each sound at 2x, and 1x once with the first after.
    ASSERT_GE(m_sink.Commands.size(), 2u);
    EXPECT_EQ(m_sink.Commands.back(), (FakeSink::Command{CXCommandSpeed, 100}));
    EXPECT_EQ(m_sink.Commands[m_sink.Commands.size() - 2], (FakeSink::Command{CXCommandSpeed, 200}));
    EXPECT_EQ(m_sink.Sent.back().tag, 98) << "no command after the sound at real time";
}

TEST_F(EngineTest, PicturesWaitTheLatencyTimesTheSpeedAndMoveThereWithoutAJumpOrABurst)
{
    Open(Interleaved(100)); // a picture every 80 ms of play time up to 3960
    E().SetAudioLatency(200);
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(1000);
    E().SetSpeed(150);
    EXPECT_EQ(E().TargetPictureDelay(), 300) << "200 ms of sound path hold 300 ms of play time";
    Run(1200);
    EXPECT_EQ(E().PictureDelay(), 300) << "reached at a tenth of the time that passed";
    Run(1000);
    const auto shown = Since(m_view.PictureTicks, origin);
    ASSERT_EQ(shown.size(), 50u);
    for (size_t i = 1; i < shown.size(); ++i) {
        // 80 ms apart at real time, 53 at 1.5x; the slew adds a tenth at most.
        EXPECT_GE(shown[i] - shown[i - 1], 52u) << "burst at picture " << i;
        EXPECT_LE(shown[i] - shown[i - 1], 90u) << "jump at picture " << i;
    }
    EXPECT_EQ(shown.front(), 40u + 200u);
}

TEST_F(EngineTest, PauseSeekAndTheEndBehaveAtTwiceTheSpeedAsAtRealTime)
{
    Open(Timeline({0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400}));
    E().SetSpeed(200);
    const uint32_t origin = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(50); // records at 0, 40, 80 are out (ticks 0, 20, 40); 120 waits
    E().Pause();
    ASSERT_TRUE(Settle());
    m_clock.Advance(10000);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.Dispatches.size(), 3u) << "nothing goes out while paused";

    const uint32_t resumed = m_clock.TickCount();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(30);
    // The waiting record at once, the next 20 ticks later.
    auto ticks = DispatchTicks(origin);
    ASSERT_EQ(ticks.size(), 5u);
    EXPECT_EQ(ticks[3], resumed - origin);
    EXPECT_EQ(ticks[4], resumed - origin + 20);

    // A seek back plays on from there at once, at twice the speed.
    E().PlaybarStopChanged(2);
    ASSERT_TRUE(Settle());
    const uint32_t seeked = m_clock.TickCount();
    Run(25);
    ticks = DispatchTicks(origin);
    ASSERT_EQ(ticks.size(), 7u);
    EXPECT_EQ(ticks[5], seeked - origin);
    EXPECT_EQ(ticks[6], seeked - origin + 20);
    EXPECT_EQ(m_view.Dispatches[5].playTime, 80u);

    // To the end: the rest of 320 ms in 160 ticks, then stopped at the start.
    Run(140);
    EXPECT_EQ(E().PlayState(), psStopped);
    EXPECT_EQ(E().CurIndex(), 0);
    EXPECT_EQ(m_view.Events.back(), "clear");
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:00");
    ticks = DispatchTicks(origin);
    EXPECT_EQ(ticks.back(), seeked - origin + 160);
    EXPECT_EQ(E().Speed(), 200u) << "the speed stays for what is played next";
    Open(Timeline({0, 40}));
    EXPECT_EQ(E().Speed(), 200u) << "and for the next recording";
}

// ---------------------------------------------------------------------------------------
// Navigation: skips and frame steps

namespace {

// Records every 1000 ms from 0 to 20 s: audio, then video (a key frame every fourth video
// record), with slides at 4.5 s and 12.5 s.
RecordingFixture Meeting()
{
    RecordingFixture f;
    uint32_t last = 0;
    for (uint32_t s = 0; s <= 20; ++s) {
        const uint32_t t = s * 1000;
        if (s % 2 == 0)
            f.AddAudio(t - last, 1, Tag(static_cast<uint8_t>(s)));
        else
            f.AddVideo(t - last, s % 8 == 1 ? 1 : 0, FakeCodec::Width, FakeCodec::Height, Tag(static_cast<uint8_t>(s)));
        last = t;
        if (s == 4 || s == 12) {
            f.AddPicture(500, 1, 16, 16, Jpeg(16, 16));
            last = t + 500;
        }
    }
    return f;
}

} // namespace

TEST_F(EngineTest, SkipsMoveByTimeOrSlideAndAreHeldAtBothEnds)
{
    // Index of each record: 0..4 at 0..4 s, the slide at 4.5 s is 5, 5 s is 6, ... 12 s is
    // 13, the slide at 12.5 s is 14, 13 s is 15, ... 20 s is 22.
    const RecordingFixture f = Meeting();
    enum Op { Skip, Slide, Ends };
    struct Case {
        const char* name;
        int32_t from; // index dropped on first
        Op op;
        int32_t amount; // ms; for slides and ends: 1 forward / last, 0 back / first
        int32_t index;  // expected; -1: unchanged and no OSD
        const char* time;
        int picture;    // the tag of the picture shown there; -1: none
    } cases[] = {
        {"forward 5 s", 3, Skip, 5000, 9, "00:00:08 / 00:00:20", 7},
        {"back 5 s", 8, Skip, -5000, 2, "00:00:02 / 00:00:20", 1},
        {"back 5 s held at the start", 2, Skip, -5000, 0, "00:00:00 / 00:00:20", -1},
        {"forward 30 s held at the last record", 10, Skip, 30000, 22, "00:00:20 / 00:00:20", 19},
        {"back 30 s held at the start", 21, Skip, -30000, 0, "00:00:00 / 00:00:20", -1},
        {"next slide", 1, Slide, 1, 5, "00:00:04 / 00:00:20", 3},
        {"next slide from a slide", 5, Slide, 1, 14, "00:00:12 / 00:00:20", 11},
        {"no slide after the last one", 14, Slide, 1, -1, "", -1},
        {"previous: the current slide's start", 10, Slide, 0, 5, "00:00:04 / 00:00:20", 3},
        {"previous from a slide's start", 14, Slide, 0, 5, "00:00:04 / 00:00:20", 3},
        {"no slide before the first", 4, Slide, 0, -1, "", -1},
        {"last record", 3, Ends, 1, 22, "00:00:20 / 00:00:20", 19},
        {"first record", 17, Ends, 0, 0, "00:00:00 / 00:00:20", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        Open(f);
        E().Play();
        ASSERT_TRUE(Settle());
        E().Pause();
        E().PlaybarStopChanged(c.from);
        m_window.RunAll();
        m_view.Osd.clear();
        m_view.Positions.clear();
        m_view.Events.clear();
        switch (c.op) {
        case Skip: E().SkipBy(c.amount); break;
        case Slide: E().SkipToSlide(c.amount == 1); break;
        case Ends: E().SkipToEnd(c.amount == 1); break;
        }
        if (c.index < 0) {
            EXPECT_EQ(E().CurIndex(), c.from);
            EXPECT_TRUE(m_view.Osd.empty());
            continue;
        }
        EXPECT_EQ(E().CurIndex(), c.index);
        EXPECT_EQ(E().PlayState(), psPaused) << "no skip stops or rewinds";
        EXPECT_TRUE(E().ResyncPending());
        EXPECT_EQ(m_view.Time, c.time);
        EXPECT_EQ(m_view.Positions, (std::vector<int32_t>{c.index}));
        ASSERT_EQ(m_view.Osd.size(), 1u);
        EXPECT_EQ(m_view.Osd[0], std::string("[ ") + c.time + " ]");
        // The picture there came from its key frame, as after a drop.
        EXPECT_EQ(m_view.Pictures(), c.picture < 0 ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"picture " + std::to_string(c.picture)});
    }
}

TEST_F(EngineTest, SkipWhilePlayingDropsTheWaitingPicturesAndPlaysOnFromThere)
{
    Open(Meeting());
    E().SetAudioLatency(1500);
    E().Play();
    ASSERT_TRUE(Settle());
    Run(1200); // the picture of 1 s waits for its sound
    E().SkipBy(5000); // from the record at 2 s to the one at 7 s
    ASSERT_TRUE(Settle());
    EXPECT_EQ(E().PlayState(), psPlaying);
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"clear", "picture 7"}));
    Run(1000);
    ASSERT_FALSE(m_view.Dispatches.empty());
    EXPECT_EQ(m_view.Dispatches.back().time, "00:00:08 / 00:00:20") << "playing went on from 7 s, rebased";
    Run(3000);
    EXPECT_EQ(std::count(m_view.Events.begin(), m_view.Events.end(), "picture 1"), 0) << "the dropped picture never came";
}

namespace {

// 60 video frames 40 ms apart, tagged by their index, key frames at 0 and 30, then audio.
RecordingFixture LongKeyFrameInterval()
{
    RecordingFixture f;
    for (uint8_t i = 0; i < 60; ++i)
        f.AddVideo(i == 0 ? 0 : 40, i % 30 == 0 ? 1 : 0, FakeCodec::Width, FakeCodec::Height, Tag(i));
    f.AddAudio(40, 1, Tag(100));
    return f;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

} // namespace

TEST_F(EngineTest, ASeekShowsTheKeyFrameAtOnceThenTheExactFrameAndANewSeekAbandonsTheOld)
{
    Open(LongKeyFrameInterval());
    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();
    FakeCodec::seen.clear();
    m_view.Events.clear();

    E().PlaybarStopChanged(25);
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"picture 0"})) << "the key frame at once";
    EXPECT_EQ(FakeCodec::seen, (std::vector<int>{0}));
    EXPECT_TRUE(E().SeekRunning());
    m_window.RunAll();
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"picture 0", "picture 25"}));
    EXPECT_EQ(FakeCodec::seen, Range(0, 25)) << "each frame once, in order";
    EXPECT_FALSE(E().SeekRunning());

    // Two seeks before the first run got anywhere: the first is abandoned.
    FakeCodec::seen.clear();
    m_view.Events.clear();
    E().PlaybarStopChanged(28);
    E().PlaybarStopChanged(55);
    m_window.RunAll();
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"picture 0", "picture 30", "picture 55"}));
    std::vector<int> expected{0};
    for (int i : Range(30, 55))
        expected.push_back(i);
    EXPECT_EQ(FakeCodec::seen, expected) << "nothing of the abandoned run after its key frame";
    EXPECT_EQ(E().ShownVideoIndex(), 55);

    // Playing on while a run decodes: the record's dispatch finishes it first, so the frames
    // after it decode on the right reference.
    FakeCodec::seen.clear();
    E().PlaybarStopChanged(20);
    E().Play();
    ASSERT_TRUE(Settle());
    Run(40);
    EXPECT_EQ(FakeCodec::seen, Range(0, 21));
    EXPECT_EQ(m_view.Shown->Bits()[0], 21);
}

// The engine over the real codec library, which decodes a seek's frames on frame threads.
class RealVideoEngineTest : public EngineTest {
protected:
    static constexpr int W = 160, H = 120, Gop = 60, Count = 130;

    RealVideoEngineTest() : EngineTest(ZentroLibrary()) {}

    void SetUp() override
    {
        EngineTest::SetUp();
        const test::EncodedStream stream = test::EncodeSplitStream(W, H, test::Red, test::Blue, Count, Gop);
        for (size_t i = 0; i < stream.Frames.size(); ++i)
            m_video.AddVideo(i == 0 ? 0 : 40, stream.Frames[i].KeyFrame ? 1 : 0, W, H, stream.Frames[i].Payload);
        m_video.AddAudio(40, 1, Tag(200));
        // The pictures of a plain decode on one thread, frame by frame from the start.
        const auto path = m_folder / "reference.crd";
        m_video.WriteTo(path);
        static const TVideoCodecLibrary oneThread{
            [](int32_t channel, int32_t width, int32_t height, int32_t, int32_t flag) {
                return DecChannelCreation(channel, width, height, 0, flag);
            },
            &ZTDecoder, &DecChannelEnd, &ZTDecoderSkip};
        TReadMan plain(oneThread);
        ASSERT_TRUE(plain.Open(path.string()));
        m_reference.push_back(plain.DecodeFromKeyFrame(0));
        for (int32_t i = 1; i < Count; ++i)
            m_reference.push_back(plain.DecodeVideoFrame(i));
        ASSERT_TRUE(std::all_of(m_reference.begin(), m_reference.end(), [](const auto& p) { return p != nullptr; }));
    }

    // The picture on screen is the plain decode's picture of video record `index`, byte for byte.
    testing::AssertionResult ShowsExactly(int32_t index)
    {
        const auto shown = m_view.Shown;
        const auto& want = m_reference[static_cast<size_t>(index)];
        if (!shown || !want)
            return testing::AssertionFailure() << "no picture";
        if (shown->SizeBytes() != want->SizeBytes() ||
            !std::equal(want->Bits(), want->Bits() + want->SizeBytes(), shown->Bits()))
            return testing::AssertionFailure() << "the picture shown is not that of record " << index;
        return testing::AssertionSuccess();
    }

    RecordingFixture m_video;
    std::vector<std::unique_ptr<TBitmap24>> m_reference;
};

TEST_F(RealVideoEngineTest, ThreadedSeekShowsTheExactFrameBitForBitAndPlayingGoesOnFromIt)
{
    Open(m_video);
    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();

    for (const int32_t target : {45, 119, 9, 61}) { // 61: one frame after its key frame, at once
        SCOPED_TRACE("seek to " + std::to_string(target));
        E().PlaybarStopChanged(target);
        if (E().SeekRunning()) {
            ASSERT_TRUE(ShowsExactly(target / Gop * Gop)) << "the key frame first";
        }
        m_window.RunAll();
        ASSERT_FALSE(E().SeekRunning());
        EXPECT_EQ(E().ShownVideoIndex(), target);
        EXPECT_TRUE(ShowsExactly(target));
    }
    // Frame steps and playing on decode on the state the run left: nothing is decoded again,
    // and every picture is still the plain decode's.
    E().StepFrame(true);
    EXPECT_TRUE(ShowsExactly(62));
    E().Play();
    ASSERT_TRUE(Settle());
    for (int32_t next = 63; next < 70; ++next) {
        Run(40);
        ASSERT_EQ(E().ShownVideoIndex(), next);
        ASSERT_TRUE(ShowsExactly(next));
    }
}

TEST_F(RealVideoEngineTest, ANewSeekAbandonsARunningThreadedRun)
{
    Open(m_video);
    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();

    E().PlaybarStopChanged(55);
    ASSERT_TRUE(E().SeekRunning());
    ASSERT_TRUE(m_window.RunOne()) << "one part of the run decoded, more on their way";
    ASSERT_TRUE(E().SeekRunning());
    E().PlaybarStopChanged(100); // the key frame at 60, while frames of the old run may still be decoding
    EXPECT_TRUE(ShowsExactly(60));
    m_window.RunAll();
    EXPECT_EQ(E().ShownVideoIndex(), 100);
    EXPECT_TRUE(ShowsExactly(100)) << "nothing of the abandoned run reached the picture";

    // Abandoned for an earlier place in the same key-frame interval, and for a stop.
    E().PlaybarStopChanged(115);
    ASSERT_TRUE(m_window.RunOne());
    E().PlaybarStopChanged(70);
    m_window.RunAll();
    EXPECT_TRUE(ShowsExactly(70));
    E().PlaybarStopChanged(110);
    E().Stop();
    m_window.RunAll();
    EXPECT_FALSE(E().SeekRunning());
    E().Play();
    ASSERT_TRUE(Settle());
    Run(40);
    EXPECT_TRUE(ShowsExactly(E().ShownVideoIndex()));
}

TEST_F(EngineTest, DraggingShowsTheKeyFrameUnderTheThumbNowAndThen)
{
    Open(LongKeyFrameInterval());
    m_view.Events.clear();
    E().PlaybarBeginChange();
    E().PlaybarChanged(40);
    EXPECT_TRUE(m_view.Pictures().empty()) << "nothing while stopped";
    E().PlaybarStopChanged(0);

    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();
    m_view.Events.clear();
    FakeCodec::seen.clear();
    E().PlaybarBeginChange();
    E().PlaybarChanged(40);  // key frame 30
    E().PlaybarChanged(10);  // key frame 0, too soon after
    m_clock.Advance(TPlaybackEngine::DragPictureIntervalMs);
    E().PlaybarChanged(12);  // key frame 0
    E().PlaybarChanged(14);  // the same key frame: nothing to decode
    EXPECT_EQ(m_view.Pictures(), (std::vector<std::string>{"picture 30", "picture 0"}));
    EXPECT_EQ(FakeCodec::seen, (std::vector<int>{30, 0})) << "only key frames while dragging";
    EXPECT_EQ(E().CurIndex(), 1) << "the position moves only at the drop";
    E().PlaybarStopChanged(14);
    m_window.RunAll();
    EXPECT_EQ(m_view.Shown->Bits()[0], 14);
}

TEST_F(EngineTest, FrameStepsDecodeOnForwardFromTheKeyFrameBackAndStopAtTheEnds)
{
    // V1(key) A V2 A V3 V4(key) A V5 V6, 100 ms apart.
    RecordingFixture f;
    const struct {
        bool video;
        uint8_t key;
    } layout[] = {{true, 1}, {false, 0}, {true, 0}, {false, 0}, {true, 0}, {true, 1}, {false, 0}, {true, 0}, {true, 0}, {false, 0}};
    uint8_t tag = 1;
    for (size_t i = 0; i < std::size(layout); ++i) {
        if (layout[i].video)
            f.AddVideo(i == 0 ? 0 : 100, layout[i].key, FakeCodec::Width, FakeCodec::Height, Tag(tag++));
        else
            f.AddAudio(100, 1, Tag(100));
    }
    struct Case {
        const char* name;
        int32_t from;  // the video record dropped on while paused
        bool forward;
        int shown;     // the picture's tag afterwards
        std::vector<int> decoded;
        int32_t index; // the position afterwards
    } cases[] = {
        {"forward decodes on", 2, true, 3, {3}, 4},
        {"forward onto a key frame", 4, true, 4, {4}, 5},
        {"back onto the key frame", 7, false, 4, {4}, 5},
        {"back across a key frame decodes from the one before", 5, false, 3, {1, 2, 3}, 4},
        {"back at the first frame", 0, false, 1, {}, 0},
        {"forward at the last frame", 8, true, 6, {}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        Open(f);
        E().Play();
        ASSERT_TRUE(Settle());
        E().Pause();
        E().PlaybarStopChanged(c.from);
        m_window.RunAll();
        FakeCodec::seen.clear();
        E().StepFrame(c.forward);
        EXPECT_EQ(FakeCodec::seen, c.decoded);
        EXPECT_EQ(m_view.Shown->Bits()[0], c.shown);
        EXPECT_EQ(E().CurIndex(), c.index);
        EXPECT_EQ(E().ShownVideoIndex(), c.index);
    }

    // Only while paused.
    for (const TPlayState state : {psPlaying, psStopped}) {
        m_engine.reset();
        m_view.Reset();
        Open(f);
        E().Play();
        ASSERT_TRUE(Settle());
        if (state == psStopped)
            E().Stop();
        const int32_t index = E().CurIndex();
        FakeCodec::seen.clear();
        E().StepFrame(true);
        E().StepFrame(false);
        EXPECT_TRUE(FakeCodec::seen.empty());
        EXPECT_EQ(E().CurIndex(), index);
    }
}

TEST_F(EngineTest, RepeatedBackStepsComeFromOneDecodeAndPlayingOnStartsAtTheKeyFrame)
{
    // One key frame, then 40 frames: 30 back steps from the end.
    RecordingFixture f;
    for (uint8_t i = 0; i < 41; ++i)
        f.AddVideo(i == 0 ? 0 : 40, i == 0 ? 1 : 0, FakeCodec::Width, FakeCodec::Height, Tag(i));
    f.AddAudio(40, 1, Tag(100));
    Open(f);
    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();
    E().PlaybarStopChanged(40);
    m_window.RunAll();
    FakeCodec::seen.clear();
    int decodes = 0;
    for (int step = 1; step <= 30; ++step) {
        const size_t before = FakeCodec::seen.size();
        E().StepFrame(false);
        ASSERT_EQ(m_view.Shown->Bits()[0], 40 - step) << "step " << step;
        ASSERT_EQ(E().CurIndex(), 40 - step);
        if (FakeCodec::seen.size() != before)
            ++decodes;
    }
    // A run from the key frame keeps the pictures of the frames before its target: 30 steps
    // take two runs.
    static_assert(TPlaybackEngine::FrameStepCacheSize == 24);
    EXPECT_EQ(decodes, 2);

    // The decoder stands at the end of the last run, not at the picture shown: playing on
    // must decode from the key frame rather than on a wrong reference.
    FakeCodec::seen.clear();
    E().Play();
    ASSERT_TRUE(Settle());
    ASSERT_FALSE(FakeCodec::seen.empty());
    EXPECT_EQ(FakeCodec::seen.front(), 0) << "played on from the key frame";
    EXPECT_EQ(FakeCodec::seen.back(), 10);
}

// ---------------------------------------------------------------------------------------
// The display

TEST_F(EngineTest, SettingsApplyToACopyAndRedisplayStartsFromTheUnadjustedPicture)
{
    Open(Timeline({0, 0, 10}));
    for (int i = 0; i < 10; ++i)
        E().IncPictureSetting(TPictureSetting::Contrast); // 50
    EXPECT_EQ(m_view.Osd.back(), "[ " + LangText(MLMSG_POPUP_22) + " : 50 ]");
    auto picture = std::make_unique<TBitmap24>(2, 1);
    const uint8_t bytes[] = {200, 27, 127, 128, 0, 255};
    std::copy(std::begin(bytes), std::end(bytes), picture->Bits());
    E().DisplayPicture(std::move(picture));
    const std::vector<uint8_t> adjusted = {214, 8, 127, 128, 0, 255};
    auto shownBytes = [&] { return std::vector<uint8_t>(m_view.Shown->Bits(), m_view.Shown->Bits() + 6); };
    EXPECT_EQ(shownBytes(), adjusted);
    EXPECT_EQ(E().LastPicture()->Bits()[0], 200);

    // A resize while paused redraws from the unadjusted copy: no accumulation.
    E().Pause();
    E().DisplayResized();
    E().DisplayResized();
    EXPECT_EQ(shownBytes(), adjusted);
    EXPECT_EQ(E().LastPicture()->Bits()[0], 200);

    // While stopped, a setting change redraws at once; the reset shows the picture as decoded.
    E().Stop();
    E().ResetPictureSettings();
    EXPECT_EQ(shownBytes()[0], 0) << "stop blackened the last picture";
    E().DecPictureSetting(TPictureSetting::Saturation);
    EXPECT_EQ(E().PictureSettings().FSaturation, 0);
    EXPECT_EQ(m_view.Osd.back(), "[ " + LangText(MLMSG_POPUP_23) + " : 0 ]");
}

TEST(FitPicture, KeepsTheAspectRatioAndCentres)
{
    struct Case {
        int32_t pw, ph, w, h;
        TFitRect expected;
    } cases[] = {
        {640, 480, 320, 240, {0, 0, 640, 480}},   // enlarged
        {800, 480, 320, 240, {80, 0, 640, 480}},  // wider panel: bars left and right
        {640, 600, 320, 240, {0, 60, 640, 480}},  // taller panel: bars above and below
        {100, 100, 300, 200, {0, 17, 100, 66}},   // reduced, truncated
        {100, 100, 0, 200, {0, 0, 0, 0}},         // no picture
    };
    for (const auto& c : cases) {
        const TFitRect r = FitPicture(c.pw, c.ph, c.w, c.h);
        EXPECT_EQ(std::tie(r.Left, r.Top, r.Width, r.Height),
                  std::tie(c.expected.Left, c.expected.Top, c.expected.Width, c.expected.Height))
            << c.pw << "x" << c.ph << " " << c.w << "x" << c.h;
    }
}

// ---------------------------------------------------------------------------------------
// Time label and playbar

TEST(FormatTime, HoursMinutesSecondsWithoutAnHourLimit)
{
    struct Case {
        int32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},         {999, "00:00:00"},        {59999, "00:00:59"},
        {3725000, "01:02:05"},   {360000000, "100:00:00"}, {INT32_MAX, "596:31:23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTime(c.ms), c.text) << c.ms;
    EXPECT_EQ(FormatTimePair(3725000, 360000000), "01:02:05 / 100:00:00");
}

TEST(ThumbPixel, RoundsTiesToEvenAndNeverDividesByZero)
{
    struct Case {
        int32_t index, maximum, slider, thumb, pixel;
    } cases[] = {
        {1, 4, 10, 8, 2},   // step (10 - 4) / 4 = 1.5: 1.5 -> 2
        {3, 4, 10, 8, 4},   // 4.5 -> 4 (ties to even)
        {5, 10, 5, 0, 2},   // 2.5 -> 2
        {7, 10, 5, 0, 4},   // 3.5 -> 4
        {0, 0, 500, 10, 0}, // one record: maximum 0
        {3, 0, 500, 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbPixel(c.index, c.maximum, {c.slider, c.thumb}), c.pixel) << c.index << "/" << c.maximum;
}

TEST_F(EngineTest, PlaybarMovesOnlyWhenItsPixelChanges)
{
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i < 41; ++i)
        times.push_back(i);
    m_view.Metrics = {10, 0}; // 40 records over 10 pixels
    Open(Timeline(times));
    EXPECT_EQ(m_view.Maximum, 40);
    m_view.Positions.clear();
    E().Play();
    ASSERT_TRUE(Settle());
    Run(39);
    // Index i sits at pixel i / 4 rounded, ties to even (2 -> 0.5 -> 0, 6 -> 1.5 -> 2): the
    // thumb moves when that pixel changes, not for every record.
    EXPECT_EQ(m_view.Positions, (std::vector<int32_t>{3, 6, 11, 14, 19, 22, 27, 30, 35, 38}));
}

TEST_F(EngineTest, OneRecordOpensPlaysAndStopsWithThePlaybarAtZero)
{
    Open(Timeline({7000}));
    EXPECT_EQ(m_view.Maximum, 0);
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:07");
    E().PlaybarBeginChange();
    E().PlaybarChanged(0);
    EXPECT_EQ(m_view.Osd.back(), FormatLangText(LangText(MLMSG_MAIN_15), {"00:00:07", "0.0"}));
    E().PlaybarStopChanged(0);
    EXPECT_EQ(E().PlayState(), psStopped);
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_view.Dispatches.size(), 1u);
    EXPECT_EQ(E().PlayState(), psStopped);
    for (int32_t p : m_view.Positions)
        EXPECT_EQ(p, 0);
}

TEST_F(EngineTest, RecordingWithoutRecordsShowsZeroAndNeverPlays)
{
    Open(RecordingFixture());
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:00");
    EXPECT_EQ(m_view.Maximum, 0);
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(E().PlayState(), psStopped);
    EXPECT_FALSE(m_view.Toggle);
    E().PlaybarBeginChange();
    E().PlaybarChanged(0);
    E().PlaybarStopChanged(0);
    E().Stop();
    m_clock.Advance(1000);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_view.Dispatches.empty());
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:00");
}

// ---------------------------------------------------------------------------------------
// Seeking

TEST(FormatPercent, OneDecimalHalvesUp)
{
    struct Case {
        int32_t index, count;
        const char* text;
    } cases[] = {
        {0, 8, "0.0"}, {1, 8, "12.5"}, {7, 8, "87.5"}, {1, 400, "0.3"}, {1, 3, "33.3"},
        {2, 3, "66.7"}, {999, 1000, "99.9"}, {9999, 10000, "100.0"}, {0, 0, "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPercent(c.index, c.count), c.text) << c.index << "/" << c.count;
}

TEST(FormatLangText, FillsKnownDirectivesAndLeavesTheRestAlone)
{
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"[ %s (%s%%)", "[ a (b%)"},
        {"%1:s then %0:s", "b then a"},
        {"%-8.3s|%5d", "a|b"},
        {"%s %s %s %n %x %", "a b  %n %x %"}, // a missing argument gives nothing
        {"100%", "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLangText(c.pattern, {"a", "b"}), c.text) << c.pattern;
}

TEST_F(EngineTest, DraggingShowsTheTimeAndPercentUnderTheThumbWithoutMovingPlayback)
{
    RecordingFixture f = Timeline({0, 1000, 2000, 3000, 4000, 5000, 6000, 3725000});
    Open(f);
    E().PlaybarChanged(3);
    EXPECT_TRUE(m_view.Osd.empty()) << "no drag began";
    E().PlaybarBeginChange();
    struct Case {
        int32_t index;
        const char* time;
        const char* percent;
    } cases[] = {{0, "00:00:00", "0.0"}, {1, "00:00:01", "12.5"}, {7, "01:02:05", "87.5"}};
    for (const auto& c : cases) {
        E().PlaybarChanged(c.index);
        EXPECT_EQ(m_view.Osd.back(), FormatLangText(LangText(MLMSG_MAIN_15), {c.time, c.percent}));
    }
    EXPECT_EQ(m_view.Osd.back(), "[ 탐색 / 키프레임 / 01:02:05 (87.5%)");
    EXPECT_EQ(E().CurIndex(), 0);
    EXPECT_TRUE(E().Seeking());
}

// A drop in each play state, on a recording of audio and video with a key frame every
// third video record: A0 V1(key) A2 V3 A4 V5 A6 V7(key) A8 V9
TEST_F(EngineTest, DropInEachStateDecodesFromTheKeyFrameAndPlaysOnFromThere)
{
    RecordingFixture f;
    uint8_t keyFlags[] = {1, 0, 0, 1, 0};
    for (uint8_t i = 0; i < 10; ++i) {
        if (i % 2 == 0)
            f.AddAudio(i == 0 ? 0 : 100, 1, Tag(i));
        else
            f.AddVideo(100, keyFlags[i / 2], FakeCodec::Width, FakeCodec::Height, Tag(i));
    }
    struct Case {
        const char* name;
        TPlayState state;
        int32_t drop;
        std::vector<int> decoded; // payloads through the codec because of the drop
        const char* picture;      // shown at the drop; none when empty
    } cases[] = {
        {"stopped", psStopped, 6, {}, ""},
        {"paused", psPaused, 6, {1, 3, 5}, "picture 5"},
        {"playing", psPlaying, 6, {1, 3, 5}, "picture 5"},
        {"paused on a key frame", psPaused, 7, {7}, "picture 7"},
        {"playing, on a video record", psPlaying, 5, {1, 3, 5}, "picture 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.reset();
        m_view.Reset();
        Open(f);
        if (c.state != psStopped) {
            E().Play();
            ASSERT_TRUE(Settle());
            Run(100); // the key frame at 1 decodes and starts the decoder
            if (c.state == psPaused)
                E().Pause();
        }
        FakeCodec::seen.clear();
        m_view.Events.clear();
        const std::string timeBefore = m_view.Time;
        E().PlaybarBeginChange();
        E().PlaybarStopChanged(c.drop);
        EXPECT_EQ(FakeCodec::seen, c.decoded);
        EXPECT_EQ(m_view.Events.empty() ? "" : m_view.Events.back(), c.picture);
        EXPECT_EQ(E().CurIndex(), c.drop);
        EXPECT_FALSE(E().Seeking());
        EXPECT_TRUE(E().ResyncPending());
        EXPECT_EQ(E().PlayState(), c.state);
        if (c.state == psStopped) {
            EXPECT_EQ(m_view.Time, timeBefore) << "a drop while stopped leaves the time label";
        }

        // Play (or playing on): the dropped record goes out at once.
        const uint32_t at = m_clock.TickCount();
        const size_t before = m_view.Dispatches.size();
        if (c.state != psPlaying)
            E().Play();
        ASSERT_TRUE(Settle());
        ASSERT_GT(m_view.Dispatches.size(), before);
        EXPECT_EQ(m_view.Dispatches[before].tick, at);
        EXPECT_EQ(m_view.Dispatches[before].time, FormatTimePair(c.drop * 100, 900));
        // The picture at the drop is on screen and the decoder past it: the dropped record's
        // own dispatch must not feed it again (the next frames would decode on a wrong
        // reference until the next key frame).
        Run(400);
        for (size_t i = 1; i < FakeCodec::seen.size(); ++i)
            EXPECT_NE(FakeCodec::seen[i], FakeCodec::seen[i - 1]) << "payload " << FakeCodec::seen[i] << " decoded twice";
    }
}

TEST_F(EngineTest, SeekWhileStoppedThenPlayStartsThereWithAKeyFrameDecode)
{
    RecordingFixture f;
    f.AddVideo(0, 1, FakeCodec::Width, FakeCodec::Height, Tag(1));   // 0 key
    f.AddVideo(40, 0, FakeCodec::Width, FakeCodec::Height, Tag(2));  // 1
    f.AddAudio(10, 1, Tag(3));                                        // 2
    f.AddVideo(30, 0, FakeCodec::Width, FakeCodec::Height, Tag(4));  // 3
    f.AddVideo(40, 0, FakeCodec::Width, FakeCodec::Height, Tag(5));  // 4
    f.AddAudio(40, 1, Tag(6));                                        // 5
    Open(f);
    // Play the first frame so that the decoder has started, then stop.
    E().Play();
    ASSERT_TRUE(Settle());
    E().Stop();
    FakeCodec::seen.clear();

    E().PlaybarBeginChange();
    E().PlaybarStopChanged(2);
    EXPECT_TRUE(FakeCodec::seen.empty()) << "nothing is decoded while stopped";
    E().Play();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_sink.Sent.back().tag, 3) << "the audio record at the drop goes out first";
    Run(30);
    // Record 3 decodes from the key frame at 0: 1 and 2 are fed, then 4 decodes on.
    EXPECT_EQ(FakeCodec::seen, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(m_view.Shown->Bits()[0], 4);
    Run(40);
    EXPECT_EQ(FakeCodec::seen, (std::vector<int>{1, 2, 4, 5}));
}

TEST_F(EngineTest, DropAtTheLastIndexStopsAndRewinds)
{
    Open(Timeline({0, 40, 80, 120}));
    E().Play();
    ASSERT_TRUE(Settle());
    Run(50);
    E().PlaybarBeginChange();
    E().PlaybarStopChanged(3);
    EXPECT_EQ(E().PlayState(), psStopped);
    EXPECT_EQ(E().CurIndex(), 0);
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:00");
    EXPECT_EQ(m_view.Positions.back(), 0) << "the thumb goes back to the start";
    EXPECT_EQ(m_view.Events.back(), "clear");
    const size_t dispatched = m_view.Dispatches.size();
    Run(200);
    EXPECT_EQ(m_view.Dispatches.size(), dispatched);
}

TEST_F(EngineTest, DropAtIndexZeroOfARecordingStartingWithAudioShowsNoPicture)
{
    Open(Timeline({0, 40, 80, 120})); // A V A V
    E().Play();
    ASSERT_TRUE(Settle());
    Run(50);
    E().Pause();
    m_view.Events.clear();
    E().PlaybarBeginChange();
    E().PlaybarStopChanged(0);
    EXPECT_TRUE(m_view.Pictures().empty());
    EXPECT_EQ(E().CurIndex(), 0);
}

TEST_F(EngineTest, DropInAnAudioOnlyRecordingMovesTheIndexOnly)
{
    Open(Timeline({0, 40, 80, 120}), /*hasVideo=*/false);
    E().Play();
    ASSERT_TRUE(Settle());
    E().Pause();
    FakeCodec::seen.clear();
    E().PlaybarBeginChange();
    E().PlaybarStopChanged(1);
    EXPECT_TRUE(FakeCodec::seen.empty());
    EXPECT_EQ(E().CurIndex(), 1);
}

TEST_F(EngineTest, StopAfterADropWhileStoppedTakesTheThumbBackToZero)
{
    Open(Timeline({0, 40, 80, 120, 160}));
    m_view.Positions.clear();
    E().PlaybarBeginChange();
    E().PlaybarStopChanged(2); // the user put the thumb there
    E().Stop();
    EXPECT_EQ(m_view.Positions, (std::vector<int32_t>{0}));
}

TEST_F(EngineTest, ReopeningResetsIndexSettingsAndDisplay)
{
    Open(Timeline({0, 40, 80}));
    E().IncPictureSetting(TPictureSetting::Brightness);
    E().Play();
    ASSERT_TRUE(Settle());
    Run(50);
    E().Stop();
    Open(Timeline({0, 1000, 2000, 3000}));
    EXPECT_EQ(E().PlayState(), psStopped);
    EXPECT_EQ(E().CurIndex(), 0);
    EXPECT_TRUE(E().PictureSettings().IsNeutral());
    EXPECT_EQ(m_view.Maximum, 3);
    EXPECT_EQ(m_view.Time, "00:00:00 / 00:00:03");
    EXPECT_FALSE(m_view.SmallVisible);
}

// ---------------------------------------------------------------------------------------
// The worker against a real window thread and the real clock

// A window thread of its own: runs posted tasks and whatever the test asks it to do.
class WindowThread {
public:
    WindowThread() : m_thread([this] { Loop(); }) {}
    ~WindowThread()
    {
        Do([this] { m_quit = true; });
        m_thread.join();
    }
    void Post(std::function<void()> task) { m_queue.Post(std::move(task)); }
    // Runs `f` on the window thread and waits for it.
    void Do(std::function<void()> f)
    {
        std::promise<void> done;
        m_queue.Post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void Loop()
    {
        while (!m_quit) {
            m_queue.WaitForTask(50ms);
            m_queue.RunAll();
        }
    }
    TaskQueue m_queue;
    bool m_quit = false;
    std::thread m_thread;
};

struct RealRig {
    explicit RealRig(const RecordingFixture& f)
    {
        f.WriteTo(folder / "r.crd");
        reader.Open((folder / "r.crd").string());
    }
    TempFolder folder;
    TReadMan reader{FakeCodec::Library()};
    FakeView view{SystemEngineClock()};
    FakeSink sink;
};

RecordingFixture Dense(int records)
{
    RecordingFixture f;
    for (int i = 0; i < records; ++i) {
        if (i % 3 == 0)
            f.AddVideo(i % 7 == 0 ? 1 : 0, i % 30 == 0 ? 1 : 0, FakeCodec::Width, FakeCodec::Height, Tag(uint8_t(i)));
        else
            f.AddAudio(0, 1, Tag(uint8_t(i)));
    }
    return f;
}

// Runs `body` with a time limit; a deadlock fails the test instead of hanging it.
void WithinSeconds(int seconds, std::function<void()> body)
{
    auto result = std::async(std::launch::async, std::move(body));
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock: not finished within " << seconds << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    result.get();
}

TEST(EngineThreads, StopPausePlayAndSeekWhileTheWorkerDispatchesNeverDeadlock)
{
    WithinSeconds(60, [] {
        RealRig rig(Dense(3000));
        WindowThread window;
        std::unique_ptr<TPlaybackEngine> engine;
        window.Do([&] {
            engine = std::make_unique<TPlaybackEngine>(rig.reader, rig.view, &rig.sink,
                                                       [&](std::function<void()> t) { window.Post(std::move(t)); });
            rig.view.Engine = engine.get();
            engine->RecordingOpened(true);
        });
        std::mt19937 random(7);
        for (int round = 0; round < 400; ++round) {
            const int action = static_cast<int>(random() % 6);
            const int32_t index = static_cast<int32_t>(random() % 3000);
            window.Do([&] {
                switch (action) {
                case 0: engine->Stop(); break;
                case 1: engine->Pause(); break;
                case 2:
                    engine->PlaybarBeginChange();
                    engine->PlaybarStopChanged(index);
                    break;
                default: engine->Play(); break;
                }
            });
            if (round % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        window.Do([&] { engine->Play(); });
        std::this_thread::sleep_for(5ms);
        // Close while playing: the window thread ends the engine inside a task while the
        // worker waits for its next dispatch, which the window will never run.
        window.Do([&] { engine.reset(); });
    });
}

TEST(EngineThreads, EndingTheEngineWhileADispatchWaitsInTheQueueReturnsAtOnce)
{
    WithinSeconds(20, [] {
        for (int round = 0; round < 50; ++round) {
            RealRig rig(Dense(200));
            TaskQueue queue; // nobody serves it until the end
            auto engine = std::make_unique<TPlaybackEngine>(rig.reader, rig.view, &rig.sink,
                                                            [&](std::function<void()> t) { queue.Post(std::move(t)); });
            rig.view.Engine = engine.get();
            engine->RecordingOpened(true);
            engine->Play();
            ASSERT_TRUE(queue.WaitForTask(2s));
            engine.reset(); // the worker is waiting for that dispatch
            queue.RunAll(); // a task that runs after the engine is gone does nothing
            EXPECT_TRUE(rig.view.Dispatches.empty());
        }
    });
}

TEST(EngineThreads, StopFromInsideADispatchDoesNotAdvanceOrDeadlock)
{
    WithinSeconds(20, [] {
        RealRig rig(Dense(300));
        WindowThread window;
        std::unique_ptr<TPlaybackEngine> engine;
        std::atomic<int> stops{0};
        window.Do([&] {
            engine = std::make_unique<TPlaybackEngine>(rig.reader, rig.view, &rig.sink,
                                                       [&](std::function<void()> t) { window.Post(std::move(t)); });
            rig.view.Engine = engine.get();
            engine->RecordingOpened(true);
            // A view call that stops playback (a nested event loop in the window would do
            // this): the position stays where Stop put it.
            rig.view.OnTime = [&] {
                if (engine->PlayState() == psPlaying && engine->CurIndex() == 5) {
                    engine->Stop();
                    ++stops;
                }
            };
            engine->Play();
        });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool stopped = false;
        while (!stopped && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            window.Do([&] { stopped = stops > 0 && engine->PlayState() == psStopped; });
        }
        ASSERT_TRUE(stopped);
        window.Do([&] {
            EXPECT_EQ(engine->CurIndex(), 0);
            EXPECT_EQ(engine->CurTime(), 0) << "no time of the stopped record afterwards";
            engine.reset();
        });
    });
}

// On the real clock every record goes out, in order, never before its tick. How late it
// may be is the machine's business (a loaded machine deschedules the worker for tens of
// milliseconds): the bound here only catches pacing that is off the clock, and the engine's
// lateness figures come from bench/engine_lateness.sh.
TEST(EngineThreads, RealClockReleasesEachRecordAtItsTick)
{
    static constexpr size_t Records = 20;
    static constexpr uint32_t StepMs = 15;
    static constexpr uint32_t LatenessBoundMs = 500;
    WithinSeconds(30, [] {
        RecordingFixture f;
        for (size_t i = 0; i < Records; ++i)
            f.AddAudio(i == 0 ? 0 : StepMs, 1, Tag(uint8_t(i)));
        RealRig rig(f);
        WindowThread window;
        std::unique_ptr<TPlaybackEngine> engine;
        window.Do([&] {
            engine = std::make_unique<TPlaybackEngine>(rig.reader, rig.view, &rig.sink,
                                                       [&](std::function<void()> t) { window.Post(std::move(t)); });
            rig.view.Engine = engine.get();
            engine->RecordingOpened(false);
            engine->Play();
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        size_t dispatched = 0;
        while (dispatched < Records && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            window.Do([&] { dispatched = rig.view.Dispatches.size(); });
        }
        window.Do([&] {
            ASSERT_EQ(rig.view.Dispatches.size(), Records) << "none is lost";
            ASSERT_EQ(rig.sink.Sent.size(), Records);
            for (size_t i = 0; i < Records; ++i)
                EXPECT_EQ(rig.sink.Sent[i].tag, int(i)) << "in file order";
            const uint32_t origin = rig.view.Dispatches[0].tick;
            for (size_t i = 1; i < Records; ++i) {
                const uint32_t offset = rig.view.Dispatches[i].tick - origin;
                EXPECT_GE(offset, StepMs * i) << "never early";
                EXPECT_LE(offset, StepMs * i + LatenessBoundMs) << "paced on the clock";
            }
            engine.reset();
        });
    });
}
