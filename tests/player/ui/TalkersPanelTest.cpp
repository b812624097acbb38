// The talkers panel with a recording of three talkers: its rows, what its controls do to
// the packets the player sends, what it keeps for the recording, and the jumps.

#include "AudioMessages.h"
#include "ScopedConfigHome.h"
#include "TalkerMix.h"
#include "TalkerTexts.h"
#include "TalkersPanel.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <thread>

namespace qrv::test {
namespace {

// Records what the mix passes on. A 16-byte packet whose byte 11 is CXCommandChannelGain is logged
// as "channel:gain", with the gain read little-endian from bytes 12 and 13; for example, 0x32,
// 0x00 on channel 1 gives "1:50". Every other packet logs only its channel.
class PacketLog final : public IAudioPacketSink {
public:
    bool SendPacket(const uint8_t* buffer, int32_t count, int32_t channel) override
    {
        if (count == 16 && buffer[11] == CXCommandChannelGain)
            Gains.push_back(std::to_string(channel) + ":" + std::to_string(buffer[12] | buffer[13] << 8));
        else
            Packets.push_back(channel);
        // Always reports success, so the mix never sees a failed send.
        return true;
    }
    std::vector<std::string> Gains;
    std::vector<int32_t> Packets;
};

class TalkersPanelTest : public ::testing::Test {
protected:
    // Builds a 12-second, three-channel recording. The host callbacks read the fixture's Now and
    // Playing fields, so a test steers the panel's clock and play state by assigning them, and
    // each Seek call is appended to Seeks.
    void SetUp() override
    {
        Recording = MakeRecording(Folder, "three.crd", "--duration 12 --channels 3 --type 2 --picture-every 0");
        TTalkersPanelHost host;
        host.CurrentTimeMs = [this] { return Now; };
        host.TotalTimeMs = [] { return 12000u; };
        host.Playing = [this] { return Playing; };
        host.Seek = [this](uint32_t ms) { Seeks.push_back(ms); };
        // Mix is declared before Panel, so members are destroyed in reverse order and the panel
        // goes first, never outliving the mix it points to.
        Panel = std::make_unique<TTalkersPanel>(nullptr, &Mix, host);
    }

    // Opens the recording in the panel and waits for its analysis.
    void Open()
    {
        Panel->SetRecording(Recording.string());
        // Polls up to 1000 times with 10 ms sleeps, about 10 seconds, calling Tick each time
        // because nothing else drives the panel without an event loop.
        for (int i = 0; i < 1000 && !(Panel->AnalysisDone() && Panel->Rows().size() == 3); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Panel->Tick();
        }
        ASSERT_EQ(Panel->Rows().size(), 3u);
    }

    // One packet of each talker through the mix; the channels that reached the mixer.
    std::vector<int32_t> Sent()
    {
        // Clears only Packets; Gains keeps growing across calls, so gain checks see every gain
        // packet sent since SetUp.
        Log.Packets.clear();
        // First byte 0xF1 and the rest zero; at 20 bytes it never matches PacketLog's 16-byte gain
        // test, so each of these packets logs a channel.
        const uint8_t packet[20] = {0xF1};
        for (int32_t channel : {1, 2, 3})
            Mix.SendPacket(packet, sizeof packet, channel);
        return Log.Packets;
    }

