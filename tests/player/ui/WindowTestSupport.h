#pragma once

// What the main window's tests share: recordings written by crdgen, and a window whose
// message boxes are recorded instead of shown and which makes no sound.

#include "RecordingFixture.h"
#include "UnitLanguage.h"
#include "UnitMain.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qrv::test {

// Writes a recording with crdgen; the options are crdgen's.
inline std::filesystem::path MakeRecording(const TempFolder& folder, const std::string& name, const std::string& options)
{
    const std::filesystem::path path = folder / name;
    const std::string command =
        std::string(CRDGEN_PATH) + " --seed 7 " + options + " -o '" + path.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "crdgen failed: " << command;
    return path;
}

inline QString Q(TLangMsg key) { return QString::fromStdString(LangText(key)); }

struct TMessage {
    QString Text;
    QString Caption;
    unsigned Flags;
};

// A main window with the message boxes and the system volume recorded instead of shown or
// set, and no sound.
struct TWindow {
    explicit TWindow(QStringList arguments = {}) : Window(std::move(arguments))
    {
        Window.SoundOutputExists = [] { return false; };
        Window.SetSpeakerVolume = [this](int volume) { SpeakerVolumes.push_back(volume); };
        Window.MessageBox = [this](QWidget*, const QString& text, const QString& caption, unsigned flags) {
            Messages.push_back({text, caption, flags});
            return 1;
        };
    }
    TfrmBrisaMain Window;
    std::vector<TMessage> Messages;
    std::vector<int> SpeakerVolumes;
};

} // namespace qrv::test
