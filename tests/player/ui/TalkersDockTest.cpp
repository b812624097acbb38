// The talkers panel docked in the main window: where it lies in each window mode, what it
// does to the window's and the picture's sizes, and the keys while a talker's name is
// being edited. On Qt's offscreen platform (the work area is the whole screen).

#include "MultiButton_QRV.h"
#include "TalkersPanel.h"
#include "UnitMain.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTest>

#include <chrono>
#include <thread>

using namespace qrv;
using namespace qrv::test;

namespace {

class TalkersDockTest : public ::testing::Test {
protected:
    // A shown window with a 320 x 240 recording of two talkers open.
    std::unique_ptr<TWindow> Open()
    {
        const auto path = MakeRecording(Folder, "two.crd", "--duration 3 --size 320x240 --channels 2");
        auto w = std::make_unique<TWindow>();
        w->Window.show();
        w->Window.OpenRecording(path.string());
        EXPECT_TRUE(w->Window.IsFileOpen());
        return w;
    }

    static TTalkersPanel* Panel(TfrmBrisaMain& m) { return m.findChild<TTalkersPanel*>(); }

    // The panel lies across the window's width right above the control bar.
    static void ExpectDocked(TfrmBrisaMain& m, int controlTop)
    {
        TTalkersPanel* panel = Panel(m);
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->geometry(), QRect(0, controlTop - m.TalkersHeight(), m.width(), m.TalkersHeight()));
        EXPECT_EQ(m.pnlDisp->geometry().bottom() + 1, panel->y()) << "the picture ends where the panel starts";
    }

    TempFolder Folder;
};

} // namespace

TEST_F(TalkersDockTest, ANormalWindowGrowsByThePanelAndThePictureKeepsItsSize)
{
    auto w = Open();
    TfrmBrisaMain& m = w->Window;
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    m.move(work.topLeft());
    const QRect before = m.geometry();
    const QSize picture = m.pnlDisp->size();
    EXPECT_TRUE(Panel(m)->isHidden());
    EXPECT_EQ(m.TalkersHeight(), 0);

    QTest::keyClick(&m, Qt::Key_L);
    const int panel = m.TalkersHeight();
    EXPECT_GT(panel, 100);
    EXPECT_EQ(m.geometry(), QRect(before.topLeft(), before.size() + QSize(0, panel)));
    EXPECT_EQ(m.pnlDisp->size(), picture);
    EXPECT_TRUE(m.mnuTalkers->isChecked());
    ExpectDocked(m, m.pnlControl->y());

    // Zoom keeps the panel: the picture is the video's size times the factor, the window
    // that plus the frame plus the panel.
    QTest::keyClick(&m, Qt::Key_4);
    EXPECT_EQ(m.pnlDisp->size(), QSize(640, 480));
    EXPECT_EQ(m.size(), QSize(640 + TfrmBrisaMain::FrameWidth, 480 + TfrmBrisaMain::FrameHeight + panel));
    ExpectDocked(m, m.pnlControl->y());
    QTest::keyClick(&m, Qt::Key_2);
    EXPECT_EQ(m.pnlDisp->size(), picture);

    // Closed again: exactly the window it was, and the panel's room is gone.
    QTest::keyClick(&m, Qt::Key_L);
    EXPECT_EQ(m.geometry(), before);
    EXPECT_EQ(m.pnlDisp->size(), picture);
    EXPECT_FALSE(m.mnuTalkers->isChecked());
    EXPECT_EQ(m.minimumHeight(), TfrmBrisaMain::MinHeight);

    // At the bottom of the screen the window moves up to keep the panel on it.
    m.move(work.x(), work.bottom() + 1 - m.height());
    QTest::keyClick(&m, Qt::Key_L);
    EXPECT_EQ(m.geometry(), QRect(work.x(), work.bottom() + 1 - before.height() - panel, before.width(),
                                  before.height() + panel));
}

TEST_F(TalkersDockTest, MaximisedAndFullScreenWindowsKeepTheirSizeAndThePictureGivesWay)
{
    auto w = Open();
    TfrmBrisaMain& m = w->Window;
    const QRect normal = m.geometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* Name;
        std::function<void()> Enter, Leave;
        TWindowMode Mode;
        bool Bars;
    };
    const Case cases[] = {
        {"maximised", [&] { QTest::mouseClick(m.mbMaximize, Qt::LeftButton); },
         [&] { QTest::mouseClick(m.mbMaximize, Qt::LeftButton); }, wmMaximized, true},
        {"full screen", [&] { QTest::keyClick(&m, Qt::Key_Return); }, [&] { QTest::keyClick(&m, Qt::Key_Escape); },
         wmFullScreen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Enter();
        ASSERT_EQ(m.FWindowMode, c.Mode);
        const QRect whole = m.geometry();
        const int pictureHeight = m.pnlDisp->height();
        QTest::keyClick(&m, Qt::Key_L);
        const int panel = m.TalkersHeight();
        EXPECT_EQ(m.geometry(), whole);
        EXPECT_EQ(m.pnlDisp->height(), pictureHeight - panel);
        ExpectDocked(m, c.Bars ? m.pnlControl->y() : m.height());
        if (!c.Bars) {
            EXPECT_EQ(whole, screen);
            EXPECT_EQ(m.pnlControl->geometry().bottom() + 1, Panel(m)->y()) << "the floating bar shows above the panel";
        }
        // Back to a normal window: it has grown by the panel around the same picture.
        c.Leave();
        EXPECT_EQ(m.geometry(), QRect(normal.topLeft(), normal.size() + QSize(0, panel)));
        ExpectDocked(m, m.pnlControl->y());
        QTest::keyClick(&m, Qt::Key_L);
        EXPECT_EQ(m.geometry(), normal);
    }
}

TEST_F(TalkersDockTest, ANameBeingEditedKeepsItsKeysAndTheWindowKeepsTheOthers)
{
    auto w = Open();
    TfrmBrisaMain& m = w->Window;
    QTest::keyClick(&m, Qt::Key_L);
    TTalkersPanel* panel = Panel(m);
    for (int i = 0; i < 1000 && panel->Rows().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        panel->Tick();
    }
    ASSERT_EQ(panel->Rows().size(), 2u);
    const bool playing = m.mbPlay->Toggle();

    QLineEdit* name = panel->Rows()[0].Name;
    name->setFocus();
    QTest::keyClicks(name, "Lim Pun");
    EXPECT_EQ(name->text(), "Lim Pun");
    EXPECT_TRUE(panel->isVisible()) << "L typed into the name";
    EXPECT_EQ(m.mbPlay->Toggle(), playing) << "a space typed into the name";

    // Elsewhere in the panel the window's keys apply.
    panel->Rows()[0].Volume->setFocus();
    QTest::keyClick(panel->Rows()[0].Volume, Qt::Key_L);
    EXPECT_TRUE(panel->isHidden());
}
