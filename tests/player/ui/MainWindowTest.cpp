/*
 * Drives the player's main window through gtest, using recordings generated in a per-test
 * temporary folder. Each test builds a TWindow, optionally with command-line files, shows it, and
 * works it through click handlers, synthetic mouse and drag-and-drop events, and direct calls such
 * as OpenRecording and Play. Assertions read engine state, widget geometry, label text and grabbed
 * pixels. Playback advances on the event loop, so many steps wait with QTest::qWaitFor rather than
 * checking at once. Message boxes the window raises are recorded in w.Messages, and modal password
 * dialogs are answered by timers that inspect the active modal widget; two placement functions are
 * tested with tables of rectangles.
 */
#include "UnitMain.h"
#include "WindowTestSupport.h"

#include "MultiButton_QRV.h"
#include "PlaybackEngine.h"
#include "RecordingFixture.h"
#include "Skin.h"
#include "SkinSlider.h"
#include "UnitLanguage.h"
#include "UnitPassword.h"
#include "UnitReadMan.h"
#include "UnitSmallVideo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qrv;
using qrv::test::TempFolder;
using namespace qrv::test;

namespace {

// The picture a skin button shows now, to compare with the skin's own picture.
QImage Shown(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }
// The skin's named picture, converted to the same RGB32 format as Shown, so QImage equality
// compares pixels rather than formats.
QImage Skin(const QString& name) { return SkinPicture(name).toImage().convertToFormat(QImage::Format_RGB32); }

// Rows of the 24-bit bitmap hold three bytes per pixel with red in byte 2 and blue in byte 0; for
// example, x = 5 reads bytes 15 to 17 of row y.
QColor PixelOf(const TBitmap24& picture, int x, int y)
{
    const uint8_t* p = picture.Row(y) + 3 * x;
    return QColor(p[2], p[1], p[0]);
}

// Presses the playbar at `fromX`, drags to `toX` and releases there.
void DragPlaybar(TSkinSlider& slider, int fromX, int toX)
{
    // Every event uses the slider's vertical middle; only x changes along the drag.
    const int y = slider.height() / 2;
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        // Each event carries both the local and the mapped global position; the changing button
        // comes first and is always LeftButton, while the held buttons are LeftButton until the
        // release, which reports none.
        QMouseEvent e(type, QPointF(x, y), slider.mapToGlobal(QPointF(x, y)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&slider, &e);
    };
    send(QEvent::MouseButtonPress, fromX, Qt::LeftButton);
    // A midway move comes before the final one, so the slider receives more than one move while
    // the button is held.
    send(QEvent::MouseMove, (fromX + toX) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, toX, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, toX, Qt::NoButton);
}

// Each test gets its own TempFolder, and every recording and header file the test writes goes
// inside it.
class MainWindowTest : public ::testing::Test {
protected:
    TempFolder Folder;
};

// The whole way through: the command line opens and plays; pause, seek, play and stop
// show on the title, the time label, the playbar, the play button and the picture.
TEST_F(MainWindowTest, PlaysTheCommandLineRecordingAndFollowsPauseSeekAndStop)
{
    // A six-second 640x480 recording at 25 fps with a picture in every record; the total time
    // label later reads 00:00:05.
    const auto path = MakeRecording(Folder, "talk.crd", "--duration 6 --size 640x480 --fps 25 --gop 25 --channels 1 --picture-every 1");
    TWindow w({QString::fromStdString(path.string())});
    TfrmBrisaMain& m = w.Window;
    m.show();
    // The command-line file opens and starts playing by itself once the window shows; the test
    // allows up to five seconds for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.Engine().PlayState() == psPlaying; }, 5000));
    EXPECT_TRUE(w.Messages.empty());

    // Title, window size around the video, the playbar's range.
    EXPECT_EQ(m.windowTitle(), QStringLiteral("talk.crd"));
    EXPECT_EQ(m.lblTitle->text(), QStringLiteral("talk.crd"));
    // 648 x 592 is the video plus 8 px of side borders and 112 px of bars: the layout test puts
    // the display at y 27 and the control panel 85 px high, and 27 + 85 = 112.
    EXPECT_EQ(m.size(), QSize(640 + 8, 480 + 112));
    EXPECT_EQ(m.pnlDisp->size(), QSize(640, 480));
    EXPECT_TRUE(m.sldPlaybar->isEnabled());
    // Playbar positions are record indices, running from 0 to Count - 1.
    EXPECT_EQ(m.sldPlaybar->Max(), m.Reader().Count() - 1);
    const QString total = QString::fromStdString(FormatTime(static_cast<int32_t>(m.Reader().TotalTime())));
    EXPECT_EQ(total, QStringLiteral("00:00:05"));

    // Playing: pause face, the OSD says so, time and thumb move on.
    EXPECT_TRUE(m.mbPlay->Toggle());
    EXPECT_EQ(Shown(*m.mbPlay), Skin(QStringLiteral("pause_normal")));
    EXPECT_TRUE(m.lblOSD1->isVisible());
    // ShowOSD appends one space to the text it is given, as the OSD test shows with "[ test ] ".
    EXPECT_EQ(m.lblOSD1->text(), Q(MLMSG_MAIN_13) + QLatin1Char(' '));
    // Waits until one second of play time shows, then checks that the label holds exactly that
    // time followed by the total.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.lblTime->text().startsWith(QStringLiteral("00:00:01 / ")); }, 4000));
    EXPECT_EQ(m.lblTime->text(), QStringLiteral("00:00:01 / ") + total);
    EXPECT_GT(m.sldPlaybar->Position(), 0);

    // The slides show in the small window beside the main window, at their own size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.frmSmallVideo->isVisible(); }, 2000));
    EXPECT_FALSE(m.frmSmallVideo->Picture().isNull());
    EXPECT_EQ(m.frmSmallVideo->size(), m.frmSmallVideo->Picture().size());
    const int workWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // The small window's place comes from the main window's frame and the work area width, by the
    // rules tested in MainWindowPlacement.SmallVideoPlace.
    EXPECT_EQ(m.frmSmallVideo->pos(), SmallVideoPlace(m.frameGeometry(), m.frmSmallVideo->size(), workWidth));

    // The displayed picture is the decoded one, pixel for pixel, colours the right way round.
    auto last = m.Engine().LastPicture();
    ASSERT_TRUE(last);
    // The picture fills the panel from its origin at its own size, so panel coordinates equal
    // picture coordinates in the loop below.
    ASSERT_EQ(m.pnlDisp->PicturePlace(), QRect(0, 0, 640, 480));
    const QImage panel = m.pnlDisp->grab().toImage();
    int checked = 0;
    // Samples a grid starting at (5,5) with steps of 41 across and 37 down, stopping after three
    // pixels whose red and blue differ by at least 60; equal-ish channels would pass even with red
    // and blue swapped.
    for (int y = 5; y < 480 && checked < 3; y += 37)
        for (int x = 5; x < 640 && checked < 3; x += 41) {
            const QColor want = PixelOf(*last, x, y);
            if (std::abs(want.red() - want.blue()) < 60)
                continue; // only pixels where red and blue differ tell a swap
            EXPECT_EQ(panel.pixelColor(x, y), want) << "at " << x << "," << y;
            ++checked;
        }
    // Fewer than three means the decoded frame had no pixels able to show a swap, so the colour
    // check proved nothing.
    EXPECT_EQ(checked, 3);

    // Pause: play face, the time stands still.
    m.mbPlayClick();
    EXPECT_EQ(m.Engine().PlayState(), psPaused);
    EXPECT_FALSE(m.mbPlay->Toggle());
    EXPECT_EQ(Shown(*m.mbPlay), Skin(QStringLiteral("play_normal")));
    EXPECT_EQ(m.lblOSD1->text(), Q(MLMSG_MAIN_14) + QLatin1Char(' '));
    const QString pausedAt = m.lblTime->text();
    const int pausedIndex = m.sldPlaybar->Position();
    // After 300 ms paused, neither the time label nor the thumb may have moved.
    QTest::qWait(300);
    EXPECT_EQ(m.lblTime->text(), pausedAt);
    EXPECT_EQ(m.sldPlaybar->Position(), pausedIndex);

    // Seek while paused to about four fifths: the OSD names the place while dragging, the
    // picture there shows at the release, and playing goes on from there.
    const uint64_t picturesBefore = m.pnlDisp->PicturesShown();
    // ThumbCentre gives the x of the thumb for an index; the drag starts 30 px to its left and
    // ends on it, and EXPECT_NEAR allows two indices of slack between pixel and index.
    const int target = m.sldPlaybar->ThumbCentre(m.sldPlaybar->Max() * 4 / 5);
    DragPlaybar(*m.sldPlaybar, target - 30, target);
    const int index = m.sldPlaybar->Position();
    EXPECT_NEAR(index, m.sldPlaybar->Max() * 4 / 5, 2);
    EXPECT_EQ(m.Engine().CurIndex(), index);
    EXPECT_TRUE(m.lblOSD1->text().contains(QString::fromStdString(FormatPercent(index, m.Reader().Count()))))
        << m.lblOSD1->text().toStdString();
    EXPECT_GT(m.pnlDisp->PicturesShown(), picturesBefore) << "the picture at the drop shows while paused";
    EXPECT_EQ(m.Engine().PlayState(), psPaused);

    // The record at the dropped index gives its play time, which the time label must start with
    // once playing resumes.
    TRecordInfoView there{};
    m.Reader().GetRecordInfo(index, there);
    m.mbPlayClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.lblTime->text() != pausedAt; }, 2000));
    EXPECT_TRUE(m.lblTime->text().startsWith(QString::fromStdString(FormatTime(static_cast<int32_t>(there.PlayTime)))))
        << m.lblTime->text().toStdString();
    EXPECT_GE(m.sldPlaybar->Position(), index);

    // Stop: rewound, blank display, play face, no OSD.
    m.mbStopClick();
    EXPECT_EQ(m.Engine().PlayState(), psStopped);
    EXPECT_EQ(m.lblTime->text(), QStringLiteral("00:00:00 / ") + total);
    EXPECT_EQ(m.sldPlaybar->Position(), 0);
    EXPECT_FALSE(m.mbPlay->Toggle());
    EXPECT_FALSE(m.lblOSD1->isVisible());
    EXPECT_TRUE(m.pnlDisp->Picture().isNull());
    EXPECT_FALSE(m.frmSmallVideo->isVisible());
    // After a stop, the empty display is filled with grey 39,39,39, checked at its centre.
    EXPECT_EQ(m.pnlDisp->grab().toImage().pixelColor(320, 240), QColor(39, 39, 39));
    // No override cursor may be left over from the file opening.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, CommandLineFileThatDoesNotExistLeavesTheWindowEmptyAndQuiet)
{
    TWindow w({QString::fromStdString((Folder / "missing.crd").string())});
    w.Window.show();
    QTest::qWait(300);
    EXPECT_FALSE(w.Window.IsFileOpen());
    EXPECT_TRUE(w.Messages.empty());
    EXPECT_FALSE(w.Window.sldPlaybar->isEnabled());
    // With nothing open the window keeps 520 x 481, the same size the layout test reaches when
    // resized below it.
    EXPECT_EQ(w.Window.size(), QSize(520, 481));
    EXPECT_EQ(w.Window.lblTime->text(), QStringLiteral("00:00:00 / 00:00:00"));
}

