// "Export…" of the function menu on a playing recording: the dialog, the export on its
// worker thread while playback goes on, completion and Cancel.

#include "DialogTestSupport.h"
#include "ExportDialog.h"
#include "PlaybackEngine.h"
#include "ProcessTestSupport.h"
#include "UnitMain.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace qrv;
using namespace qrv::test;

namespace {

class ExportCommandTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder.
    TempFolder Folder;

    std::vector<std::string> FilesInFolder() const
    {
        // Names are sorted so they can be compared against a fixed list.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

QAction* Entry(TfrmBrisaMain& m, const char* name) { return m.findChild<QAction*>(QLatin1String(name)); }

// The entry sits right after the file information and opens the dialog only with a
// recording open.
TEST_F(ExportCommandTest, EntryFollowsFileInformation)
{
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    const QList<QAction*> entries = m.pmFunction->actions();
    const auto info = entries.indexOf(Entry(m, "mnuFileInfo"));
    ASSERT_GE(info, 0);
    ASSERT_LT(info + 1, entries.size());
    EXPECT_EQ(entries[info + 1], Entry(m, "mnuExport"));
    EXPECT_EQ(Entry(m, "mnuExport")->text(), Q(MLMSG_EXPORT_01));
    // With no recording open, triggering the entry must create no export at all.
    Entry(m, "mnuExport")->trigger(); // nothing open: no dialog, no export
    EXPECT_EQ(m.Export(), nullptr);
}

TEST_F(ExportCommandTest, ExportsInTheBackgroundToCompletion)
{
    const auto path = MakeRecording(Folder, "talk.crd", "--duration 8 --size 320x240 --picture-every 1");
    const auto out = Folder.Path() / "talk.mkv";
    // A file already at the default output name forces the replace question.
    std::ofstream(out) << "older";
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());
    m.Play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.Engine().PlayState() == psPlaying; }, 5000));
    const int32_t playedBefore = m.Engine().CurTime();

    // First the file exists and the user declines to replace it; then agrees.
    int dialogs = 0;
    // The first OK goes to the window's default message box, which declines, so the dialog stays
    // open. The handler set next records the question and answers 6, so the second OK starts the
    // export. Both questions land in Messages.
    const auto fill = [&](TfrmExport* dialog) {
        ++dialogs;
        EXPECT_TRUE(dialog->rbWhole->isChecked());
        dialog->cmbFormat->setCurrentIndex(1); // MKV
        EXPECT_EQ(dialog->edtFile->text(), QString::fromStdString(out.string()));
        dialog->cmbAudio->setCurrentIndex(2); // the mix and one track per talker
        dialog->btnOK->click();
        EXPECT_TRUE(dialog->isVisible()) << "declined: the dialog stays";
        w.Window.MessageBox = [&](QWidget*, const QString& text, const QString& caption, unsigned flags) {
            w.Messages.push_back({text, caption, flags});
            return 6; // IDYES
        };
        dialog->btnOK->click();
    };
    OnNextModal<TfrmExport>(fill);
    Entry(m, "mnuExport")->trigger();
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(w.Messages.size(), 2u);
    EXPECT_EQ(w.Messages[0].Text, Q(MLMSG_EXPORT_18));

    ASSERT_NE(m.Export(), nullptr);
    EXPECT_TRUE(m.Export()->Progress->isVisible());
    EXPECT_FALSE(m.Export()->Progress->isModal());
    // Completion is reported as a third message; a real encode may take up to 60 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Messages.size() == 3; }, 60000));
    EXPECT_EQ(w.Messages[2].Text, Q(MLMSG_EXPORT_19));
    // After that message, Running is false, while playback keeps going in the background.
    EXPECT_FALSE(m.Export()->Running());
    EXPECT_EQ(m.Engine().PlayState(), psPlaying) << "playback went on";
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.Engine().CurTime() > playedBefore; }, 5000));

    const std::string streams = RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                                           out.string() + "'");
    // One H.264 stream plus three Opus streams: the mix and one track per talker, as chosen at
    // index 2.
    EXPECT_EQ(streams, "h264\nopus\nopus\nopus");
    // No temporary or extra file remains, and talk.mkv is the replaced output.
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"talk.crd", "talk.mkv"}));
}

TEST_F(ExportCommandTest, CancelStopsTheExportAndLeavesNoFile)
{
    // Slides drawn into the picture: the video is encoded again, which takes long enough.
    const auto path = MakeRecording(Folder, "long.crd", "--duration 20 --size 480x360 --picture-every 1");
    TWindow w;
    TfrmBrisaMain& m = w.Window;
    m.show();
    m.OpenRecording(path.string());
    ASSERT_TRUE(m.IsFileOpen());

    OnNextModal<TfrmExport>([&](TfrmExport* dialog) {
        dialog->cmbSlides->setCurrentIndex(1); // in the picture
        dialog->btnOK->click();
    });
    Entry(m, "mnuExport")->trigger();
    ASSERT_NE(m.Export(), nullptr);
    EXPECT_TRUE(m.Export()->Running());
    // The first push button under the progress dialog is taken as its Cancel button.
    auto* cancel = m.Export()->Progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Export()->Running(); }, 30000));
    EXPECT_FALSE(m.Export()->Progress->isVisible());
    EXPECT_TRUE(w.Messages.empty()) << "a cancel says nothing";
    // A cancelled export leaves no output or partial file behind.
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"long.crd"}));
}

} // namespace
