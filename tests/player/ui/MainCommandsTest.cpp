// The main window's commands through real key, wheel and mouse events and menu entries
// triggered as a user triggers them.

#include "DialogTestSupport.h"
#include "HeaderTextCodec.h"
#include "MultiButton_QRV.h"
#include "OpenRecordingDialog.h"
#include "PlaybarPreview.h"
#include "PrivatePulseServer.h"
#include "ResumeStore.h"
#include "PlaybackEngine.h"
#include "SkinSlider.h"
#include "SlideStrip.h"
#include "UnitFileInfo.h"
#include "UnitMain.h"
#include "UnitReadMan.h"
#include "UnitRegMan.h"
#include "WindowTestSupport.h"
#include "_QRV_Utils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace qrv;
using namespace qrv::test;
using qrv::test::PrivatePulseServer;

namespace {

// The shipped Korean and English files beside this test program, where the player looks
// for its language files, for the life of the object; the built-in texts come back after.
struct TShippedLanguageFiles {
    // Copies BrisaPlayer.Kor.ini and BrisaPlayer.Eng.ini from the program's folder to files named
    // after the test executable plus the same suffix, overwriting any left from an earlier run.
    TShippedLanguageFiles()
    {
        for (const auto& [suffix, copy] : {std::pair{".Kor.ini", &Korean}, std::pair{".Eng.ini", &English}}) {
            *copy = Exe.string() + suffix;
            std::filesystem::copy_file(Exe.parent_path() / (std::string("BrisaPlayer") + suffix), *copy,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    ~TShippedLanguageFiles()
    {
        // Both copies are removed and the table reset, so the built-in texts return for the tests
        // that follow.
        std::filesystem::remove(Korean);
        std::filesystem::remove(English);
        LanguageTable().Reset();
    }
    // Declared before Korean and English; its initializer has run before the constructor body uses
    // it.
    const std::filesystem::path Exe = GetExecutablePath();
    std::filesystem::path Korean;
    std::filesystem::path English;
};

class MainCommandsTest : public ::testing::Test {
protected:
    TempFolder Folder;
};

// A hidden OSD reads as an empty string, which lets the tests check that no OSD showed.
QString Osd(TfrmBrisaMain& m) { return m.lblOSD1->isVisible() ? m.lblOSD1->text().trimmed() : QString(); }

QString VolumeOsd(int volume)
{
    // The expected volume OSD is MLMSG_MAIN_12 with the number filled in, trimmed the same way as
    // Osd.
    return QString::fromStdString(FormatLangText(LangText(MLMSG_MAIN_12), {std::to_string(volume)})).trimmed();
}

QAction* Entry(TfrmBrisaMain& m, const char* name) { return m.findChild<QAction*>(QLatin1String(name)); }

// A menu entry as the user sees it: caption, then the shortcut column.
QString ShortcutOf(QAction* item) { return item->text().section(QLatin1Char('\t'), 1); }

TEST_F(MainCommandsTest, VolumeKeysWheelAndSliderMoveTheSystemVolumeAndUnmute)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();

    // Up adds 5, but 98 plus 5 is clamped at 100.
    m.SetVolume(98);
    QTest::keyClick(&m, Qt::Key_Up);
    EXPECT_EQ(m.sldVolbar->Position(), 100);
    EXPECT_EQ(Osd(m), VolumeOsd(100));
    EXPECT_EQ(m.sldVolbar->toolTip(), QStringLiteral("100%"));
    // Up pressed at 100 still shows the OSD and still writes 100 to the system volume, as the
    // recorded list below shows.
    QTest::keyClick(&m, Qt::Key_Up); // at the top: the OSD still says so
    EXPECT_EQ(m.sldVolbar->Position(), 100);
    EXPECT_EQ(Osd(m), VolumeOsd(100));
    m.SetVolume(3);
    // The window sees the key first, also while a slider has the focus.
    m.sldVolbar->setFocus();
    QTest::keyClick(m.sldVolbar, Qt::Key_Down);
    EXPECT_EQ(m.sldVolbar->Position(), 0);
    EXPECT_EQ(Osd(m), VolumeOsd(0));
    // Every volume set reaches the system, including both SetVolume calls and the repeated 100.
    EXPECT_EQ(w.SpeakerVolumes, (std::vector<int>{98, 100, 100, 3, 0}));
    m.SetVolume(101);
    // SetVolume(101) is rejected, so the thumb stays at 0.
    EXPECT_EQ(m.sldVolbar->Position(), 0) << "above 100 nothing happens";

    // The wheel over the picture: one notch, one step; half notches add up.
    auto wheel = [&](int angle) {
        const QPointF at(20, 20);
        QWheelEvent turn(at, m.pnlDisp->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(m.pnlDisp, &turn);
    };
    // One 120-unit notch moves 5 from 0.
    wheel(120);
    EXPECT_EQ(m.sldVolbar->Position(), 5);
    // A half notch moves nothing yet; the second half completes the notch, so the volume goes to
    // 10.
    wheel(60);
    EXPECT_EQ(m.sldVolbar->Position(), 5);
    wheel(60);
    EXPECT_EQ(m.sldVolbar->Position(), 10);
    // Turning the wheel back one notch moves the volume down 5.
    wheel(-120);
    EXPECT_EQ(m.sldVolbar->Position(), 5);

    // Muted, then the volume slider is touched: unmuted, and the volume follows the thumb.
    QTest::keyClick(&m, Qt::Key_M);
    ASSERT_TRUE(m.Engine().Muted());
    // The x position of the thumb's centre for value 60, so the press lands right on that value.
    const int x = m.sldVolbar->ThumbCentre(60);
    QTest::mousePress(m.sldVolbar, Qt::LeftButton, Qt::NoModifier, QPoint(x, m.sldVolbar->height() / 2));
    // The press alone unmutes, before the button is released.
    EXPECT_FALSE(m.Engine().Muted());
    EXPECT_FALSE(m.mbMute->Toggle());
    QTest::mouseRelease(m.sldVolbar, Qt::LeftButton, Qt::NoModifier, QPoint(x, m.sldVolbar->height() / 2));
    // Pixel rounding of the thumb position allows 2 either way.
    EXPECT_NEAR(m.sldVolbar->Position(), 60, 2);
    EXPECT_EQ(w.SpeakerVolumes.back(), m.sldVolbar->Position());
}

TEST_F(MainCommandsTest, MuteKeyAndButtonToggleTheMenuAlwaysMutes)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    QTest::keyClick(&m, Qt::Key_M);
    // M mutes the engine and also sets the mute button's toggle state.
    EXPECT_TRUE(m.Engine().Muted());
    EXPECT_TRUE(m.mbMute->Toggle());
    EXPECT_EQ(Osd(m), Q(MLMSG_MAIN_07).trimmed());
    QTest::keyClick(&m, Qt::Key_M);
    EXPECT_FALSE(m.Engine().Muted());
    EXPECT_EQ(Osd(m), Q(MLMSG_MAIN_08).trimmed());

    for (int i = 0; i < 2; ++i) {
        // Triggered twice, the menu entry mutes both times instead of toggling.
        Entry(m, "mnuVolMute")->trigger();
        EXPECT_TRUE(m.Engine().Muted());
        EXPECT_EQ(Osd(m), Q(MLMSG_MAIN_07).trimmed());
    }
    // The button toggles, so it unmutes after the menu has muted.
    m.mbMute->OnClick(*m.mbMute);
    EXPECT_FALSE(m.Engine().Muted());
    EXPECT_TRUE(w.SpeakerVolumes.empty()) << "mute never touches the system volume";
}

// The key table's conditions: keys without one act with any modifier, "exactly Ctrl" and
// "exactly Alt" keys only so.
TEST_F(MainCommandsTest, KeyTableConditions)
{
    const auto path = MakeRecording(Folder, "keys.crd", "--duration 3 --size 352x288");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    const QString brightness = Q(MLMSG_POPUP_21);
    auto setting = [&](const QString& name, int value) {
        return QStringLiteral("[ %1 : %2 ]").arg(name).arg(value);
    };

    // E raises brightness from 0 in steps of 5; the OSD shows the setting's name and value.
    QTest::keyClick(&m, Qt::Key_E);
    EXPECT_EQ(Osd(m), setting(brightness, 5));
    QTest::keyClick(&m, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(Osd(m), setting(brightness, 10)) << "Ctrl+E raises the brightness like E";
    QTest::keyClick(&m, Qt::Key_R);
    EXPECT_EQ(Osd(m), setting(brightness, 5));
    QTest::keyClick(&m, Qt::Key_T);
    EXPECT_EQ(Osd(m), setting(Q(MLMSG_POPUP_22), 5));
    QTest::keyClick(&m, Qt::Key_U);
    EXPECT_EQ(Osd(m), setting(Q(MLMSG_POPUP_23), 5));
    QTest::keyClick(&m, Qt::Key_I);
    EXPECT_EQ(Osd(m), setting(Q(MLMSG_POPUP_23), 0));
    // Q resets the colours and shows MLMSG_POPUP_28 without a value.
    QTest::keyClick(&m, Qt::Key_Q);
    EXPECT_EQ(Osd(m), QStringLiteral("[ ") + Q(MLMSG_POPUP_28) + QStringLiteral(" ]"));

    const bool smallOn = m.Engine().SmallVideoOn();
    // Small video toggles only with exactly Alt; plain S and Ctrl+S leave it as it was.
    QTest::keyClick(&m, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&m, Qt::Key_S);
    EXPECT_EQ(m.Engine().SmallVideoOn(), smallOn) << "S and Ctrl+S do nothing";
    QTest::keyClick(&m, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(m.Engine().SmallVideoOn(), !smallOn);
    EXPECT_EQ(m.mnuSmallVideo->isChecked(), !smallOn);
    Entry(m, "mnuSmallVideo")->trigger();
    EXPECT_EQ(m.Engine().SmallVideoOn(), smallOn);

    // Space plays and pauses, Ctrl+Space stops.
    QTest::keyClick(&m, Qt::Key_Space);
    EXPECT_EQ(m.Engine().PlayState(), psPlaying);
    QTest::keyClick(&m, Qt::Key_Space);
    EXPECT_EQ(m.Engine().PlayState(), psPaused);
    QTest::keyClick(&m, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(m.Engine().PlayState(), psStopped);

    // Zoom keys, the number row and the numeric pad alike; Alt+O back to the video size.
    QTest::keyClick(&m, Qt::Key_4);
    // Key 4 doubles the 352x288 picture to 704x576, plus the window frame.
    EXPECT_EQ(m.size(), QSize(704 + TfrmBrisaMain::FrameWidth, 576 + TfrmBrisaMain::FrameHeight));
    QTest::keyClick(&m, Qt::Key_3, Qt::KeypadModifier);
    // Keypad 3 scales by 1.5: 352x288 becomes 528x432, checked on the display panel.
    EXPECT_EQ(m.pnlDisp->size(), QSize(528, 432));
    QTest::keyClick(&m, Qt::Key_1);
    // Key 1 at half size (176x144) is smaller than the window's minimum, so the window stops at
    // MinWidth by MinHeight.
    EXPECT_EQ(m.size(), QSize(TfrmBrisaMain::MinWidth, TfrmBrisaMain::MinHeight));
    QTest::keyClick(&m, Qt::Key_O);
    EXPECT_EQ(m.size(), QSize(TfrmBrisaMain::MinWidth, TfrmBrisaMain::MinHeight)) << "O alone does nothing";
    QTest::keyClick(&m, Qt::Key_4);
    QTest::keyClick(&m, Qt::Key_O, Qt::AltModifier);
    // Alt+O first needs a size other than the video's, set with key 4, so the switch to
    // wmVideoSize is visible.
    EXPECT_EQ(m.FWindowMode, wmVideoSize);
}

// Ctrl++ / Ctrl+- / Ctrl+0 move the pictures against the sound in 10 ms steps, say so on
// the OSD and are remembered for that recording only; plain +, - and 0 do nothing.
TEST_F(MainCommandsTest, PictureOffsetKeysStepShowAndAreRememberedPerRecording)
{
    const auto first = MakeRecording(Folder, "offset-a.crd", "--duration 2 --size 352x288");
    const auto second = MakeRecording(Folder, "offset-b.crd", "--duration 2 --size 352x288 --seed 2");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(first.string());
    ASSERT_TRUE(m.IsFileOpen());
    EXPECT_EQ(m.Engine().AvOffset(), 0);

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int offset;    // afterwards
        const char* osd; // none: the OSD is not about the offset
    } steps[] = {
        {Qt::Key_Plus, Qt::ControlModifier, 10, "[ A/V : +10 ms ]"},
        {Qt::Key_Equal, Qt::ControlModifier, 20, "[ A/V : +20 ms ]"}, // the + key without Shift
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 30, "[ A/V : +30 ms ]"},
        {Qt::Key_Plus, Qt::NoModifier, 30, nullptr},
        {Qt::Key_Minus, Qt::NoModifier, 30, nullptr},
        {Qt::Key_Minus, Qt::ControlModifier, 20, "[ A/V : +20 ms ]"},
        {Qt::Key_0, Qt::ControlModifier, 0, "[ A/V : +0 ms ]"},
        {Qt::Key_Minus, Qt::ControlModifier, -10, "[ A/V : -10 ms ]"},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::AltModifier, -10, nullptr},
    };
    // HideOSD before each key ensures that an OSD, when one shows, comes from that key alone.
    for (const auto& st : steps) {
        SCOPED_TRACE(testing::Message() << st.key << " with " << st.modifiers.toInt());
        m.HideOSD();
        QTest::keyClick(&m, st.key, st.modifiers);
        EXPECT_EQ(m.Engine().AvOffset(), st.offset);
        if (st.osd)
            EXPECT_EQ(Osd(m), QString::fromUtf8(st.osd));
        else
            EXPECT_FALSE(Osd(m).contains(QStringLiteral("A/V")));
    }

    // The second recording starts at 0; Ctrl++ then gives it +10.
    m.OpenRecording(second.string());
    EXPECT_EQ(m.Engine().AvOffset(), 0) << "another recording has its own";
    QTest::keyClick(&m, Qt::Key_Plus, Qt::ControlModifier);
    m.OpenRecording(first.string());
    EXPECT_EQ(m.Engine().AvOffset(), -10) << "remembered for the first";
    // The second recording's +10 is stored by the time the first is reopened.
    EXPECT_EQ(TRegMan::LoadAvOffset(second.string()), 10);
}

TEST_F(MainCommandsTest, SpeedKeysAndMenuSetTheSpeedWithAnOsdShowItBesideTheTimeAndKeepIt)
{
    const auto first = MakeRecording(Folder, "speed-a.crd", "--duration 2 --size 352x288");
    const auto second = MakeRecording(Folder, "speed-b.crd", "--duration 2 --size 352x288 --seed 2");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(first.string());
    ASSERT_TRUE(m.IsFileOpen());
    EXPECT_FALSE(m.lblSpeed->isVisible()) << "nothing beside the time at 1.0";

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        uint32_t speed; // afterwards
        bool osd;       // a speed OSD shows
    } steps[] = {
        {Qt::Key_BracketRight, Qt::NoModifier, 125, true},
        {Qt::Key_BracketRight, Qt::NoModifier, 150, true},
        {Qt::Key_BracketLeft, Qt::ShiftModifier, 140, true},  // a fine step
        {Qt::Key_BraceRight, Qt::ShiftModifier, 150, true},   // the same key as the layout names it
        {Qt::Key_BracketRight, Qt::NoModifier, 175, true},
        {Qt::Key_BracketRight, Qt::NoModifier, 200, true},
        {Qt::Key_BracketRight, Qt::NoModifier, 200, true},    // held at 2.0
        {Qt::Key_BracketRight, Qt::ControlModifier, 200, false},
        {Qt::Key_Backspace, Qt::NoModifier, 100, true},
        {Qt::Key_BracketLeft, Qt::NoModifier, 75, true},
        {Qt::Key_BracketLeft, Qt::NoModifier, 50, true},
        {Qt::Key_BraceLeft, Qt::ShiftModifier, 50, true},     // held at 0.5
        {Qt::Key_Backspace, Qt::AltModifier, 50, false},
    };
    // Steps: ] adds 25 up to a cap of 2.0, and Shift+[ or Shift+] moves by 10. Backspace returns
    // to 1.0, [ takes 25 down to a floor of 0.5, and Ctrl or Alt with these keys does nothing.
    for (const auto& st : steps) {
        SCOPED_TRACE(testing::Message() << st.key << " with " << st.modifiers.toInt());
        m.HideOSD();
        QTest::keyClick(&m, st.key, st.modifiers);
        EXPECT_EQ(m.Engine().Speed(), st.speed);
        const QString text = QString::fromStdString(FormatSpeed(st.speed));
        if (st.osd)
            EXPECT_EQ(Osd(m), QString::fromStdString(FormatLangText(LangText(MLMSG_SPEED_OSD), {FormatSpeed(st.speed)})).trimmed());
        else
            EXPECT_EQ(Osd(m), QString());
        // The label beside the time shows only away from 1.0, but its text is kept current even
        // while hidden.
        EXPECT_EQ(m.lblSpeed->isVisible(), st.speed != 100);
        EXPECT_EQ(m.lblSpeed->text(), text);
    }

    // The submenu comes right after the size submenu, with the keys beside its entries.
    const QList<QAction*> entries = m.pmFunction->actions();
    const auto size = entries.indexOf(m.mnuSize->menuAction());
    ASSERT_GE(size, 0);
    ASSERT_LT(size + 1, entries.size());
    EXPECT_EQ(entries[size + 1], m.mnuSpeed->menuAction());
    EXPECT_EQ(m.mnuSpeed->title(), Q(MLMSG_SPEED_MENU));
    EXPECT_EQ(ShortcutOf(Entry(m, "mnuSpeedSlower")), QStringLiteral("["));
    EXPECT_EQ(ShortcutOf(Entry(m, "mnuSpeedFaster")), QStringLiteral("]"));
    EXPECT_EQ(ShortcutOf(Entry(m, "mnuSpeed100")), QStringLiteral("Backspace"));
    QStringList values;
    for (QAction* item : m.mnuSpeeds)
        values << item->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(values, (QStringList{"\u00d70.5", "\u00d70.75", "\u00d71.0", "\u00d71.25", "\u00d71.5", "\u00d71.75", "\u00d72.0"}));
    // mnuSpeed50 is checked because the steps above ended at 0.5.
    EXPECT_TRUE(Entry(m, "mnuSpeed50")->isChecked());
    Entry(m, "mnuSpeed175")->trigger();
    EXPECT_EQ(m.Engine().Speed(), 175u);
    EXPECT_TRUE(Entry(m, "mnuSpeed175")->isChecked());
    EXPECT_FALSE(Entry(m, "mnuSpeed50")->isChecked());
    // Slower from 1.75 goes to the 1.5 entry, a 25 step.
    Entry(m, "mnuSpeedSlower")->trigger();
    EXPECT_EQ(m.Engine().Speed(), 150u);
    EXPECT_TRUE(Entry(m, "mnuSpeed150")->isChecked());

    // A speed between the entries checks none of them; it lasts for the next recording.
    QTest::keyClick(&m, Qt::Key_BracketRight, Qt::ShiftModifier);
    for (QAction* item : m.mnuSpeeds)
        EXPECT_FALSE(item->isChecked()) << item->objectName().toStdString();
    m.OpenRecording(second.string());
    // The speed carries over into the next recording that is opened.
    EXPECT_EQ(m.Engine().Speed(), 160u);
    EXPECT_TRUE(m.lblSpeed->isVisible());
    EXPECT_EQ(m.lblSpeed->text(), QString::fromUtf8("\u00d71.6"));
}

TEST_F(MainCommandsTest, FunctionMenuHasEveryEntryWithItsShortcutAndActsLikeTheKeys)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    const struct Case {
        const char* Name;
        const char* Shortcut;
    } entries[] = {
        {"mnuFileOpen", "F2"},       {"mnuFileInfo", "F4"},      {"mnuExport", ""},           {"mnuPlay", "Space"},
        {"mnuStop", "Ctrl+Space"},
        {"mnuSmallVideo", "Alt+S"},  {"mnuDefaultColor", "Q"},   {"mnuIncBrightness", "E"},   {"mnuDecBrightness", "R"},
        {"mnuIncContrast", "T"},     {"mnuDecContrast", "Y"},    {"mnuIncSaturation", "U"},   {"mnuDecSaturation", "I"},
        {"mnuVolDown", "Down"},      {"mnuVolUp", "Up"},         {"mnuVolMute", "M"},         {"mnuX05", "1"},
        {"mnuX10", "2"},             {"mnuX15", "3"},            {"mnuX20", "4"},             {"mnuOriginalSize", "Alt+O"},
        {"mnuFullSize", "Enter"},    {"mnuLangKor", ""},         {"mnuLangEng", ""},          {"mnuLangJpn", ""},
        {"mnuInfo", ""},             {"mnuClose", "Alt+F4"},
    };
    // Every entry exists, its shortcut column matches the list (empty meaning none), and its
    // caption is not blank.
    for (const Case& c : entries) {
        SCOPED_TRACE(c.Name);
        QAction* item = Entry(m, c.Name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ShortcutOf(item), QLatin1String(c.Shortcut));
        EXPECT_FALSE(item->text().section(QLatin1Char('\t'), 0, 0).isEmpty());
    }
    // The brightness caption is two table texts joined by three spaces.
    EXPECT_EQ(Entry(m, "mnuIncBrightness")->text().section(QLatin1Char('\t'), 0, 0),
              Q(MLMSG_POPUP_21) + QStringLiteral("   ") + Q(MLMSG_POPUP_25));
    EXPECT_EQ(Entry(m, "mnuInfo")->text(), Q(MLMSG_MAIN_00) + QLatin1Char(' ') + Q(MLMSG_POPUP_34));
    EXPECT_TRUE(Entry(m, "mnuLangKor")->isChecked() || Entry(m, "mnuLangEng")->isChecked());