// Each refused file leaves the recording that plays untouched: still open, still playing,
// not rewound, with one message box saying why.
TEST_F(MainWindowTest, RefusedFilesLeaveThePlayingRecordingAlone)
{
    // One refused or accepted open attempt made while another recording plays, with the typed
    // password and the message box expected.
    struct Case {
        const char* Name;
        std::string File;
        const char* Typed; // into the password dialog; none: cancel it
        std::optional<TLangMsg> Message; // none: opened
    };
    const auto playing = MakeRecording(Folder, "playing.crd", "--duration 8 --size 320x240 --channels 1");
    const auto v3 = MakeRecording(Folder, "v3.crd", "--fast --duration 1 --size 320x240 --version 3");
    const auto locked = MakeRecording(Folder, "locked.crd", "--fast --duration 1 --size 320x240 --password s3cret");
    const auto text = Folder / "notes.crd";
    // A text file long enough for a header read, whose bytes do not form a valid recording.
    std::ofstream(text) << "not a recording at all, but long enough to be read as a header\n";
    // The first case reopens the file that is already playing and expects no message and no
    // change.
    const std::vector<Case> cases = {
        {"the open file again", playing.string(), nullptr, std::nullopt},
        {"version 3", v3.string(), nullptr, MLMSG_MAIN_09},
        {"not a recording", text.string(), nullptr, MLMSG_MAIN_01},
        {"password cancelled", locked.string(), nullptr, MLMSG_MAIN_02},
        {"wrong password", locked.string(), "wrong", MLMSG_MAIN_02},
        {"password differs in case", locked.string(), "S3CRET", MLMSG_MAIN_02},
        {"empty password", locked.string(), "", MLMSG_MAIN_02},
    };

    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(playing.string());
    m.Play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.Engine().CurIndex() > 3; }, 3000));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        w.Messages.clear();
        bool dialogSeen = false;
        // OpenRecording shows the password dialog modally and blocks, so a 10 ms timer, which
        // fires inside the dialog's own event loop, finds it and types or cancels.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TfrmPassword*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            dialogSeen = true;
            EXPECT_EQ(dialog->Caption, Q(MLMSG_CONFIRMATION));
            EXPECT_EQ(dialog->Prompt, Q(MLMSG_MAIN_03));
            if (c.Typed == nullptr) {
                dialog->reject();
            } else {
                dialog->edtPassword->setText(QString::fromUtf8(c.Typed));
                dialog->btnOK->click();
            }
        });
        poll.start(10);
        const int32_t indexBefore = m.Engine().CurIndex();
        m.OpenRecording(c.File);
        // Play runs after every attempt, including the refused ones; the checks below then show
        // that playback of the open file carries on.
        m.Play(); // every caller plays after the attempt
        poll.stop();

        // The password dialog appears for the locked file only, in each of its four cases.
        EXPECT_EQ(dialogSeen, c.File == locked.string());
        EXPECT_EQ(m.Reader().FileName(), playing.string());
        EXPECT_EQ(m.windowTitle(), QStringLiteral("playing.crd"));
        EXPECT_EQ(m.Engine().PlayState(), psPlaying);
        EXPECT_GE(m.Engine().CurIndex(), indexBefore) << "not rewound";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone";
        if (c.Message) {
            ASSERT_EQ(w.Messages.size(), 1u);
            EXPECT_EQ(w.Messages[0].Text, Q(*c.Message));
            EXPECT_EQ(w.Messages[0].Caption, Q(MLMSG_ERROR));
            // 0x10010 is the flag word that the MessageBox tests decode as an error box with one
            // OK button.
            EXPECT_EQ(w.Messages[0].Flags, 0x10010u);
        } else {
            EXPECT_TRUE(w.Messages.empty());
        }
    }

    // The right password opens it.
    w.Messages.clear();
    // The timer fires 50 ms later inside the dialog's loop and enters the right password.
    QTimer::singleShot(50, [] {
        if (auto* dialog = qobject_cast<TfrmPassword*>(QApplication::activeModalWidget())) {
            dialog->edtPassword->setText(QStringLiteral("s3cret"));
            dialog->btnOK->click();
        }
    });
    m.OpenRecording(locked.string());
    EXPECT_TRUE(w.Messages.empty());
    EXPECT_EQ(m.Reader().FileName(), locked.string());
    // This open is not followed by Play, so the newly opened recording waits stopped.
    EXPECT_EQ(m.Engine().PlayState(), psStopped);
    EXPECT_EQ(m.lblTitle->text(), QStringLiteral("locked.crd"));
}

