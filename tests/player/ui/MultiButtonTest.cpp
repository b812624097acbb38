/*
 * Tests TMultiButton_QRV on Qt's offscreen platform. The tests cover how it sizes from its first
 * set's normal picture, the box it draws when a picture is missing, the states it moves through on
 * mouse, enable, down and toggle changes, its enter and leave callbacks, and the hint taken from
 * the active set. Each picture is a solid colour unique to its (set, state), so grabbing the
 * widget and reading its centre pixel tells which picture is drawn. One QApplication serves the
 * whole suite, and synthetic events go straight to the button through sendEvent, so no event loop
 * is run.
 */
#include "MultiButton_QRV.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace qrv;

namespace {

// Size of the default pictures; Face samples (W / 2, H / 2), so any picture checked through Face
// must cover that point.
constexpr int W = 24;
constexpr int H = 12;

// A distinct solid colour for each picture, so that a grab tells which one is drawn.
QColor FaceColour(int set, int state) { return QColor(30 + 50 * state, set == 1 ? 60 : 180, 90); }

// A pixmap of the given size filled with FaceColour(set, state); for example, set 2, state 1 gives
// (80, 180, 90).
QPixmap Solid(int set, int state, QSize size = {W, H})
{
    QPixmap p(size);
    p.fill(FaceColour(set, state));
    return p;
}

class MultiButtonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the QApplication is built, because Qt picks its platform plugin at
        // construction; the final 1 overwrites any value already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps references to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "player_window_tests";
        static char* argv[] = {name, nullptr};
        // Only one QApplication may exist, so an instance made earlier in the process is reused;
        // s_app is never deleted and lasts until exit.
        if (QApplication::instance() == nullptr)
            s_app = new QApplication(argc, argv);
    }

    // Fills states 0 to 3 of both sets; the sequences below read 0 as normal, 1 as over, 2 as
    // pressed and 3 as disabled.
    static void GiveBothSets(TMultiButton_QRV& b)
    {
        for (int set : {1, 2})
            for (int state = 0; state < 4; ++state)
                b.SetImage(set, static_cast<TMultiButton_QRV::TState>(state), Solid(set, state));
    }

    // The picture the button shows now, as (set, state); (0, -1) for anything else.
    static std::pair<int, int> Face(TMultiButton_QRV& b)
    {
        // The centre pixel is compared exactly, so any scaling or blending of the picture makes
        // the result (0, -1).
        const QColor c = b.grab().toImage().pixelColor(W / 2, H / 2);
        for (int set : {1, 2})
            for (int state = 0; state < 4; ++state)
                if (c == FaceColour(set, state))
                    return {set, state};
        return {0, -1};
    }

    static void Enter(TMultiButton_QRV& b)
    {
        // Local, scene and global positions are all (2, 2); this synthetic event does not move the
        // real cursor.
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&b, &e);
    }
    static void Leave(TMultiButton_QRV& b)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&b, &e);
    }
    static void Mouse(TMultiButton_QRV& b, QEvent::Type type, QPointF at)
    {
        // The fifth argument is the buttons held after the event: the left button during a press,
        // none after a release.
        QMouseEvent e(type, at, b.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&b, &e);
    }

    static inline QApplication* s_app = nullptr;
};

// With no picture the button starts at 100 x 20 and resizes freely. Once set 1 has a normal
// picture, the button is held at that picture's size and resize() is ignored. A later set 1 normal
// picture resizes it again.
TEST_F(MultiButtonTest, TakesTheSizeOfItsFirstNormalPictureAndKeepsIt)
{
    TMultiButton_QRV plain;
    EXPECT_EQ(plain.size(), QSize(100, 20));
    plain.resize(60, 30);
    EXPECT_EQ(plain.size(), QSize(60, 30)) << "without a picture the button sizes freely";

    TMultiButton_QRV b;
    b.SetImage2Normal(Solid(2, 0, {50, 50}));
    EXPECT_EQ(b.size(), QSize(100, 20)) << "only the first set's normal picture sizes the button";
    b.SetImage1Normal(Solid(1, 0));
    EXPECT_EQ(b.size(), QSize(W, H));
    b.resize(200, 80);
    EXPECT_EQ(b.size(), QSize(W, H));
    b.SetImage1Normal(Solid(1, 0, {30, 16}));
    EXPECT_EQ(b.size(), QSize(30, 16));
}

