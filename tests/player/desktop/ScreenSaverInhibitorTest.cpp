// The screen-saver inhibition against stand-in desktop services on a private bus: the
// session's screen saver first, the desktop portal when that is all there is, nothing (and
// no failure) without either; answers that come after the player paused are given back.

#include "FakeDesktopServices.h"
#include "PrivateSessionBus.h"
#include "ScreenSaverInhibitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace qrv;
using namespace std::chrono_literals;
using test::WaitWithEvents;

namespace {

// Each test gets its own private bus with two named connections on it. Client carries the
// inhibitor's calls and Desktop hosts the FakeScreenSaver or FakeInhibitPortal, so the two sides
// are separate peers on the bus.
class ScreenSaverInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a private bus the test is skipped rather than failed; GTEST_SKIP in SetUp also
        // keeps the test body from running.
        if (!Bus.Start())
            GTEST_SKIP() << Bus.Failure();
        const QString address = QString::fromStdString(Bus.Address());
        Client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, ClientName()));
        Desktop = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, DesktopName()));
        ASSERT_TRUE(Client->isConnected() && Desktop->isConnected());
    }
    void TearDown() override
    {
        Client.reset();
        Desktop.reset();
        // Qt keeps a named connection registered until disconnectFromBus, and connectToBus with a
        // known name hands back the old one. Without these calls the next test would reach the
        // previous test's bus.
        QDBusConnection::disconnectFromBus(ClientName());
        QDBusConnection::disconnectFromBus(DesktopName());
    }
    static QString ClientName() { return QStringLiteral("inhibitor-client"); }
    static QString DesktopName() { return QStringLiteral("inhibitor-desktop"); }
    std::unique_ptr<TScreenSaverInhibitor> MakeInhibitor()
    {
        return std::make_unique<TScreenSaverInhibitor>(*Client, QStringLiteral("Brisa Player"),
                                                       QStringLiteral("Playing a recording"));
    }

    test::PrivateSessionBus Bus;
    std::unique_ptr<QDBusConnection> Client;
    std::unique_ptr<QDBusConnection> Desktop;
};

TEST_F(ScreenSaverInhibitorTest, ScreenSaverIsInhibitedWhilePlayingAndReleasedWithItsCookie)
{
    test::FakeScreenSaver saver;
    ASSERT_TRUE(saver.Serve(*Desktop));
    auto inhibitor = MakeInhibitor();

    inhibitor->SetWanted(true);
    // The inhibit call is answered asynchronously, so the test turns the event loop until the
    // inhibitor records a held inhibition or five seconds pass.
    ASSERT_TRUE(WaitWithEvents([&] { return inhibitor->Decision().Held().has_value(); }, 5s));
    EXPECT_EQ(saver.Applications, std::vector<QString>{QStringLiteral("Brisa Player")});
    inhibitor->SetWanted(false);
    // FakeScreenSaver hands out cookies counting from 100, so the first release must carry 100 and
    // the second 101.
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released == std::vector<uint>{100}; }, 5s));

    // Playing again takes a new one, which the end of the player gives back.
    inhibitor->SetWanted(true);
    ASSERT_TRUE(WaitWithEvents([&] { return inhibitor->Decision().Held().has_value(); }, 5s));
    // Destroying the inhibitor while it still holds an inhibition has to release it.
    inhibitor.reset();
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released == std::vector<uint>({100, 101}); }, 5s));
    EXPECT_EQ(saver.Cookies.size(), 2u);
}

TEST_F(ScreenSaverInhibitorTest, AnAnswerThatComesAfterThePauseIsGivenBackAtOnce)
{
    test::FakeScreenSaver saver;
    // FakeScreenSaver keeps the Inhibit reply back until AnswerHeld, so the pause below happens
    // while the call is still open.
    saver.HoldAnswers = true;
    ASSERT_TRUE(saver.Serve(*Desktop));
    auto inhibitor = MakeInhibitor();

    inhibitor->SetWanted(true);
    ASSERT_TRUE(WaitWithEvents([&] { return saver.Cookies.size() == 1; }, 5s));
    inhibitor->SetWanted(false);
    // The cookie now arrives for a request nobody wants any more. The inhibitor must release it at
    // once and end up neither holding nor asking.
    saver.AnswerHeld();
    EXPECT_TRUE(WaitWithEvents([&] { return saver.Released == std::vector<uint>{100}; }, 5s));
    EXPECT_FALSE(inhibitor->Decision().Held().has_value());
    EXPECT_FALSE(inhibitor->Decision().Asking());
}

TEST_F(ScreenSaverInhibitorTest, ThePortalServesWhenThereIsNoScreenSaverService)
{
    test::FakeInhibitPortal portal;
    ASSERT_TRUE(portal.Serve(*Desktop));
    auto inhibitor = MakeInhibitor();

    inhibitor->SetWanted(true);
    ASSERT_TRUE(WaitWithEvents([&] { return inhibitor->Decision().Held().has_value(); }, 5s));
    // In the portal's Inhibit flags, 4 is suspend and 8 is idle.
    EXPECT_EQ(portal.Flags, std::vector<uint>{4 | 8}) << "idle and suspend";
    inhibitor->SetWanted(false);
    // A portal inhibition is ended by closing its request object, not with a cookie.
    EXPECT_TRUE(WaitWithEvents([&] { return !portal.Requests.empty() && portal.Requests[0]->Closed; }, 5s));
}

TEST_F(ScreenSaverInhibitorTest, WithoutAnyServiceOrBusNothingHappensAndNothingFails)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "bus without the services" : "no bus");
        // A QDBusConnection built from an unknown name is not connected, which gives the case of
        // having no bus at all.
        TScreenSaverInhibitor inhibitor(connected ? *Client : QDBusConnection(QStringLiteral("no-such-connection")),
                                        QStringLiteral("Brisa Player"), QStringLiteral("Playing a recording"));
        inhibitor.SetWanted(true);
        // Asking turns false once the attempt has settled, here by failing.
        EXPECT_TRUE(WaitWithEvents([&] { return !inhibitor.Decision().Asking(); }, 5s));
        EXPECT_FALSE(inhibitor.Decision().Held().has_value());
        inhibitor.SetWanted(false);
        inhibitor.SetWanted(true); // and again: still nothing
        EXPECT_FALSE(inhibitor.Decision().Held().has_value());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The Qt D-Bus connections need a QCoreApplication for their event processing.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