// Dropping three files opens only the last one, c, and plays it; at 352x288, the video needs 360 x
// 400 with the bars, which is below the minimum, so the window stays at 520 x 481.
TEST_F(MainWindowTest, DropOpensTheLastFileAndPlaysIt)
{
    const auto a = MakeRecording(Folder, "a.crd", "--duration 2 --size 320x240");
    const auto b = MakeRecording(Folder, "b.crd", "--duration 2 --size 320x240");
    const auto c = MakeRecording(Folder, "c.crd", "--duration 2 --size 352x288");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                  QUrl::fromLocalFile(QString::fromStdString(b.string())),
                  QUrl::fromLocalFile(QString::fromStdString(c.string()))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&m, &enter);
    // The drag-enter must be accepted, otherwise no drop would follow in a real drag.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&m, &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.IsFileOpen(); }, 3000));
    EXPECT_EQ(m.Reader().FileName(), c.string());
    EXPECT_EQ(m.Engine().PlayState(), psPlaying);
    EXPECT_EQ(m.size(), QSize(520, 481)) << "a small video keeps the minimum size";
}

// The video is as large as the work area, so video plus bars (width + 8, height + 112) cannot fit,
// and the window takes the maximised mode and the work area's size.
TEST_F(MainWindowTest, VideoLargerThanTheWorkAreaMaximisesTheWindow)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const auto big = MakeRecording(Folder, "big.crd",
                                   "--fast --duration 1 --size " + std::to_string(work.width()) + "x" +
                                       std::to_string(work.height()));
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(big.string());
    EXPECT_EQ(m.FWindowMode, wmMaximized);
    EXPECT_TRUE(m.mbMaximize->Toggle());
    EXPECT_EQ(m.size(), work.size());
}