// All four set 1 pictures are 140 x 30, which gives the button that size before set 2, which has
// no pictures, becomes active.
TEST_F(MultiButtonTest, MissingPictureShowsTheNamedBoxAtTheControlSize)
{
    // Large enough that the box's inside shows beside the text.
    const QSize big(140, 30);
    TMultiButton_QRV b;
    for (int state = 0; state < 4; ++state)
        b.SetImage(1, static_cast<TMultiButton_QRV::TState>(state), Solid(1, state, big));
    // Confirms that set 1's normal picture fills the centre, so the box seen next comes only from
    // the toggle.
    ASSERT_EQ(b.grab().toImage().pixelColor(70, 15), FaceColour(1, 0));

    b.SetToggle(true); // set 2 has no pictures at all
    const QImage shown = b.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::black)) << "the box's border";
    EXPECT_EQ(shown.pixelColor(big.width() - 1, big.height() - 1), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(big.width() - 3, big.height() - 3), QColor(Qt::white)) << "the box's inside";
    bool text = false;
    // Scans x 2 to 19 and y 2 to 28 for any pixel darker than mid lightness; starting at 2 keeps
    // the one-pixel black border at 0 out of the search.
    for (int y = 2; y < big.height() - 1 && !text; ++y)
        for (int x = 2; x < 20 && !text; ++x)
            text = shown.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(text) << "the text \"MButton_QRV\" starts at (2, 2)";

    // A smaller over picture leaves the box showing around it.
    b.SetToggle(false);
    // Only 10 x 10 against the 140 x 30 control, so after Enter the over picture covers the
    // top-left corner and the box still shows at (137, 27).
    b.SetImage1Over(Solid(1, 1, {10, 10}));
    Enter(b);
    const QImage over = b.grab().toImage();
    EXPECT_EQ(over.pixelColor(5, 5), FaceColour(1, 1));
    EXPECT_EQ(over.pixelColor(big.width() - 3, big.height() - 3), QColor(Qt::white));
}

// Each step acts on the button and then names the state and the picture it must show.
enum class Act { Enter, Leave, PressIn, ReleaseIn, ReleaseOut, Disable, Enable, DownOn, DownOff, ToggleOn, ToggleOff };

// One action, followed by the State() and Down() expected right after it.
struct Step {
    Act Action;
    int State;
    bool Down;
};

// AllowDown lets a press latch the button down; Clicks is the number of OnClick calls expected
// once all steps have run.
struct Sequence {
    const char* Name;
    bool AllowDown;
    std::vector<Step> Steps;
    int Clicks;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.Name; }

class MultiButtonStateTest : public MultiButtonTest, public ::testing::WithParamInterface<Sequence> {};

// After every step the drawn face must come from set 2 while toggled and from set 1 otherwise, in
// the step's expected state.
TEST_P(MultiButtonStateTest, FollowsTheStateTable)
{
    const Sequence& seq = GetParam();
    TMultiButton_QRV b;
    GiveBothSets(b);
    b.AllowDown = seq.AllowDown;
    int clicks = 0;
    b.OnClick = [&](TMultiButton_QRV& sender) {
        // The callback receives the button itself as sender.
        EXPECT_EQ(&sender, &b);
        ++clicks;
    };
    int step = 0;
    for (const Step& s : seq.Steps) {
        // Labels any failure with the sequence name and the step index.
        SCOPED_TRACE(std::string(seq.Name) + ", step " + std::to_string(step++));
        switch (s.Action) {
        case Act::Enter: Enter(b); break;
        case Act::Leave: Leave(b); break;
        case Act::PressIn: Mouse(b, QEvent::MouseButtonPress, {3, 3}); break;
        case Act::ReleaseIn: Mouse(b, QEvent::MouseButtonRelease, {3, 3}); break;
        // x = W + 40 = 64 lies beyond the 24-pixel-wide button, so the release happens outside it.
        case Act::ReleaseOut: Mouse(b, QEvent::MouseButtonRelease, {W + 40.0, 3}); break;
        case Act::Disable: b.setEnabled(false); break;
        case Act::Enable: b.setEnabled(true); break;
        case Act::DownOn: b.SetDown(true); break;
        case Act::DownOff: b.SetDown(false); break;
        case Act::ToggleOn: b.SetToggle(true); break;
        case Act::ToggleOff: b.SetToggle(false); break;
        }
        EXPECT_EQ(b.State(), s.State);
        EXPECT_EQ(b.Down(), s.Down);
        EXPECT_EQ(Face(b), std::make_pair(b.Toggle() ? 2 : 1, s.State));
    }
    EXPECT_EQ(clicks, seq.Clicks);
}

