// Seek latency of the player on the real main window: from the release of the playbar's
// thumb to the first picture painted in the display area (the key frame's), and to the exact
// frame's; beside it, the bare decode of the same frames (from the key frame to the target,
// on readers of their own: on one thread, and on the frame threads the player uses) in the
// same run. Where the first picture's time goes: the release's own handling (the key frame
// decoded, converted and handed to the window), the paint after it, and on a bare one-thread
// reader the key frame's decode alone and with its conversion to a picture. Then the frame
// steps back: 20 presses of ',' from the frame before a key frame, each to its picture
// painted. Last the playbar's hover previews: from the pointer's move to the key frame's
// picture in the box, cold (decoded on the worker) and cached (the same places again).
//
//   bench_seek RECORDING [SEEKS]
//
// Opens the recording, plays a second, pauses, then drops the thumb SEEKS times (default 40)
// at places spread over the recording in a shuffled order, each time pressing a few pixels
// away and releasing on the target. Prints the median, p90 and maximum in ms. Run it on a
// real X server (xvfb-run) or Qt's offscreen platform; sound is off.

#include "PlaybarPreview.h"
#include "SkinSlider.h"
#include "UnitMain.h"
#include "UnitReadMan.h"
#include "Zentro.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

using namespace qrv;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SendMouse(TSkinSlider& slider, QEvent::Type type, int x)
{
    const QPointF at(x, slider.height() / 2.0);
    QMouseEvent e(type, at, slider.mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &e);
}

// Runs the event loop until `done` holds.
void WaitUntil(const std::function<bool()>& done)
{
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void Print(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    std::printf("  %-28s median %6.1f ms  p90 %6.1f ms  max %6.1f ms  mean %6.1f ms\n", what, at(0.5), at(0.9), ms.back(),
                std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()));
}

// The player's codec library on one thread: the reference for the bare decodes.
const TVideoCodecLibrary& OneThreadLibrary()
{
    static const TVideoCodecLibrary library{
        [](int32_t channel, int32_t width, int32_t height, int32_t, int32_t flag) {
            return DecChannelCreation(channel, width, height, 0, flag);
        },
        &ZTDecoder, &DecChannelEnd, &ZTDecoderSkip};
    return library;
}