// A header's video size is whatever the file says: sides near or beyond 2^31 are sizes no
// screen holds (the window maximises), never an overflow into a small or negative size.
TEST_F(MainWindowTest, HostileVideoSizeInTheHeaderMaximisesTheWindow)
{
    // Each case writes a header whose video sides are at or beyond 2^31 and checks that the window
    // maximises instead of computing a wrapped size.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const struct Case {
        const char* Name;
        uint32_t Width;
        uint32_t Height;
    } cases[] = {
        {"width at the top of int", 0x7FFFFFFFu, 240},
        {"height at the top of int", 320, 0x7FFFFFFFu},
        {"both beyond int", 0xFFFFFFFFu, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qrv::test::RecordingFixture f;
        f.Header.VideoWidth = c.Width;
        f.Header.VideoHeight = c.Height;
        // One audio record gives the fixture file some content to open.
        f.AddAudio(10, 1, qrv::test::CountingBytes(20));
        const auto path = Folder / "hostile.crd";
        f.WriteTo(path);
        TWindow w;
        TfrmBrisaMain& m = w.Window;
        m.show();
        m.OpenRecording(path.string());
        ASSERT_TRUE(m.IsFileOpen());
        EXPECT_EQ(m.FWindowMode, wmMaximized);
        EXPECT_EQ(m.size(), work.size());
        // Calling SetVideoClientSize directly with the huge sides must still leave the window at
        // least at the minimum size.
        m.SetVideoClientSize(m.FVideoWidth, m.FVideoHeight, false);
        EXPECT_GE(m.width(), TfrmBrisaMain::MinWidth);
        EXPECT_GE(m.height(), TfrmBrisaMain::MinHeight);
    }
}