    TempFolder Folder;
    std::filesystem::path Recording;
    PacketLog Log;
    // Log is declared before Mix, so it already exists when the mix is built around it.
    TTalkerMix Mix{Log};
    uint32_t Now = 0;
    bool Playing = false;
    std::vector<uint32_t> Seeks;
    std::unique_ptr<TTalkersPanel> Panel;
};

TEST_F(TalkersPanelTest, ControlsDecideWhatIsSentAndAreKeptForTheRecording)
{
    Open();
    const auto& rows = Panel->Rows();
    EXPECT_EQ(rows[0].Name->placeholderText(), QString::fromStdString(TalkerText(TTalkerText::DefaultName)).replace("%d", "1"));
    EXPECT_EQ(Sent(), (std::vector<int32_t>{1, 2, 3}));
    // The gain list is empty here: with every talker at 100 the mix sent no gain packet.
    EXPECT_TRUE(Log.Gains.empty()) << "nothing added while everyone is at 100";

    rows[1].Mute->click();
    EXPECT_EQ(Sent(), (std::vector<int32_t>{1, 3}));
    rows[2].Solo->click();
    EXPECT_EQ(Sent(), (std::vector<int32_t>{3}));
    rows[2].Solo->click();
    rows[0].Volume->setValue(50);
    EXPECT_EQ(rows[0].VolumeText->text(), "50%");
    EXPECT_EQ(Log.Gains, (std::vector<std::string>{"1:50"})) << "heard at once";
    rows[0].Name->setText("Anna");
    // setText() does not emit editingFinished, so the signal is emitted by hand for the panel to
    // take the name.
    emit rows[0].Name->editingFinished();

    // Reopened: the same names, volumes and mutes, in the panel and in the mix.
    Panel->SetRecording({});
    EXPECT_EQ(Sent(), (std::vector<int32_t>{1, 2, 3})) << "closed: everyone back";
    Open();
    const auto& again = Panel->Rows();
    EXPECT_EQ(again[0].Name->text(), "Anna");
    EXPECT_EQ(again[0].Volume->value(), 50);
    EXPECT_TRUE(again[1].Mute->isChecked());
    EXPECT_FALSE(again[2].Solo->isChecked());
    // Only the mute is carried into the mix after reopening; the solo was clicked off before
    // closing.
    EXPECT_EQ(Sent(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Mix.Gain(1), 50u);

    // One click resets everything, and it stays reset.
    Panel->findChild<QPushButton*>()->click();
    EXPECT_EQ(Sent(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Mix.Gain(1), 100u);
    Panel->SetRecording({});
    Open();
    EXPECT_TRUE(Panel->Rows()[0].Name->text().isEmpty());
    EXPECT_EQ(Panel->Rows()[0].Volume->value(), 100);
    EXPECT_FALSE(Panel->Rows()[1].Mute->isChecked());
}

TEST_F(TalkersPanelTest, LanesSeekAndKeysJumpBySpeech)
{
    Open();
    Panel->resize(900, 200);
    Panel->show();
    QApplication::processEvents();
    TTalkerLaneView* lane = Panel->Rows()[0].Lane;
    QTest::mouseClick(lane, Qt::LeftButton, {}, QPoint(lane->width() / 4, lane->height() / 2));
    ASSERT_EQ(Seeks.size(), 1u);
    // A click lands on a whole pixel, so the tolerance is one pixel's worth of milliseconds, 12000
    // / width, plus one.
    EXPECT_NEAR(Seeks[0], 3000, 12000.0 / lane->width() + 1) << "a quarter of the recording";

    const auto activity = Panel->Activity();
    ASSERT_TRUE(activity && !activity->Anyone.empty());
    Seeks.clear();
    Now = 0;
    // From time 0 the jump goes to the first utterance's start, which is the first value expected
    // in Seeks.
    EXPECT_TRUE(Panel->JumpNext());
    Now = activity->Anyone.back().StartMs + 100;
    EXPECT_FALSE(Panel->JumpNext()) << "nothing after the last utterance";
    // From 100 ms into the last utterance, the expected seek is to the start of the utterance
    // before it.
    EXPECT_TRUE(Panel->JumpPrevious());
    EXPECT_EQ(Seeks, (std::vector<uint32_t>{activity->Anyone.front().StartMs, activity->Anyone[activity->Anyone.size() - 2].StartMs}));

    // Meters move only while playing and for talkers that are heard.
    const auto loud = std::find_if(activity->Lanes[0].Segments.begin(), activity->Lanes[0].Segments.end(),
                                   [](const talkers::TSpan& s) { return s.EndMs - s.StartMs > 200; });
    ASSERT_NE(loud, activity->Lanes[0].Segments.end());
    // 100 ms into a segment longer than 200 ms, so the clock sits inside speech.
    Now = loud->StartMs + 100;
    Panel->Tick();
    EXPECT_EQ(Panel->Rows()[0].Meter->Level(), 0) << "paused";
    Playing = true;
    Panel->Tick();
    EXPECT_GT(Panel->Rows()[0].Meter->Level(), 0.3);
    Panel->Rows()[0].Mute->click();
    Panel->Tick();
    EXPECT_EQ(Panel->Rows()[0].Meter->Level(), 0) << "muted";
}

TEST_F(TalkersPanelTest, SkipSilenceIsKeptForTheNextStartAndEveryRecording)
{
    // Keeps the stored setting away from the user's real configuration for the length of the test.
    ScopedConfigHome config;
    // Each panel has no mix and an empty host, enough to read and store the skip-silence choice.
    auto newPanel = [] { return std::make_unique<TTalkersPanel>(nullptr, nullptr, TTalkersPanelHost{}); };
    EXPECT_FALSE(newPanel()->SkipSilence()) << "off until chosen";
    Panel = newPanel();
    Panel->findChild<QCheckBox*>()->click();
    ASSERT_TRUE(Panel->SkipSilence());
    // The first panel is destroyed before the next is made, so the second can only learn the
    // choice from what was stored.
    Panel.reset();

    Panel = newPanel();
    EXPECT_TRUE(Panel->SkipSilence()) << "the next start";
    Panel->SetRecording(Recording.string());
    EXPECT_TRUE(Panel->SkipSilence()) << "a recording does not change it";
    Panel->SetSkipSilence(false);
    // A panel made right after SetSkipSilence(false) already reads false, so the change is stored
    // at once.
    EXPECT_FALSE(newPanel()->SkipSilence());
}

} // namespace
} // namespace qrv::test