    // The picture entries act like their keys.
    Entry(m, "mnuIncContrast")->trigger();
    EXPECT_EQ(Osd(m), QStringLiteral("[ %1 : 5 ]").arg(Q(MLMSG_POPUP_22)));
    m.SetVolume(50);
    Entry(m, "mnuVolUp")->trigger();
    // Up from 50 adds the same 5 as the key.
    EXPECT_EQ(m.sldVolbar->Position(), 55);

    // The function button and a right click on the picture open the menu.
    m.mbFunction->OnClick(*m.mbFunction);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.pmFunction->isVisible(); }, 2000));
    m.pmFunction->hide();
    // A context-menu event on the picture must open the same function menu as the button.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(30, 30), m.pnlDisp->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(m.pnlDisp, &right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.pmFunction->isVisible(); }, 2000));
    m.pmFunction->hide();
}

TEST_F(MainCommandsTest, RecentMenuKeepsTheSevenNewestAndReportsAMissingFile)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    {
        // The stored recent list is emptied first, so the count of seven below does not depend on
        // earlier runs.
        TRegMan clean;
        clean.LoadRecent();
        // Iterating a copy, because RemoveRecent changes the list being walked.
        for (const std::string& path : std::vector<std::string>(clean.RecentList()))
            clean.RemoveRecent(path);
        clean.SaveRecent();
    }
    EXPECT_FALSE(m.BuildRecentMenu()) << "an empty list opens nothing";

    std::vector<std::string> paths;
    // Eight single-record recordings, each opened in turn, so r0 is the one pushed out.
    for (int i = 0; i < 8; ++i) {
        qrv::test::RecordingFixture f;
        f.AddAudio(10, 1, qrv::test::CountingBytes(20));
        const auto path = Folder / ("r" + std::to_string(i) + ".crd");
        f.WriteTo(path);
        m.OpenRecording(path.string());
        ASSERT_TRUE(m.IsFileOpen());
        paths.push_back(path.string());
    }
    ASSERT_TRUE(m.BuildRecentMenu());
    QStringList shown;
    // The header and separators are skipped, as are actions whose data is negative; only path
    // entries are collected.
    for (QAction* item : m.pmOpened->actions())
        if (!item->isSeparator() && item->data().toInt() >= 0)
            shown << item->text();
    QStringList newestFirst;
    for (int i = 7; i >= 1; --i)
        newestFirst << QString::fromStdString(paths[static_cast<size_t>(i)]);
    EXPECT_EQ(shown, newestFirst);
    // The menu's first action is the MLMSG_POPUP_09 header.
    EXPECT_EQ(m.pmOpened->actions().front()->text(), Q(MLMSG_POPUP_09));

    // A removed file: the message, nothing opened, and the entry stays.
    std::filesystem::remove(paths[3]);
    for (QAction* item : m.pmOpened->actions())
        if (item->text() == QString::fromStdString(paths[3]))
            item->trigger();
    ASSERT_EQ(w.Messages.size(), 1u);
    EXPECT_EQ(w.Messages[0].Text, Q(MLMSG_MAIN_04));
    EXPECT_EQ(w.Messages[0].Caption, Q(MLMSG_ERROR));
    EXPECT_EQ(w.Messages[0].Flags, 0x10040u);
    // The failed open leaves the last recording, r7, open.
    EXPECT_EQ(m.Reader().FileName(), paths[7]);
    ASSERT_TRUE(m.BuildRecentMenu());
    // Still the header, one more action and seven paths, so the missing file's entry is kept.
    EXPECT_EQ(m.pmOpened->actions().size(), 1 + 1 + 7);

    // Choosing an entry opens and plays it.
    for (QAction* item : m.pmOpened->actions())
        if (item->text() == QString::fromStdString(paths[5]))
            item->trigger();
    EXPECT_EQ(m.Reader().FileName(), paths[5]);
}

