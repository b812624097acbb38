/*
 * Builds the export dialog and runs an export in the background. TfrmExport collects format,
 * output file, time range, talkers, and audio and slide choices, and on accept turns them into
 * TExportOptions kept in m_result, warning about bad input and asking before an existing file is
 * overwritten. TExportRun takes those options, shows a non-modal progress dialog and runs
 * ExportRecording on a worker thread. The worker posts progress and the final result back to the
 * object's own thread, where Finished joins it and calls OnFinished.
 */
#include "ExportDialog.h"

#include "LangString.h"
#include "MsgBoxExUnit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

namespace qrv {

namespace {

struct TFormat {
    const char* Name;
    const char* Extension;
};
// This order is the combo box order; FormatChanged indexes the array by the selected row.
constexpr TFormat Formats[] = {
    {"MP4", ".mp4"}, {"MKV", ".mkv"}, {"WebM", ".webm"}, {"M4A", ".m4a"}, {"Opus", ".opus"}, {"WAV", ".wav"},
};

QString TimeText(uint32_t ms)
{
    const uint32_t s = ms / 1000;
    // Hours appear only from one hour on: 65000 ms gives "01:05" and 3725000 ms gives "1:02:05".
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TfrmExport::TfrmExport(const std::string& recording, uint32_t currentMs, uint32_t totalMs, QWidget* owner)
    : QDialog(owner), m_recording(recording), m_currentMs(currentMs)
{
    setObjectName(QStringLiteral("frmExport"));
    setWindowTitle(Lang(MLMSG_EXPORT_02));

    cmbFormat = new QComboBox(this);
    for (const TFormat& format : Formats)
        cmbFormat->addItem(QLatin1String(format.Name));
    const std::filesystem::path path(recording);
    // The default output sits in the recording's folder with its extension swapped for .mp4,
    // matching the first format.
    edtFile = new QLineEdit(QString::fromStdString((path.parent_path() / path.stem()).string() + ".mp4"), this);

    rbWhole = new QRadioButton(Lang(MLMSG_EXPORT_05), this);
    rbFromCurrent = new QRadioButton(Lang(MLMSG_EXPORT_06) + QStringLiteral(" (%1)").arg(TimeText(currentMs)), this);
    rbRange = new QRadioButton(Lang(MLMSG_EXPORT_07), this);
    rbWhole->setChecked(true);
    edtFrom = new QLineEdit(TimeText(currentMs), this);
    edtTo = new QLineEdit(TimeText(totalMs), this);
    auto* range = new QHBoxLayout;
    range->addWidget(rbRange);
    range->addWidget(edtFrom);
    range->addWidget(edtTo);

    edtTalkers = new QLineEdit(this);
    cmbAudio = new QComboBox(this);
    for (TLangMsg text : {MLMSG_EXPORT_10, MLMSG_EXPORT_11, MLMSG_EXPORT_12})
        cmbAudio->addItem(Lang(text));
    cmbSlides = new QComboBox(this);
    for (TLangMsg text : {MLMSG_EXPORT_14, MLMSG_EXPORT_15, MLMSG_EXPORT_16})
        cmbSlides->addItem(Lang(text));

    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(Lang(MLMSG_OK), QDialogButtonBox::AcceptRole);
    btnCancel = buttons->addButton(Lang(MLMSG_CANCEL), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmExport::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmExport::reject);

    auto* form = new QFormLayout;
    form->addRow(Lang(MLMSG_EXPORT_03), cmbFormat);
    form->addRow(Lang(MLMSG_EXPORT_04), edtFile);
    form->addRow(QString(), rbWhole);
    form->addRow(QString(), rbFromCurrent);
    form->addRow(QString(), range);
    form->addRow(Lang(MLMSG_EXPORT_08), edtTalkers);
    form->addRow(Lang(MLMSG_EXPORT_09), cmbAudio);
    form->addRow(Lang(MLMSG_EXPORT_13), cmbSlides);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(cmbFormat, &QComboBox::currentIndexChanged, this, &TfrmExport::FormatChanged);
    // Confirm and Warn are stored callables, and accept reaches the user only through them.
    Confirm = [this](const QString& question) {
        return MsgBoxEx(this, question, Lang(MLMSG_CONFIRMATION), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    Warn = [this](const QString& text) { MsgBoxEx(this, text, Lang(MLMSG_WARNING), MB_OK | MB_ICONWARNING); };
}

void TfrmExport::FormatChanged()
{
    const int index = cmbFormat->currentIndex();
    if (index < 0)
        return;
    QFileInfo file(edtFile->text());
    // completeBaseName drops only the last suffix, so "/a/b.x.mp4" with MKV chosen becomes
    // "/a/b.x.mkv".
    edtFile->setText(file.dir().filePath(file.completeBaseName() + QLatin1String(Formats[index].Extension)));
}

std::optional<TExportOptions> TfrmExport::Options() const
{
    TExportOptions options;
    options.Input = m_recording;
    options.Output = edtFile->text().toStdString();
    options.PasswordChecked = true; // the player asked for it when it opened the recording
    // With the whole recording chosen, FromMs and ToMs keep their TExportOptions defaults.
    if (rbFromCurrent->isChecked()) {
        options.FromMs = m_currentMs;
    } else if (rbRange->isChecked()) {
        const auto from = ParseExportTime(edtFrom->text().trimmed().toStdString());
        const auto to = ParseExportTime(edtTo->text().trimmed().toStdString());
        // An unreadable time or an end before the start makes the whole form invalid.
        if (!from || !to || *to < *from)
            return std::nullopt;
        options.FromMs = *from;
        options.ToMs = *to;
    }
    // Spaces are removed before parsing, so "1, 3" reads as "1,3"; an empty field leaves Talkers
    // at its default.
    const std::string talkers = edtTalkers->text().remove(QLatin1Char(' ')).toStdString();
    if (!talkers.empty()) {
        const auto list = ParseTalkerList(talkers);
        if (!list)
            return std::nullopt;
        options.Talkers = *list;
    }
    // The combo rows are cast straight to the enums, so their order must follow the enum values.
    options.Audio = static_cast<TExportAudio>(cmbAudio->currentIndex());
    options.Slides = static_cast<TExportSlides>(cmbSlides->currentIndex());
    return options;
}

void TfrmExport::accept()
{
    auto options = Options();
    // An invalid form shows a warning and leaves the dialog open.
    if (!options) {
        Warn(Lang(MLMSG_EXPORT_21));
        return;
    }
    // Declining keeps the dialog open; agreeing marks the options so the export may replace the
    // file.
    if (std::filesystem::exists(options->Output)) {
        if (!Confirm(Lang(MLMSG_EXPORT_18)))
            return;
        options->Overwrite = true;
    }
    m_result = *options;
    QDialog::accept();
}

TExportRun::TExportRun(TExportOptions options, QWidget* owner) : m_options(std::move(options))
{
    // The range runs 0 to 1000, so progress is counted in tenths of a percent.
    Progress = new QProgressDialog(Lang(MLMSG_EXPORT_17), Lang(MLMSG_CANCEL), 0, 1000, owner);
    Progress->setObjectName(QStringLiteral("dlgExportProgress"));
    Progress->setWindowTitle(Lang(MLMSG_EXPORT_02));
    // Not modal: the player stays usable and playback goes on.
    Progress->setWindowModality(Qt::NonModal);
    // Reaching the maximum neither hides nor resets the dialog; Finished hides it. A zero minimum
    // duration shows it at once.
    Progress->setAutoClose(false);
    Progress->setAutoReset(false);
    Progress->setMinimumDuration(0);
    connect(Progress, &QProgressDialog::canceled, this, [this] { Cancel(); });
}

TExportRun::~TExportRun()
{
    // Asks the worker to stop through the shared flag and waits for it before deleting the
    // progress dialog it posts to.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    delete Progress;
}

void TExportRun::Start()
{
    Progress->setValue(0);
    Progress->show();
    // The worker reads only m_options and m_cancel; every change to the widgets goes through
    // queued calls on this object's thread.
    m_thread = std::thread([this] {
        const auto progress = [this](const TExportProgress& p) {
            // max(1u, ...) keeps a zero total from dividing by zero; 30000 of 120000 ms gives 250.
            const int value = static_cast<int>(1000.0 * p.DoneMs / std::max(1u, p.TotalMs));
            QMetaObject::invokeMethod(this, [this, value] { Progress->setValue(value); }, Qt::QueuedConnection);
        };
        const TExportResult result = ExportRecording(m_options, progress, &m_cancel);
        // The result is copied into the queued call, so it outlives the worker.
        QMetaObject::invokeMethod(this, [this, result] { Finished(result); }, Qt::QueuedConnection);
    });
}

void TExportRun::Finished(const TExportResult& result)
{
    // The worker has nothing left to do after posting this call, so the join only waits for its
    // lambda to return.
    if (m_thread.joinable())
        m_thread.join();
    Progress->hide();
    // OnFinished is optional; without it the result is dropped.
    if (OnFinished)
        OnFinished(result);
}

} // namespace qrv
