#pragma once

// The open dialog for recordings: the platform's file dialog with the window's title, its
// start folder, the one filter "QRV RecordFile (*.crd)", one existing file.
//
// Contract: main (GUI) thread only; a QApplication must exist.

#include <QString>

class QFileDialog;
class QWidget;

namespace qrv {

// The dialog, set up and not shown; `owner` owns it. Callers show it with open() (and
// listen to fileSelected) or exec().
QFileDialog* CreateOpenRecordingDialog(QWidget* owner, const QString& title, const QString& folder);

// Shows the dialog modally; the chosen file's path, or an empty string when cancelled.
QString AskForRecording(QWidget* owner, const QString& title, const QString& folder);

} // namespace qrv