// Switching to English changes every caption, hint and menu text, and the next start is
// in English.
TEST_F(MainCommandsTest, LanguageSwitchChangesEveryTextAndIsStored)
{
    // The shipped files must exist beside the executable while this test runs; their destructor
    // restores the built-in texts.
    const TShippedLanguageFiles files;
    TLanguageTable expected;
    expected.LoadFile(files.English);
    auto Eng = [&](TLangMsg key) { return QString::fromStdString(expected.Text(key)); };
    {
        TWindow w;
        TfrmBrisaMain& m = w.Window;
        m.show();
        // Choosing Korean first pins a known starting point: the hints then show the built-in
        // texts.
        Entry(m, "mnuLangKor")->trigger();
        ASSERT_EQ(m.mbPlay->Hint(), QString::fromUtf8(BuiltInText(MLMSG_HINT_01)));
        Entry(m, "mnuLangEng")->trigger();
        EXPECT_TRUE(Entry(m, "mnuLangEng")->isChecked());
        EXPECT_EQ(m.Language(), LangEnglish);
        EXPECT_EQ(m.windowTitle(), Eng(MLMSG_MAIN_00));
        EXPECT_EQ(m.mbPlay->Hint(), Eng(MLMSG_HINT_01));
        EXPECT_EQ(m.mbFunction->Hint(), Eng(MLMSG_MAIN_06));
        EXPECT_EQ(Entry(m, "mnuFileOpen")->text(), Eng(MLMSG_POPUP_01) + QStringLiteral("\tF2"));
        EXPECT_EQ(m.mnuAudio->title(), Eng(MLMSG_POPUP_04));
        EXPECT_EQ(Entry(m, "mnuLangJpn")->text(), Eng(MLMSG_POPUP_32));
        // Qt's own dialog strings follow the chosen language: untranslated in English, translated
        // for Japanese, and English again after switching back.
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
        Entry(m, "mnuLangJpn")->trigger();
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"))
            << "Qt's own dialog texts follow the language (package qt6-translations-l10n)";
        Entry(m, "mnuLangEng")->trigger();
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
        // After this the stored settings say English, and the next window starts in it.
        m.FormDestroy();
    }
    TRegMan settings;
    settings.Load();
    EXPECT_EQ(settings.Language, LangEnglish);
    {
        TWindow w;
        w.Window.show();
        EXPECT_EQ(w.Window.mbPlay->Hint(), Eng(MLMSG_HINT_01)) << "the next start is in English";
        Entry(w.Window, "mnuLangKor")->trigger();
        EXPECT_EQ(w.Window.mbPlay->Hint(), QString::fromUtf8(BuiltInText(MLMSG_HINT_01)));
        w.Window.FormDestroy();
    }
    // The stored language is set back to 0 so that other tests start as before.
    settings.Language = 0;
    settings.Save();
}