// Widening from 520 to 720 keeps the play button at x 12, stretches the playbar from 355 to 555,
// and moves the time label, function button, grip and close button right by the same 200 px; for
// example, close sits at width - 46 (474, then 674).
TEST_F(MainWindowTest, BarsKeepTheirControlsAnchored)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    struct Case {
        int Width;
        QRect Play, Playbar, Time, Function, Grip, Close;
    };
    const Case cases[] = {
        {520, {12, 25, 53, 53}, {17, 11, 355, 12}, {258, 31, 112, 14}, {467, 30, 41, 42}, {507, 71, 12, 12}, {474, 0, 43, 18}},
        {720, {12, 25, 53, 53}, {17, 11, 555, 12}, {458, 31, 112, 14}, {667, 30, 41, 42}, {707, 71, 12, 12}, {674, 0, 43, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        m.resize(c.Width, 500);
        // The display is inset 4 px at the sides, 27 px from the top and 85 px from the bottom,
        // which is the control panel's height.
        EXPECT_EQ(m.pnlDisp->geometry(), QRect(4, 27, c.Width - 8, 500 - 112));
        EXPECT_EQ(m.pnlControl->geometry(), QRect(0, 500 - 85, c.Width, 85));
        EXPECT_EQ(m.mbPlay->geometry(), c.Play);
        EXPECT_EQ(m.sldPlaybar->geometry(), c.Playbar);
        EXPECT_EQ(m.lblTime->geometry(), c.Time);
        EXPECT_EQ(m.mbFunction->geometry(), c.Function);
        EXPECT_EQ(m.imgResize->geometry(), c.Grip);
        EXPECT_EQ(m.mbClose->geometry(), c.Close);
    }
    // Resizing below the minimum clamps to 520 x 481.
    m.resize(300, 200);
    EXPECT_EQ(m.size(), QSize(520, 481)) << "the minimum size";
}

// The OSD font size depends on the display width: 512 and 640 give 9 points, 800 gives 10 and 1280
// gives 16; all three labels share font, text and visibility.
TEST_F(MainWindowTest, OsdSizeFollowsTheDisplayAndHidesAfterTwoSeconds)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    const struct {
        int DisplayWidth;
        int Points;
    } cases[] = {{512, 9}, {640, 9}, {800, 10}, {1280, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DisplayWidth);
        // The window is 8 px wider than the display, so this makes the display exactly
        // c.DisplayWidth wide.
        m.resize(c.DisplayWidth + 8, 481);
        m.ShowOSD(QStringLiteral("[ test ]"));
        for (QLabel* label : {m.lblOSD1, m.lblOSD2, m.lblOSD3}) {
            EXPECT_EQ(label->font().pointSize(), c.Points);
            EXPECT_TRUE(label->font().bold());
            EXPECT_EQ(label->text(), QStringLiteral("[ test ] "));
            EXPECT_TRUE(label->isVisible());
        }
    }
    EXPECT_EQ(m.lblOSD1->palette().color(QPalette::WindowText), QColor(255, 212, 152));
    // The second and third labels sit 1 px and 3 px down and right of the first.
    EXPECT_EQ(m.lblOSD2->pos() - m.lblOSD1->pos(), QPoint(1, 1));
    EXPECT_EQ(m.lblOSD3->pos() - m.lblOSD1->pos(), QPoint(3, 3));
    EXPECT_TRUE(m.tmrDispODS->isActive());
    EXPECT_EQ(m.tmrDispODS->interval(), 2000);
    // The two-second timer hides the OSD and empties its text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.lblOSD1->isVisible(); }, 3000));
    EXPECT_TRUE(m.lblOSD1->text().isEmpty());
    m.ShowOSD(QStringLiteral("again"));
    m.resize(700, 500);
    // A resize hides an OSD that is showing, before its timer runs out.
    EXPECT_FALSE(m.lblOSD1->isVisible()) << "a size change hides the OSD";
}