double Median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bench_seek RECORDING [SEEKS]\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;

    TfrmBrisaMain window;
    window.SoundOutputExists = [] { return false; };
    window.MessageBox = [](QWidget*, const QString& text, const QString&, unsigned) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return 1;
    };
    window.show();
    QTest::qWait(200);
    window.OpenRecording(argv[1]);
    if (!window.IsFileOpen())
        return 1;
    window.Play();
    QTest::qWait(1000);
    window.Pause();
    QTest::qWait(100);

    TReadMan bare;
    TReadMan single(OneThreadLibrary());
    if (!bare.Open(argv[1]) || !single.Open(argv[1]))
        return 1;

    TSkinSlider& bar = *window.sldPlaybar;
    TPlaybackEngine& engine = window.Engine();
    std::vector<int> targets(static_cast<size_t>(seeks));
    for (int i = 0; i < seeks; ++i)
        targets[static_cast<size_t>(i)] = static_cast<int>((i + 0.5) * bar.Max() / seeks);
    std::shuffle(targets.begin(), targets.end(), std::mt19937(12345));

    std::vector<double> first, exact, decode, decodeSingle, handling, paint, keyDecode, keyPicture;
    for (int index : targets) {
        const int x = bar.ThumbCentre(index);
        SendMouse(bar, QEvent::MouseButtonPress, x > 10 ? x - 6 : x + 6);
        QApplication::processEvents();
        const uint64_t before = window.pnlDisp->PicturesShown();
        const auto start = Clock::now();
        SendMouse(bar, QEvent::MouseButtonRelease, x);
        const double handled = MsSince(start);
        WaitUntil([&] { return window.pnlDisp->PicturesPainted() > before; });
        first.push_back(MsSince(start));
        if (window.pnlDisp->PicturesShown() > before) {
            handling.push_back(handled);
            paint.push_back(first.back() - handled);
        }
        WaitUntil([&] {
            return !engine.SeekRunning() && window.pnlDisp->PicturesPainted() >= window.pnlDisp->PicturesShown();
        });
        exact.push_back(MsSince(start));

        // The same frames decoded bare: from the key frame to the one shown.
        const int32_t shown = engine.ShownVideoIndex();
        if (shown >= 0) {
            bare.FreeDecoder(); // a fresh channel, as after any other seek
            auto t = Clock::now();
            bare.DecodeFromKeyFrame(shown);
            decode.push_back(MsSince(t));
            single.FreeDecoder();
            t = Clock::now();
            single.DecodeFromKeyFrame(shown);
            decodeSingle.push_back(MsSince(t));

            // The key frame alone: with its picture on a fresh channel, then decoded again
            // without one (a key frame starts the channel afresh).
            const int32_t key = single.KeyFrameOf(shown);
            single.FreeDecoder();
            t = Clock::now();
            single.DecodeFromKeyFrame(key);
            keyPicture.push_back(MsSince(t));
            t = Clock::now();
            single.DecodeRun(key, key, 0);
            keyDecode.push_back(MsSince(t));
        }
        QTest::qWait(20);
    }
    std::printf("seeks %zu\n", exact.size());
    Print("release to first picture", first);
    Print("release to exact frame", exact);
    if (!decode.empty()) {
        Print("bare decode, one thread", decodeSingle);
        Print("bare decode, frame threads", decode);
        std::printf("  exact frame / bare decode   median ratio %.2f (one thread), %.2f (frame threads)\n",
                    Median(exact) / Median(decodeSingle), Median(exact) / Median(decode));
        std::printf("first picture, where the time goes:\n");
        Print("release handled", handling);
        Print("then painted", paint);
        Print("key frame decode (1 thread)", keyDecode);
        Print("key frame + picture (1 thr)", keyPicture);
    }

    // Frame steps back from the frame before the last key frame of the recording's middle.
    const int32_t middle = bar.Max() / 2;
    int32_t key = bare.KeyFrameOf(bare.FindVideoRecord(false, middle));
    int32_t from = key > 0 ? bare.FindVideoRecord(true, key - 1) : -1;
    if (from > 0) {
        engine.PlaybarStopChanged(from);
        WaitUntil([&] { return !engine.SeekRunning(); });
        QTest::qWait(50);
        std::vector<double> steps;
        for (int i = 0; i < 20; ++i) {
            const uint64_t before = window.pnlDisp->PicturesShown();
            const auto start = Clock::now();
            QTest::keyClick(&window, Qt::Key_Comma);
            WaitUntil([&] { return window.pnlDisp->PicturesPainted() > before; });
            steps.push_back(MsSince(start));
        }
        Print("frame step back (20)", steps);
    }

    // Hover previews at places spread over the bar, then the same places again.
    TPlaybarPreview& preview = *window.pnlPlaybarPreview;
    std::vector<int> places;
    for (int i = 0; i < 20; ++i)
        places.push_back(bar.ThumbCentre(static_cast<int>((i * 7 % 20 + 0.5) * bar.Max() / 20)));
    for (const char* pass : {"preview cold", "preview cached"}) {
        std::vector<double> ms;
        for (int x : places) {
            const QPointF at(x, bar.height() / 2.0);
            QMouseEvent move(QEvent::MouseMove, at, bar.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            const auto start = Clock::now();
            QApplication::sendEvent(&bar, &move);
            WaitUntil([&] { return preview.HasPicture(); });
            ms.push_back(MsSince(start));
            QTest::qWait(5);
        }
        Print(pass, ms);
    }
    return 0;
}