// F4 on a recording: the dialog edits the summary, OK hands the header to the reader, and
// the file has it after the recording is closed.
TEST_F(MainCommandsTest, FileInformationEditsTheSummaryIntoTheFile)
{
    const auto path = MakeRecording(Folder, "info.crd", "--duration 2 --size 160x120");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    // F4 with no recording open shows no message and opens no dialog.
    QTest::keyClick(&m, Qt::Key_F4);
    EXPECT_TRUE(w.Messages.empty()) << "nothing open: nothing happens";
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());

    bool shown = false;
    OnNextModal<TfrmFileInfo>([&](TfrmFileInfo* dialog) {
        shown = true;
        dialog->TntMemo1->setPlainText(QStringLiteral("agenda"));
        dialog->btnOK->click();
    });
    QTest::keyClick(&m, Qt::Key_F4);
    EXPECT_TRUE(shown);
    // OK hands the new header to the reader, which marks it modified.
    EXPECT_TRUE(m.Reader().HeaderModified());
    // Closing the reader puts the header into the file; it is then read back from disk.
    m.Reader().Close();
    RecordingHeader written;
    ASSERT_TRUE(TReadMan::ReadHeader(path.string(), written));
    EXPECT_EQ(DecodeSummary(written.SummaryText.Text()), "agenda");
}

