// The main window's sizes and modes (zoom, video size, maximised, full screen), moving and
// resizing it with the mouse, and the small window that snaps to it and follows it. On Qt's
// offscreen platform, whose screen has no panels: the work area is the whole screen.

#include "MultiButton_QRV.h"
#include "UnitMain.h"
#include "UnitSmallVideo.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qrv;
using namespace qrv::test;

namespace {

class WindowSizesTest : public ::testing::Test {
protected:
    TempFolder Folder;

    // A shown window with a recording of a `width` x `height` video open.
    std::unique_ptr<TWindow> Open(int width, int height)
    {
        const auto path = MakeRecording(Folder, "v" + std::to_string(width) + "x" + std::to_string(height) + ".crd",
                                        "--fast --duration 1 --size " + std::to_string(width) + "x" +
                                            std::to_string(height));
        auto w = std::make_unique<TWindow>();
        w->Window.show();
        w->Window.OpenRecording(path.string());
        EXPECT_TRUE(w->Window.IsFileOpen());
        return w;
    }
};

QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }
QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// A mouse event sent to `target` at `global` (screen coordinates), with `buttons` held after
// it.
void MouseAt(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons buttons,
             Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

void Mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons,
           Qt::MouseButton button = Qt::LeftButton)
{
    MouseAt(target, type, target->mapToGlobal(local), buttons, button);
}

// Press at `from`, move by `by` in steps with the button held, release there. The pointer
// moves on the screen: the window may move under it.
void DragBy(QWidget* target, QPoint from, QPoint by)
{
    const QPoint origin = target->mapToGlobal(from);
    MouseAt(target, QEvent::MouseButtonPress, origin, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        MouseAt(target, QEvent::MouseMove, origin + by * step / 4, Qt::LeftButton, Qt::NoButton);
    MouseAt(target, QEvent::MouseButtonRelease, origin + by, Qt::NoButton);
}

QWidget* TitleMiddle(TfrmBrisaMain& m) { return m.pnlTop->childAt(200, 24); }

} // namespace

// Each zoom key sizes the display to the video times its factor (x1.5 truncated) without
// fitting the window to the screen; the minimum window size still applies.
TEST_F(WindowSizesTest, ZoomKeysSizeTheDisplayToTheVideo)
{
    struct Case {
        int VideoWidth, VideoHeight;
        Qt::Key Key;
        QSize Window;
    };
    const Case cases[] = {
        {320, 240, Qt::Key_1, {520, 481}}, // asks for 168 x 232
        {320, 240, Qt::Key_2, {328, 352}},
        {320, 240, Qt::Key_4, {648, 592}},
        {352, 287, Qt::Key_3, {528 + 8, 430 + 112}},
        {352, 287, Qt::Key_1, {520, 481}},
        {352, 287, Qt::Key_4, {712, 686}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.VideoWidth) + "x" + std::to_string(c.VideoHeight) + " key " +
                     QKeySequence(c.Key).toString().toStdString());
        auto w = Open(c.VideoWidth, c.VideoHeight);
        TfrmBrisaMain& m = w->Window;
        QTest::keyClick(&m, c.Key);
        EXPECT_EQ(m.size(), c.Window.expandedTo({TfrmBrisaMain::MinWidth, TfrmBrisaMain::MinHeight}));
        EXPECT_EQ(m.FWindowMode, wmNormal);
        EXPECT_FALSE(m.mbMaximize->Toggle());
    }
    // x1.5 of 352 x 287: 528 x 430, both truncated.
    auto w = Open(352, 287);
    QTest::keyClick(&w->Window, Qt::Key_3);
    EXPECT_EQ(w->Window.pnlDisp->size(), QSize(528, 430));
}