// FitWindowRect shifts a window back inside the work area, or returns nullopt when the window is
// wider or taller than the area; for example, x 1500 + 648 = 2148 > 1920 gives x = 1920 - 648 =
// 1272, and y 700 + 592 > 1040 gives 1040 - 592 = 448.
TEST(MainWindowPlacement, FitWindowRect)
{
    struct Case {
        const char* Name;
        QRect Window, Work;
        std::optional<QRect> Expected;
    };
    const Case cases[] = {
        {"fits where it is", {100, 100, 648, 592}, {0, 0, 1920, 1040}, QRect(100, 100, 648, 592)},
        {"moved back from the right and bottom", {1500, 700, 648, 592}, {0, 0, 1920, 1040}, QRect(1272, 448, 648, 592)},
        {"never left of or above the work area", {-50, -20, 648, 592}, {0, 0, 1920, 1040}, QRect(0, 0, 648, 592)},
        {"too wide", {0, 0, 1928, 592}, {0, 0, 1920, 1040}, std::nullopt},
        {"a 1920 x 1080 video on a 1920 x 1040 work area", {0, 0, 1920 + 8, 1080 + 112}, {0, 0, 1920, 1040},
         std::nullopt},
        {"too high", {0, 0, 648, 1192}, {0, 0, 1920, 1040}, std::nullopt},
        {"work area under a top panel", {100, 500, 648, 592}, {0, 32, 1920, 1048}, QRect(100, 488, 648, 592)},
        {"second monitor to the right", {2100, 100, 648, 592}, {1920, 0, 1280, 1024}, QRect(2100, 100, 648, 592)},
        {"second monitor, off its right edge", {3000, 100, 648, 592}, {1920, 0, 1280, 1024}, QRect(2552, 100, 648, 592)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // With a top panel, the work area ends at 32 + 1048 = 1080, so y becomes 1080 - 592 = 488;
        // on the second monitor, the right edge is 1920 + 1280 = 3200, so x becomes 3200 - 648 =
        // 2552.
        EXPECT_EQ(FitWindowRect(c.Window, c.Work), c.Expected);
    }
}

// The small window goes right of the main frame at the frame's top (100 + 648 = 748), or left of
// it when the right edge plus 320 reaches the work width; for example, 1000 + 648 + 320 = 1968 >
// 1920 gives 1000 - 320 = 680.
TEST(MainWindowPlacement, SmallVideoPlace)
{
    struct Case {
        const char* Name;
        QRect Main;
        QSize Small;
        int WorkWidth;
        QPoint Expected;
    };
    const Case cases[] = {
        {"right of the main window", {100, 50, 648, 592}, {320, 240}, 1920, {748, 50}},
        {"left when the right side is full", {1000, 50, 648, 592}, {320, 240}, 1920, {680, 50}},
        {"touching the right edge counts as full", {952, 50, 648, 592}, {320, 240}, 1920, {632, 50}},
        {"over the display's bottom-right corner when neither side has room", {100, 50, 1700, 592}, {320, 240}, 1920,
         {1476, 317}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SmallVideoPlace(c.Main, c.Small, c.WorkWidth), c.Expected);
    }
}

// With nothing open, the play button asks for a file through the ChooseRecording hook: an empty
// answer cancels, a path opens and plays it, and once a file is open the next click pauses without
// asking.
TEST_F(MainWindowTest, PlayWithNothingOpenAsksForAFileAndPlaysIt)
{
    const auto path = MakeRecording(Folder, "chosen.crd", "--duration 3 --size 320x240");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    // FFileName ending in a slash makes the dialog start in that folder.
    m.FFileName = Folder.Path().string() + "/"; // the folder saved at the last exit
    m.show();
    const QString folder = QString::fromStdString(Folder.Path().string());

    struct Asked {
        QString Title;
        QString Folder;
    };
    std::vector<Asked> asked;
    QString answer; // empty: the user cancels
    // The hook stands in for the file dialog, records each question and returns the current
    // answer.
    m.ChooseRecording = [&](QWidget* owner, const QString& title, const QString& start) {
        EXPECT_EQ(owner, &m);
        asked.push_back({title, start});
        return answer;
    };

    m.mbPlayClick();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Title, Q(MLMSG_MAIN_05));
    EXPECT_EQ(asked[0].Folder, folder);
    EXPECT_FALSE(m.IsFileOpen()) << "cancelled";
    EXPECT_FALSE(m.mbPlay->Toggle());

    answer = QString::fromStdString(path.string());
    m.mbPlayClick();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].Folder, folder);
    EXPECT_EQ(m.Reader().FileName(), path.string());
    EXPECT_EQ(m.Engine().PlayState(), psPlaying);
    EXPECT_TRUE(m.mbPlay->Toggle());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    m.mbPlayClick(); // pauses; a file is open, so nothing is asked
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(m.Engine().PlayState(), psPaused);
}