// The first showing's volume set-up against a private sound server at 40 % and muted: the
// slider shows 40 and the output is unmuted; the Up key then sets 45 % on the server.
TEST_F(MainCommandsTest, VolumeSliderFollowsTheSystemVolumeAndSetsIt)
{
    PrivatePulseServer server;
    // Without a private sound server the test is skipped, not failed.
    if (!server.Start())
        GTEST_SKIP() << server.Failure();
    ASSERT_TRUE(server.Pactl({"set-sink-volume", PrivatePulseServer::SinkA, "40%"}));
    ASSERT_TRUE(server.Pactl({"set-sink-mute", PrivatePulseServer::SinkA, "1"}));
    TfrmBrisaMain m; // the system volume for real; no sound of its own
    // With no sound output of its own, the slider drives the server's system volume.
    m.SoundOutputExists = [] { return false; };
    m.show();
    // Setting up volume control reads the server's 40 % and unmutes the output.
    ASSERT_TRUE(m.InitVolumeControl());
    EXPECT_EQ(m.sldVolbar->Position(), 40);
    EXPECT_EQ(m.sldVolbar->toolTip(), QStringLiteral("40%"));
    EXPECT_EQ(server.Muted(PrivatePulseServer::SinkA), false);
    QTest::keyClick(&m, Qt::Key_Up);
    // Up adds 5 on the server: 40 becomes 45.
    EXPECT_EQ(server.VolumePercent(PrivatePulseServer::SinkA), 45);
    m.WMQueryEndSession();
}

