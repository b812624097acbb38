#include "OpenRecordingDialog.h"

#include <QFileDialog>

#include <memory>

namespace qrv {

QFileDialog* CreateOpenRecordingDialog(QWidget* owner, const QString& title, const QString& folder)
{
    auto* dialog = new QFileDialog(owner, title, folder, QStringLiteral("QRV RecordFile (*.crd)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

QString AskForRecording(QWidget* owner, const QString& title, const QString& folder)
{
    const std::unique_ptr<QFileDialog> dialog(CreateOpenRecordingDialog(owner, title, folder));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}

} // namespace qrv