TEST_F(WindowSizesTest, ZoomedWindowMayPassTheScreenButTheVideoSizeCommandFitsIt)
{
    const QRect screen = Screen();
    // A video whose double is higher than the screen, but which fits at its own size.
    const int height = (screen.height() - 112) / 2 + 40;
    auto w = Open(320, height);
    TfrmBrisaMain& m = w->Window;
    QTest::keyClick(&m, Qt::Key_4);
    EXPECT_EQ(m.size(), QSize(648, 2 * height + 112));
    EXPECT_GT(m.height(), screen.height());
    EXPECT_EQ(m.FWindowMode, wmNormal) << "zoom never maximises";
    QTest::keyClick(&m, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(m.FWindowMode, wmVideoSize);
    EXPECT_EQ(m.size(), QSize(520, height + 112));
    EXPECT_TRUE(WorkArea().contains(m.geometry()));
}

// The fault the work started with: a video larger than the work area maximised the window,
// and nothing gave it back. The restore button now gives a window the work area holds.
TEST_F(WindowSizesTest, VideoTooLargeMaximisesAndRestoreGivesAWindowThatFits)
{
    const QRect work = WorkArea();
    auto w = Open(work.width(), work.height() - 40);
    TfrmBrisaMain& m = w->Window;
    ASSERT_EQ(m.FWindowMode, wmMaximized);
    EXPECT_EQ(m.geometry(), work);
    EXPECT_TRUE(m.mbMaximize->Toggle());
    QTest::mouseClick(m.mbMaximize, Qt::LeftButton);
    EXPECT_EQ(m.FWindowMode, wmNormal);
    EXPECT_FALSE(m.mbMaximize->Toggle());
    EXPECT_TRUE(work.contains(m.geometry()));
    EXPECT_LT(m.width(), work.width());
    EXPECT_LT(m.height(), work.height());
    // The video-size command on such a video maximises again, and says so.
    QTest::keyClick(&m, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(m.FWindowMode, wmMaximized);
    EXPECT_TRUE(m.mbMaximize->Toggle());
    EXPECT_EQ(m.geometry(), work);
}

TEST_F(WindowSizesTest, MaximiseButtonAndTitleDoubleClickMaximiseAndRestore)
{
    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    QTest::keyClick(&m, Qt::Key_4);
    m.move(30, 20);
    const QRect normal = m.geometry();
    ASSERT_EQ(normal.size(), QSize(648, 592));

    QTest::mouseClick(m.mbMaximize, Qt::LeftButton);
    EXPECT_EQ(m.FWindowMode, wmMaximized);
    EXPECT_TRUE(m.mbMaximize->Toggle());
    EXPECT_EQ(m.geometry(), WorkArea());
    QTest::mouseClick(m.mbMaximize, Qt::LeftButton);
    EXPECT_EQ(m.FWindowMode, wmNormal);
    EXPECT_FALSE(m.mbMaximize->Toggle());
    EXPECT_EQ(m.geometry(), normal);

    for (QWidget* title : {static_cast<QWidget*>(m.lblTitle), TitleMiddle(m)}) {
        SCOPED_TRACE(title->metaObject()->className());
        QTest::mouseDClick(title, Qt::LeftButton);
        EXPECT_EQ(m.geometry(), WorkArea());
        EXPECT_TRUE(m.mbMaximize->Toggle());
        QTest::mouseDClick(title, Qt::LeftButton);
        EXPECT_EQ(m.geometry(), normal);
        EXPECT_FALSE(m.mbMaximize->Toggle());
    }
    QTest::mouseDClick(m.pnlDisp, Qt::LeftButton);
    EXPECT_EQ(m.FWindowMode, wmNormal) << "a double click on the picture is no title double click";
}

// Enter goes to full screen and back to the mode before it; Esc leaves full screen only.
TEST_F(WindowSizesTest, FullScreenReturnsToTheModeBeforeIt)
{
    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    QTest::keyClick(&m, Qt::Key_4);
    const QRect normal = m.geometry();

    struct Case {
        const char* Name;
        std::function<void()> Before;
        TWindowMode Mode;
        Qt::Key Leave;
    };
    const Case cases[] = {
        {"normal, Enter", [] {}, wmNormal, Qt::Key_Return},
        {"normal, Esc", [] {}, wmNormal, Qt::Key_Escape},
        {"maximised, Enter", [&] { QTest::mouseClick(m.mbMaximize, Qt::LeftButton); }, wmMaximized, Qt::Key_Enter},
        {"video size, Esc", [&] { QTest::keyClick(&m, Qt::Key_O, Qt::AltModifier); }, wmVideoSize, Qt::Key_Escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTest::keyClick(&m, Qt::Key_4);
        m.setGeometry(normal);
        c.Before();
        ASSERT_EQ(m.FWindowMode, c.Mode);
        const QRect before = m.geometry();

        QTest::keyClick(&m, Qt::Key_Return);
        QTest::qWait(20);
        EXPECT_EQ(m.FWindowMode, wmFullScreen);
        EXPECT_EQ(m.geometry(), Screen());
        EXPECT_TRUE(m.windowState().testFlag(Qt::WindowFullScreen));
        EXPECT_FALSE(m.pnlTop->isVisible());
        EXPECT_FALSE(m.pnlControl->isVisible());
        EXPECT_FALSE(m.imgResize->isVisible());
        EXPECT_FALSE(m.mnuFullSize->isEnabled());
        EXPECT_EQ(m.pnlDisp->geometry(), QRect(QPoint(0, 0), Screen().size())) << "the picture has the whole screen";

        QTest::keyClick(&m, c.Leave);
        QTest::qWait(20); // what the platform does later changes nothing
        EXPECT_EQ(m.FWindowMode, c.Mode);
        EXPECT_EQ(m.geometry(), before);
        EXPECT_FALSE(m.windowState().testFlag(Qt::WindowFullScreen));
        EXPECT_TRUE(m.pnlTop->isVisible());
        EXPECT_TRUE(m.pnlControl->isVisible());
        EXPECT_TRUE(m.imgResize->isVisible());
        EXPECT_TRUE(m.mnuFullSize->isEnabled());
        EXPECT_EQ(m.pnlDisp->size(), m.size() - QSize(8, 112));
        if (c.Mode == wmMaximized) {
            // The rectangle from before maximising is still the one the restore gives.
            QTest::mouseClick(m.mbMaximize, Qt::LeftButton);
            EXPECT_EQ(m.geometry(), normal);
        }
    }

    // A recording opened in full screen gives a normal window with its bars again.
    const auto other = MakeRecording(Folder, "other.crd", "--fast --duration 1 --size 352x288");
    QTest::keyClick(&m, Qt::Key_Return);
    ASSERT_EQ(m.FWindowMode, wmFullScreen);
    m.OpenRecording(other.string());
    EXPECT_EQ(m.FWindowMode, wmNormal);
    EXPECT_EQ(m.size(), QSize(352 + 8, 288 + 112).expandedTo({520, 481}));
    EXPECT_FALSE(m.windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_TRUE(m.pnlTop->isVisible());
    EXPECT_TRUE(m.pnlControl->isVisible());
    EXPECT_TRUE(m.mnuFullSize->isEnabled());

    // Esc outside full screen is no command at all.
    for (TWindowMode mode : {wmNormal, wmMaximized}) {
        m.SetWindowMode(mode);
        const QRect before = m.geometry();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        EXPECT_FALSE(m.TntFormKeyDown(esc));
        EXPECT_EQ(m.FWindowMode, mode);
        EXPECT_EQ(m.geometry(), before);
    }
}

TEST_F(WindowSizesTest, FullScreenShowsTheBarsWithTheMouseAtTheirEdge)
{
    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    QTest::keyClick(&m, Qt::Key_Return);
    ASSERT_EQ(m.FWindowMode, wmFullScreen);
    const int h = m.pnlDisp->height();
    struct Case {
        int Y;
        bool Top, Control;
    };
    const Case cases[] = {{0, true, false},      {26, true, false},     {27, false, false}, {h / 2, false, false},
                          {h - 85, false, false}, {h - 84, false, true}, {h - 1, false, true}, {h / 3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Y);
        Mouse(m.pnlDisp, QEvent::MouseMove, {m.pnlDisp->width() / 2, c.Y}, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(m.pnlTop->isVisible(), c.Top);
        EXPECT_EQ(m.pnlControl->isVisible(), c.Control);
    }
    // Shown, the bars lie over the picture at the screen's edges, across its whole width.
    Mouse(m.pnlDisp, QEvent::MouseMove, {10, h - 1}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(m.pnlControl->geometry(), QRect(0, h - 85, m.width(), 85));
    EXPECT_EQ(m.childAt(10, h - 40), m.pnlControl->childAt(10, 45)) << "the control bar is above the picture";
    // Outside full screen the mouse on the picture leaves the bars alone.
    QTest::keyClick(&m, Qt::Key_Escape);
    Mouse(m.pnlDisp, QEvent::MouseMove, {10, m.pnlDisp->height() / 2}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(m.pnlTop->isVisible());
    EXPECT_TRUE(m.pnlControl->isVisible());
}

// Moving by the title, the picture and the control bar's background; resizing by the grip.
// A click alone never starts anything; a drag goes to the window manager, or the window
// follows the mouse itself when the window manager refuses.
TEST_F(WindowSizesTest, DraggingMovesAndResizesOnlyWhileTheButtonIsHeld)
{
    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    m.move(100, 80);
    std::vector<Qt::Edges> handedOver;
    bool accept = true;
    m.Drag.SystemMoveResize = [&](QWindow&, Qt::Edges edges) {
        handedOver.push_back(edges);
        return accept;
    };
    struct Handle {
        const char* Name;
        QWidget* Widget;
    };
    const Handle handles[] = {{"title label", m.lblTitle},
                              {"title image", TitleMiddle(m)},
                              {"picture", m.pnlDisp},
                              {"control bar", m.pnlControl->childAt(150, 80)}};
    for (const Handle& h : handles) {
        SCOPED_TRACE(h.Name);
        ASSERT_NE(h.Widget, nullptr);
        const QPoint at(5, 5);
        m.move(100, 80);
        handedOver.clear();

        // A quick click: press and release with nothing between.
        Mouse(h.Widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(h.Widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
        Mouse(h.Widget, QEvent::MouseMove, at + QPoint(60, 40), Qt::NoButton, Qt::NoButton);
        EXPECT_TRUE(handedOver.empty()) << "a click handed a move to the window manager";
        EXPECT_EQ(m.pos(), QPoint(100, 80));

        // The window manager moves it.
        accept = true;
        DragBy(h.Widget, at, {60, 40});
        EXPECT_EQ(handedOver, std::vector<Qt::Edges>{Qt::Edges()});
        EXPECT_EQ(m.pos(), QPoint(100, 80)) << "the window manager's move is not done twice";

        // No window manager: the window follows the mouse until the release, and no further.
        accept = false;
        DragBy(h.Widget, at, {60, 40});
        EXPECT_EQ(m.pos(), QPoint(160, 120));
        Mouse(h.Widget, QEvent::MouseMove, at + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(m.pos(), QPoint(160, 120));
    }

    // The grip: resizing from the bottom-right corner, never below the minimum size.
    accept = false;
    handedOver.clear();
    const QSize before = m.size();
    DragBy(m.imgResize, {6, 6}, {50, 30});
    EXPECT_EQ(handedOver, std::vector<Qt::Edges>{Qt::BottomEdge | Qt::RightEdge});
    EXPECT_EQ(m.size(), before + QSize(50, 30));
    DragBy(m.imgResize, {6, 6}, {-1000, -1000});
    EXPECT_EQ(m.size(), QSize(TfrmBrisaMain::MinWidth, TfrmBrisaMain::MinHeight));

    // Maximised or full screen, the window stays where it is.
    for (TWindowMode mode : {wmMaximized, wmFullScreen}) {
        m.SetWindowMode(mode);
        const QRect at = m.geometry();
        handedOver.clear();
        DragBy(m.pnlDisp, {40, 40}, {60, 40});
        EXPECT_TRUE(handedOver.empty());
        EXPECT_EQ(m.geometry(), at);
        m.SetWindowMode(wmNormal);
    }
}

TEST(MainWindowPlacement, SmallVideoFollow)
{
    struct Case {
        const char* Name;
        QRect Main;
        QPoint Dock;
        QSize Small;
        int WorkWidth;
        QPoint Expected;
    };
    const Case cases[] = {
        {"right side, carried along", {200, 100, 648, 592}, {648, 10}, {320, 240}, 1920, {848, 110}},
        {"left side, carried along", {800, 100, 648, 592}, {-320, 0}, {320, 240}, 1920, {480, 100}},
        {"would pass the right edge: flips left", {1000, 100, 648, 592}, {648, 0}, {320, 240}, 1920, {680, 100}},
        {"would pass the right edge, no room left: stays", {300, 100, 1500, 592}, {1500, 0}, {320, 240}, 1920,
         {1800, 100}},
        {"would pass the left edge: flips right", {200, 100, 648, 592}, {-320, 0}, {320, 240}, 1920, {848, 100}},
        {"would pass the left edge, no room right: stays", {200, 100, 1500, 592}, {-320, 0}, {320, 240}, 1920,
         {-120, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SmallVideoFollow(c.Main, c.Dock, c.Small, c.WorkWidth), c.Expected);
    }
}

// The small window beside a real main window: it snaps within 30 pixels of either edge,
// follows while docked, flips at the screen's edge and undocks when dragged away.
TEST_F(WindowSizesTest, SmallWindowSnapsFollowsAndFlips)
{
    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    TfrmSmallVideo& s = *m.frmSmallVideo;
    m.move(100, 50);
    s.resize(160, 120);
    s.move(700, 300);
    s.show();
    const QRect main = m.geometry(); // 100, 50, 520 x 481
    ASSERT_EQ(main, QRect(100, 50, 520, 481));
    ASSERT_FALSE(s.FDocked);

    struct Case {
        const char* Name;
        QPoint DropAt;
        QPoint Expected;
        bool Docked;
    };
    const Case cases[] = {
        {"30 px right of the right edge", {650, 200}, {620, 200}, true},
        {"30 px over the right edge", {590, 90}, {620, 90}, true},
        {"31 px right of the right edge", {651, 200}, {651, 200}, false},
        {"right edge 30 px short of the left edge", {100 - 160 - 30, 70}, {-60, 70}, true},
        {"right edge 30 px over the left edge", {100 - 160 + 30, 70}, {-60, 70}, true},
        {"right edge 31 px over the left edge", {100 - 160 + 31, 70}, {-29, 70}, false},
        {"far away", {950, 650}, {950, 650}, false},
    };
    // Dragged with the mouse, no window manager: the window moves itself.
    s.Drag.SystemMoveResize = [](QWindow&, Qt::Edges) { return false; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.move(900, 600);
        DragBy(&s, {10, 10}, c.DropAt - s.pos());
        EXPECT_EQ(s.pos(), c.Expected);
        EXPECT_EQ(s.FDocked, c.Docked);
    }
    // Dragged to 20 px right of the main window: it snaps.
    s.move(900, 300);
    DragBy(&s, {10, 10}, QPoint(main.right() + 1 + 20, 300) - s.pos());
    EXPECT_EQ(s.pos(), QPoint(620, 300));
    EXPECT_TRUE(s.FDocked);
    // Moves that are not the user's drag undock nothing (a window manager reports the window
    // at 0, 0 while it takes it into its frame).
    s.move(0, 0);
    EXPECT_TRUE(s.FDocked);

    // Docked, it follows the main window.
    m.move(150, 80);
    EXPECT_EQ(s.pos(), QPoint(670, 330));
    // Moved so that the small window would leave the screen on the right: it flips left.
    const int workWidth = WorkArea().width();
    m.move(workWidth - 520 - 100, 80);
    EXPECT_EQ(s.pos(), QPoint(workWidth - 520 - 100 - 160, 330));
    EXPECT_TRUE(s.FDocked);
    EXPECT_EQ(s.FDockX, -160);
    m.move(workWidth - 520 - 120, 90);
    EXPECT_EQ(s.pos(), QPoint(workWidth - 520 - 120 - 160, 340)) << "it stays on the left and follows";

    // Dragged more than 30 px away: undocked, it stays where it was put.
    DragBy(&s, {10, 10}, {-100, 0});
    EXPECT_FALSE(s.FDocked);
    const QPoint left = s.pos();
    m.move(200, 60);
    EXPECT_EQ(s.pos(), left);
}

TEST(MainWindowPlacement, SmallVideoPlaceAtThe1280x720WorkArea)
{
    // The main window centred on a 1280 x 720 work area leaves no room on either side of a
    // 640 x 480 picture: it goes over the display's bottom-right corner, clear of the
    // on-screen display at the top left and of the title buttons.
    const QRect main(380, 119, 520, 481);
    const QSize small(640, 480);
    const QPoint at = SmallVideoPlace(main, small, 1280);
    EXPECT_EQ(at, QPoint(main.x() + 4, main.y() + 27));
    const QRect other(200, 119, 520, 481);
    const QPoint narrow = SmallVideoPlace(other, QSize(320, 240), 1000);
    EXPECT_EQ(narrow, QPoint(200 + 520 - 4 - 320, 119 + 481 - 85 - 240));
    const QRect osd(other.x() + 4 + 16, other.y() + 27 + 8, 200, 30);
    EXPECT_FALSE(QRect(narrow, QSize(320, 240)).intersects(osd));
}

TEST_F(WindowSizesTest, PlacedSmallWindowIsDockedAndNamedAfterTheRecording)
{
    TWindow blank;
    blank.Window.show();
    EXPECT_EQ(blank.Window.frmSmallVideo->windowTitle(), blank.Window.windowTitle()) << "the program's name";
    EXPECT_NE(blank.Window.frmSmallVideo->windowTitle(), QStringLiteral("imgSmallVideo"));

    auto w = Open(320, 240);
    TfrmBrisaMain& m = w->Window;
    TfrmSmallVideo& s = *m.frmSmallVideo;
    EXPECT_EQ(s.windowTitle(), QStringLiteral("v320x240.crd"));
    s.resize(160, 120);
    m.move(100, 50);
    m.PlaceSmallVideo();
    s.show();
    EXPECT_EQ(s.pos(), QPoint(620, 50));
    EXPECT_TRUE(s.FDocked);
    m.move(130, 70);
    EXPECT_EQ(s.pos(), QPoint(650, 70));
    // Docked at the right edge, it stays there when the main window changes its width.
    QTest::keyClick(&m, Qt::Key_4);
    EXPECT_EQ(s.pos(), QPoint(130 + 648, 70));
    QTest::keyClick(&m, Qt::Key_1);
    EXPECT_EQ(s.pos(), QPoint(650, 70));

    // No room on either side: over the display, and still carried along.
    s.hide();
    s.resize(WorkArea().width() / 2, 200);
    m.move(40, 50);
    m.PlaceSmallVideo();
    s.show();
    EXPECT_TRUE(s.FDocked);
    EXPECT_TRUE(m.pnlDisp->geometry().translated(m.pos()).contains(s.geometry()));
    const QPoint offset = s.pos() - m.pos();
    m.move(60, 60);
    EXPECT_EQ(s.pos() - m.pos(), offset);
}