// Hints show while the pointer rests on a button, also when the window is not the active
// one (without a window manager it never is).
TEST_F(MainCommandsTest, HintsShowOnAnInactiveWindow)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    QWidget other;
    other.show();
    other.activateWindow();
    // This waits until the other window is active, so the hint is tested on an inactive main
    // window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.isActiveWindow(); }, 2000));
    QTest::mouseMove(m.mbPlay, QPoint(10, 10));
    // Tooltips appear after a delay, so the test waits up to 3 s for one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), m.mbPlay->Hint());
    QToolTip::hideText();
}

} // namespace

namespace {

// Pictures of the function menu, its submenus and the recent-files menu in Korean and in
// English, and of the open dialog, for a person to look at: run with QRV_SCREENSHOT_DIR set
// (under a real X server: QT_QPA_PLATFORM=xcb xvfb-run -a ...). Skipped without it.
TEST_F(MainCommandsTest, MenuScreenshots)
{
    // Without QRV_SCREENSHOT_DIR set and non-empty, nothing is written and the test is skipped.
    const char* folder = std::getenv("QRV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "set QRV_SCREENSHOT_DIR to write the pictures";
    const QDir out(QString::fromLocal8Bit(folder));
    QDir().mkpath(out.path());
    const TShippedLanguageFiles files;
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    // Three opened recordings fill the recent menu for its pictures.
    for (int i = 0; i < 3; ++i) {
        qrv::test::RecordingFixture f;
        f.AddAudio(10, 1, qrv::test::CountingBytes(20));
        const auto path = Folder / ("meeting-2026-12-0" + std::to_string(i + 1) + ".crd");
        f.WriteTo(path);
        m.OpenRecording(path.string());
    }
    auto save = [&](QMenu* menu, const QString& name) {
        // The menu is popped up and given 150 ms to paint before it is grabbed and saved as a PNG.
        menu->popup(QPoint(40, 40));
        QTest::qWait(150);
        EXPECT_TRUE(menu->grab().save(out.filePath(name + QStringLiteral(".png"))));
        menu->hide();
    };
    // Each menu and the open dialog are captured once per language, with ko or en in the file
    // name.
    for (const auto& [code, tag] : {std::pair{LangKorean, "ko"}, std::pair{LangEnglish, "en"}}) {
        m.SetLanguage(code);
        const QString suffix = QStringLiteral("-") + QLatin1String(tag);
        save(m.pmFunction, QStringLiteral("menu-function") + suffix);
        for (QMenu* sub : {m.mnuPlayM, m.mnuVideo, m.mnuAudio, m.mnuSize, m.mnuLang})
            save(sub, QStringLiteral("menu-") + sub->objectName() + suffix);
        ASSERT_TRUE(m.BuildRecentMenu());
        save(m.pmOpened, QStringLiteral("menu-recent") + suffix);
        // The unique_ptr deletes each open dialog after it is grabbed and rejected.
        std::unique_ptr<QFileDialog> dialog(
            CreateOpenRecordingDialog(&m, Q(MLMSG_MAIN_05), QString::fromStdString(Folder.Path().string())));
        dialog->open();
        QTest::qWait(400);
        EXPECT_TRUE(dialog->grab().save(out.filePath(QStringLiteral("open-dialog") + suffix + QStringLiteral(".png"))));
        dialog->reject();
    }
    m.FormDestroy();
    TRegMan settings;
    settings.Load();
    // The stored language is set back to 0, since SetLanguage changed it.
    settings.Language = 0;
    settings.Save();
}

} // namespace

// ---- finding one's way: skip keys, frame steps, the playbar's preview -------------------------

TEST_F(MainCommandsTest, SkipAndFrameStepKeysMoveThePositionWithAnOsdOfTheNewTime)
{
    // Slides at 0.5, 5.5, 10.5 and 15.5 s; a key frame every 2 s.
    const auto path = MakeRecording(Folder, "skip.crd", "--duration 20 --size 352x288 --fps 25 --gop 50");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    TPlaybackEngine& e = m.Engine();
    // Playing briefly and then pausing leaves the engine paused near the start, the state each key
    // below is checked from.
    m.Play();
    QTest::qWait(200);
    m.Pause();
    const int32_t total = e.TotalTime();

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int32_t from; // ms: at least
        int32_t to;   // ms: below; -1: unchanged, no OSD
    } steps[] = {
        {Qt::Key_Home, Qt::NoModifier, 0, 1},
        {Qt::Key_Right, Qt::NoModifier, 5000, 5100},
        {Qt::Key_Right, Qt::ShiftModifier, total, total + 1},
        {Qt::Key_Left, Qt::ShiftModifier, 0, 1},
        {Qt::Key_Right, Qt::ControlModifier, 500, 501},
        {Qt::Key_Right, Qt::ControlModifier, 5500, 5501},
        {Qt::Key_Left, Qt::ControlModifier, 500, 501},
        {Qt::Key_End, Qt::NoModifier, total, total + 1},
        {Qt::Key_Left, Qt::AltModifier, 0, -1},
        {Qt::Key_Home, Qt::ControlModifier, 0, -1},
    };
    // Steps: Home goes to 0, Right adds 5 s, and Shift+Right or Shift+Left jump to the end or
    // start. Ctrl+Right and Ctrl+Left go to the next or previous slide (0.5, 5.5, then back to
    // 0.5), and End goes to the total. Alt+Left and Ctrl+Home change nothing and show no OSD.
    for (const auto& st : steps) {
        SCOPED_TRACE(testing::Message() << st.key << " with " << st.modifiers.toInt());
        m.HideOSD();
        const int32_t before = e.PositionTime();
        QTest::keyClick(&m, st.key, st.modifiers);
        if (st.to < 0) {
            EXPECT_EQ(e.PositionTime(), before);
            EXPECT_EQ(Osd(m), QString());
            continue;
        }
        EXPECT_GE(e.PositionTime(), st.from);
        EXPECT_LT(e.PositionTime(), st.to);
        EXPECT_EQ(Osd(m), QString::fromStdString("[ " + FormatTimePair(e.PositionTime(), total) + " ]"));
        // Every move leaves the engine paused and shows the new time against the total.
        EXPECT_EQ(e.PlayState(), psPaused);
    }