// OpenDialogFolder returns the folder of FFileName while that folder exists; for a missing folder
// it returns some other existing directory.
TEST_F(MainWindowTest, OpenDialogStartsInTheLastRecordingsFolder)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.FFileName = (Folder / "sub" / "x.crd").string();
    // The folder is created after FFileName is set but before OpenDialogFolder reads it.
    std::filesystem::create_directories(Folder / "sub");
    EXPECT_EQ(m.OpenDialogFolder(), QString::fromStdString((Folder / "sub").string()));
    m.FFileName = (Folder / "gone" / "x.crd").string();
    const QString fallback = m.OpenDialogFolder();
    EXPECT_NE(fallback, QString::fromStdString((Folder / "gone").string()));
    EXPECT_TRUE(QFileInfo(fallback).isDir()) << fallback.toStdString();
}

// A header replaced while the recording is open reaches the file when the player quits and
// when the desktop session ends; the next player's open dialog starts in that folder.
TEST_F(MainWindowTest, ReplacedHeaderIsWrittenAtQuitAndAtSessionEnd)
{
    std::filesystem::create_directories(Folder / "talks");
    for (const bool sessionEnd : {false, true}) {
        SCOPED_TRACE(sessionEnd ? "session end" : "quit");
        const auto path = Folder / "talks" / (sessionEnd ? "end.crd" : "quit.crd");
        qrv::test::RecordingFixture f;
        f.AddAudio(10, 1, qrv::test::CountingBytes(20));
        f.WriteTo(path);
        {
            TWindow w({QString::fromStdString(path.string())});
            w.Window.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.Window.IsFileOpen(); }, 5000));
            RecordingHeader changed = w.Window.Reader().Header();
            changed.SummaryText.Assign("c3VtbWFyeQ==");
            w.Window.Reader().ReplaceHeader(changed);
            if (sessionEnd) {
                // WMQueryEndSession writes the header while the window still exists, checked by
                // reading the file before the scope ends.
                w.Window.WMQueryEndSession();
                RecordingHeader written;
                TReadMan::ReadHeader(path.string(), written);
                EXPECT_EQ(written.SummaryText.Text(), "c3VtbWFyeQ=="); // before the window goes
            }
        }
        RecordingHeader written;
        TReadMan::ReadHeader(path.string(), written);
        EXPECT_EQ(written.SummaryText.Text(), "c3VtbWFyeQ==");
    }
    // A new window's open dialog starts in the folder of the last recording opened by the earlier
    // windows.
    TWindow next;
    EXPECT_EQ(next.Window.OpenDialogFolder(), QString::fromStdString((Folder / "talks").string()));
}

} // namespace
