// The real file dialog, shown without a nested event loop (open(), then its signals), so
// the test does not depend on the dialog's file-system model having loaded.

#include "OpenRecordingDialog.h"
#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QSignalSpy>

#include <fstream>
#include <memory>

using namespace qrv;
using qrv::test::TempFolder;

namespace {

TEST(OpenRecordingDialog, ShowsTheFolderAndFilterAndAnswersTheChosenRecording)
{
    TempFolder folder;
    const QString recording = QString::fromStdString((folder / "talk.crd").string());
    std::ofstream(recording.toStdString()) << "QRV.";
    const QString start = QString::fromStdString(folder.Path().string());

    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose ? "a recording chosen" : "cancelled");
        const std::unique_ptr<QFileDialog> dialog(CreateOpenRecordingDialog(nullptr, QStringLiteral("Open"), start));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open"));
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("QRV RecordFile (*.crd)")});
        EXPECT_EQ(dialog->directory().absolutePath(), start);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(39, 39, 39)) << "the skin's colours";
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->header()->sectionSize(0), 250) << "room for the names";

        QSignalSpy selected(dialog.get(), &QFileDialog::fileSelected);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        // Chosen before the dialog shows, as when the user types the name: while the name
        // field has the focus the dialog leaves its text alone.
        if (choose)
            dialog->selectFile(recording);
        dialog->open();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());
        // The buttons' own slots (QFileDialog keeps accept() protected).
        QDialog* asDialog = dialog.get();
        if (choose)
            asDialog->accept();
        else
            asDialog->reject();

        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), choose ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(dialog->isVisible());
        if (choose) {
            ASSERT_EQ(selected.count(), 1);
            EXPECT_EQ(selected.at(0).at(0).toString(), recording);
        } else {
            EXPECT_EQ(selected.count(), 0);
        }
    }
}

} // namespace