    // Frame steps, paused: one video frame (40 ms) each way.
    QTest::keyClick(&m, Qt::Key_Home);
    QTest::keyClick(&m, Qt::Key_Right);
    // At 5 s, between the key frames at 4 and 6 s, the seek goes on to the exact frame, so the
    // test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !e.SeekRunning(); }, 5000)) << "the exact frame after the key frame's";
    const int32_t shown = e.ShownVideoIndex();
    ASSERT_GE(shown, 0);
    // Period steps one frame forward; a Comma returns to the same frame, and a second Comma goes
    // earlier still.
    QTest::keyClick(&m, Qt::Key_Period);
    const int32_t next = e.ShownVideoIndex();
    EXPECT_GT(next, shown);
    QTest::keyClick(&m, Qt::Key_Comma);
    EXPECT_EQ(e.ShownVideoIndex(), shown);
    QTest::keyClick(&m, Qt::Key_Comma);
    EXPECT_LT(e.ShownVideoIndex(), shown);
}

TEST_F(MainCommandsTest, HoveringOverThePlaybarShowsTheKeyFrameThereAndItsTime)
{
    const auto path = MakeRecording(Folder, "hover.crd", "--duration 20 --size 640x360 --fps 25 --gop 50");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.resize(900, 620);
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    m.Play();
    QTest::qWait(300);
    m.Pause();

    TSkinSlider& bar = *m.sldPlaybar;
    auto hover = [&](int x) {
        const QPointF at(x, bar.height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, bar.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &move);
    };
    TPlaybarPreview& preview = *m.pnlPlaybarPreview;
    // Three quarters of the 20 s bar is about 15 s; with key frames every 2 s there are 10 of
    // them, and index 7 is the one at 14 s.
    const int x = bar.ThumbCentre(bar.Max() * 3 / 4); // about 15 s: the key frame of 14 s
    hover(x);
    ASSERT_TRUE(preview.isVisible());
    ASSERT_EQ(preview.Previews()->Count(), 10);
    EXPECT_EQ(preview.ShownKey(), 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.HasPicture(); }, 5000)) << "decoded on the worker";
    // The box is the picture width plus 6 pixels of border.
    EXPECT_EQ(preview.width(), TPlaybarPreview::PictureWidth + 6);
    EXPECT_LE(preview.geometry().bottom(), bar.mapTo(&m, QPoint(0, 0)).y()) << "above the playbar";
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.Previews()->Decoded() == 5; }, 5000));
    QTest::qWait(50);
    // After a further 50 ms the decoded count is still 5, so decoding stopped near the hovered key
    // frame.
    EXPECT_EQ(preview.Previews()->Decoded(), 5u) << "the key frame and its neighbours, not the recording";

    if (const char* folder = std::getenv("QRV_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0') {
        QTest::qWait(100);
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(m.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("playbar-preview.png"))));
    }

    // A cached key frame shows at once; leaving the bar hides the box.
    hover(bar.ThumbCentre(bar.Max() * 3 / 4 + 5));
    EXPECT_TRUE(preview.HasPicture());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&bar, &leave);
    EXPECT_FALSE(preview.isVisible());
}

