#pragma once

// The export of the function menu: TfrmExport asks what to write (type and file, the range,
// the talkers, the sound tracks, the slides), TExportRun writes it on a worker thread
// (export/RecordingExport.h) behind a progress dialog with Cancel, so that playback goes
// on meanwhile.

#include "RecordingExport.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class QComboBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;

namespace qrv {

class TfrmExport : public QDialog {
    Q_OBJECT

public:
    // `recording` is the open recording, `currentMs` the play position, `totalMs` its length.
    TfrmExport(const std::string& recording, uint32_t currentMs, uint32_t totalMs, QWidget* owner = nullptr);

    // The options the fields give; none when a time or the talker list is not valid.
    // Overwrite stays false: accept() sets it once the user agreed to replace a file.
    std::optional<TExportOptions> Options() const;
    // Set by accept(): the options to run.
    const TExportOptions& Result() const { return m_result; }

    // Asked when the file exists (the text of the question); true replaces it. Default: a
    // yes/no message box.
    std::function<bool(const QString& question)> Confirm;
    // Shown when a field is not valid. Default: a warning message box.
    std::function<void(const QString& text)> Warn;

    // OK: checks the fields and an existing file, then ends with Accepted.
    void accept() override;

    QComboBox* cmbFormat = nullptr;
    QLineEdit* edtFile = nullptr;
    QRadioButton* rbWhole = nullptr;
    QRadioButton* rbFromCurrent = nullptr;
    QRadioButton* rbRange = nullptr;
    QLineEdit* edtFrom = nullptr;
    QLineEdit* edtTo = nullptr;
    QLineEdit* edtTalkers = nullptr;
    QComboBox* cmbAudio = nullptr;
    QComboBox* cmbSlides = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void FormatChanged();

    std::string m_recording;
    uint32_t m_currentMs;
    TExportOptions m_result;
};

// One export on a worker thread, with a progress dialog whose Cancel stops it.
class TExportRun : public QObject {
    Q_OBJECT

public:
    TExportRun(TExportOptions options, QWidget* owner);
    // Cancels a running export and waits for its thread.
    ~TExportRun() override;

    void Start();
    void Cancel() { m_cancel = true; }
    bool Running() const { return m_thread.joinable(); }

    // Called on the owner's thread when the export has ended (done, failed or cancelled).
    std::function<void(const TExportResult&)> OnFinished;

    QProgressDialog* Progress = nullptr;

private:
    void Finished(const TExportResult& result);

    TExportOptions m_options;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace qrv