// The names are built from the index because the sequence names contain spaces and punctuation,
// which gtest does not allow in test names. The latched sequence expects two clicks: both releases
// happen inside, although only the second one clears Down. Enabling a button that was disabled
// while down returns it to state 0 but keeps Down.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MultiButtonStateTest,
    ::testing::Values(
        Sequence{"click", false,
                 {{Act::Enter, 1, false}, {Act::PressIn, 2, false}, {Act::ReleaseIn, 1, false}, {Act::Leave, 0, false}},
                 1},
        Sequence{"released outside: no click", false,
                 {{Act::Enter, 1, false}, {Act::PressIn, 2, false}, {Act::ReleaseOut, 0, false}},
                 0},
        Sequence{"latched by a click, kept through leave and enter, released by a second click", true,
                 {{Act::Enter, 1, false},
                  {Act::PressIn, 2, true},
                  {Act::ReleaseIn, 2, true},
                  {Act::Leave, 2, true},
                  {Act::Enter, 2, true},
                  {Act::PressIn, 2, false},
                  {Act::ReleaseIn, 1, false},
                  {Act::Leave, 0, false}},
                 2},
        Sequence{"latched and released outside stays pressed", true,
                 {{Act::Enter, 1, false}, {Act::PressIn, 2, true}, {Act::ReleaseOut, 2, true}},
                 0},
        Sequence{"disabled ignores the mouse until enabled", false,
                 {{Act::Disable, 3, false},
                  {Act::Enter, 3, false},
                  {Act::Leave, 3, false},
                  {Act::Enable, 0, false},
                  {Act::Enter, 1, false}},
                 0},
        Sequence{"SetDown shows the pressed picture and enter does not change it", false,
                 {{Act::DownOn, 2, true}, {Act::Enter, 2, true}, {Act::Leave, 2, true}, {Act::DownOff, 0, false}},
                 0},
        Sequence{"SetDown while disabled keeps the disabled look", false,
                 {{Act::Disable, 3, false}, {Act::DownOn, 3, true}, {Act::Enable, 0, true}},
                 0},
        Sequence{"Toggle redraws the same state from the other set", false,
                 {{Act::Enter, 1, false},
                  {Act::ToggleOn, 1, false},
                  {Act::PressIn, 2, false},
                  {Act::ReleaseIn, 1, false},
                  {Act::ToggleOff, 1, false},
                  {Act::Disable, 3, false},
                  {Act::ToggleOn, 3, false}},
                 1}),
    [](const ::testing::TestParamInfo<Sequence>& param) { return "Sequence" + std::to_string(param.index); });

// The same enter and leave pair is sent in the normal, down and disabled states, and both
// callbacks must fire in each one, three times in all.
TEST_F(MultiButtonTest, EnterAndLeaveEventsFireInEveryState)
{
    TMultiButton_QRV b;
    GiveBothSets(b);
    int entered = 0, left = 0;
    b.OnMouseEnter = [&](TMultiButton_QRV&) { ++entered; };
    b.OnMouseLeave = [&](TMultiButton_QRV&) { ++left; };
    Enter(b);
    Leave(b);
    b.SetDown(true);
    Enter(b);
    Leave(b);
    b.setEnabled(false);
    Enter(b);
    Leave(b);
    EXPECT_EQ(entered, 3);
    EXPECT_EQ(left, 3);
}

// A click that opens a dialog: when it closes the pointer is elsewhere, and no leave event
// ever came; the button must not stay in its highlighted picture.
TEST_F(MultiButtonTest, ClickThatTakesThePointerAwayLeavesTheNormalPicture)
{
    // Runs once with the cursor moved away inside OnClick and once with it left in place.
    for (const bool pointerStays : {false, true}) {
        SCOPED_TRACE(pointerStays ? "pointer stays on the button" : "pointer moved away");
        TMultiButton_QRV b;
        GiveBothSets(b);
        // Shown so that mapToGlobal and QCursor::setPos refer to a real position on the offscreen
        // screen.
        b.show();
        const QPoint centre(W / 2, H / 2);
        // Puts the real cursor on the button before the click, so only the OnClick handler can
        // take it away.
        QCursor::setPos(b.mapToGlobal(centre));
        b.OnClick = [&](TMultiButton_QRV&) {
            if (!pointerStays)
                QCursor::setPos(b.mapToGlobal(QPoint(W * 10, H * 10)));
        };
        Enter(b);
        Mouse(b, QEvent::MouseButtonPress, centre);
        Mouse(b, QEvent::MouseButtonRelease, centre);
        // After the release the button must judge from the cursor's actual position, not from the
        // Enter it received, whether the pointer is still inside.
        EXPECT_EQ(b.MouseInside(), pointerStays);
        EXPECT_EQ(Face(b), std::make_pair(1, pointerStays ? int(TMultiButton_QRV::stOver) : int(TMultiButton_QRV::stNormal)));
    }
}

TEST_F(MultiButtonTest, HintFollowsTheActiveSet)
{
    struct Case {
        const char* Hint1;
        const char* Hint2;
        bool Toggle;
        const char* Shown;
    };
    // Hint1 and Hint2 are the per-set hints, and Toggle picks set 2; Shown is the Hint() expected
    // once the tool-tip event arrives.
    const Case cases[] = {
        {"Play", "Pause", false, "Play"},
        {"Play", "Pause", true, "Pause"},
        {"Play", "", true, "Base"}, // an empty set hint leaves Hint as it is
        {"", "Pause", false, "Base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Hint1) + "/" + c.Hint2 + (c.Toggle ? " toggled" : ""));
        TMultiButton_QRV b;
        b.SetHint(QStringLiteral("Base"));
        b.Image1Hint = QString::fromUtf8(c.Hint1);
        b.Image2Hint = QString::fromUtf8(c.Hint2);
        b.SetToggle(c.Toggle);
        // A tool-tip help event at (2, 2) is what the test relies on to bring the active set's
        // hint into Hint().
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), b.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&b, &help);
        EXPECT_EQ(b.Hint(), QString::fromUtf8(c.Shown));
    }
}

} // namespace