TEST_F(MainCommandsTest, TheSlideStripMarksTheSlideInForceAndAClickPlaysFromASlide)
{
    // Slides at 0.5, 5.5, ... 25.5 s.
    const auto path = MakeRecording(Folder, "slides.crd", "--duration 30 --size 640x360 --picture-every 5");
    // The stored setting is switched off first, so the strip starts hidden whatever an earlier run
    // saved.
    TRegMan::SaveSlideStripOn(false);
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.resize(900, 620);
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    TSlideStrip& strip = *m.pnlSlideStrip;
    EXPECT_FALSE(strip.isVisible()) << "off until asked for";
    Entry(m, "mnuSlideStrip")->trigger();
    ASSERT_TRUE(strip.isVisible());
    EXPECT_TRUE(TRegMan::LoadSlideStripOn());
    // A 30 s recording with a picture every 5 s has six slides, at 0.5 through 25.5 s.
    EXPECT_EQ(strip.Count(), 6);
    EXPECT_EQ(strip.geometry().bottom(), m.pnlDisp->height() - 1) << "along the display's bottom";
    EXPECT_EQ(strip.width(), m.pnlDisp->width());

    TPlaybackEngine& e = m.Engine();
    m.Play();
    QTest::qWait(200);
    m.Pause();
    // At about 0.2 s no slide is in force yet.
    EXPECT_EQ(strip.Current(), -1) << "before the first slide";
    QTest::keyClick(&m, Qt::Key_Right); // about 5.2 s: still the first slide's time
    EXPECT_EQ(strip.Current(), 0);
    QTest::keyClick(&m, Qt::Key_Right, Qt::ControlModifier); // the slide of 5.5 s
    EXPECT_EQ(strip.Current(), 1);

    // A click on the fourth slide plays from its record.
    const int x = TSlideStrip::Spacing + 3 * (TSlideStrip::ThumbWidth + TSlideStrip::Spacing) + TSlideStrip::ThumbWidth / 2;
    ASSERT_EQ(strip.SlideAt(x), 3);
    QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(x, TSlideStrip::StripHeight / 2));
    EXPECT_EQ(strip.Current(), 3);
    // The click moves to slide 3's time, 15.5 s.
    EXPECT_EQ(e.PositionTime(), 15500);
    EXPECT_EQ(m.lblTime->text().left(8), QStringLiteral("00:00:15"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !e.SeekRunning(); }, 5000));
    // An x just inside the left margin, before the first box, hits no slide.
    EXPECT_EQ(strip.SlideAt(TSlideStrip::Spacing - 1), -1) << "between the boxes";

    if (const char* folder = std::getenv("QRV_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0') {
        QTest::qWait(100);
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(m.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("slide-strip.png"))));
    }
    // Toggling the strip off hides it and stores the off setting.
    Entry(m, "mnuSlideStrip")->trigger();
    EXPECT_FALSE(strip.isVisible());
    EXPECT_FALSE(TRegMan::LoadSlideStripOn());
}

TEST_F(MainCommandsTest, ARecordingOpensWhereItWasLeftAndSaysSoWhenItPlays)
{
    const auto path = MakeRecording(Folder, "resume.crd", "--duration 20 --size 352x288");
    // Resume must be on for the reopened recording to start where it was left.
    TRegMan::SaveResumeOn(true);
    TResumeStore store;
    const auto key = TResumeKey::Of(path.string());
    ASSERT_TRUE(key);
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    // Found the index of 12 s through the window's own engine, then left there.
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    // Skipping 12 s through the window's own engine gives the record index that the store then
    // saves for the recording's key.
    m.Engine().SkipBy(12000);
    const int32_t index = m.Engine().CurIndex();
    ASSERT_TRUE(store.Save(*key, {index, m.Engine().PositionTime()}, false));
    const auto other = MakeRecording(Folder, "other.crd", "--duration 2 --size 352x288");
    // Opening another recording in between makes the reopen below read its place from the store.
    m.OpenRecording(other.string());

    m.OpenRecording(path.string());
    EXPECT_EQ(m.Engine().CurIndex(), index);
    EXPECT_EQ(m.lblTime->text().left(8), QStringLiteral("00:00:12"));
    const QString resumed = QString::fromStdString(FormatLangText(LangText(MLMSG_NAV_RESUMED), {"00:00:12"})).trimmed();
    EXPECT_EQ(Osd(m), resumed);
    m.Play();
    // The play OSD does not replace the resumed message the first time.
    EXPECT_EQ(Osd(m), resumed) << "not hidden by the play OSD";
    QTest::qWait(100);
    m.Pause();
    // Pausing saves the position again, now at or past 12 s.
    EXPECT_GE(store.Find(*key)->TimeMs, 12000) << "saved at the pause";
    m.Play();
    // A second play shows its own OSD instead of the resumed message.
    EXPECT_NE(Osd(m), resumed) << "only the first play";
    m.Stop();
}
