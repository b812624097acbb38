/*
 * Builds the open dialog for recordings: Qt's own file dialog limited to one existing .crd file,
 * in detail view, with a fixed dark palette and preset sidebar and column sizes.
 * CreateOpenRecordingDialog returns it unshown with `owner` as its parent; AskForRecording runs it
 * modally and returns the first selected path or an empty string.
 */
#include "OpenRecordingDialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QPalette>
#include <QSplitter>
#include <QTreeView>

#include <memory>

namespace qrv {

QFileDialog* CreateOpenRecordingDialog(QWidget* owner, const QString& title, const QString& folder)
{
    auto* dialog = new QFileDialog(owner, title, folder, QStringLiteral("QRV RecordFile (*.crd)"));
    // Qt's own dialog, so that it takes the skin's colours and the player's language.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setViewMode(QFileDialog::Detail);

    QPalette dark = dialog->palette();
    const QColor panel(39, 39, 39), field(30, 31, 34), text(220, 222, 226), dim(120, 124, 132);
    dark.setColor(QPalette::Window, panel);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, field);
    dark.setColor(QPalette::AlternateBase, panel);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(58, 61, 68));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(242, 165, 65));
    dark.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    dark.setColor(QPalette::ToolTipBase, panel);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, dim);
    // Disabled texts of all three kinds take the dim colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, dim);
    dialog->setPalette(dark);

    // Names get the room; size, type and date what they need.
    dialog->resize(840, 460);
    // The splitter and list are found by Qt's internal child names; when a name is not found that
    // sizing step is skipped.
    if (auto* places = dialog->findChild<QSplitter*>(QStringLiteral("splitter")))
        places->setSizes({150, 690});
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Columns 0, 1 and 2 get 280, 90 and 130 pixels; the last column takes what is left.
        list->header()->resizeSection(0, 280);
        list->header()->resizeSection(1, 90);
        list->header()->resizeSection(2, 130);
        list->header()->setStretchLastSection(true);
    }
    return dialog;
}

QString AskForRecording(QWidget* owner, const QString& title, const QString& folder)
{
    // The dialog is deleted when the function returns, without waiting for its owner to go.
    const std::unique_ptr<QFileDialog> dialog(CreateOpenRecordingDialog(owner, title, folder));
    // Cancelling, or accepting with nothing selected, gives an empty QString.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}

} // namespace qrv
