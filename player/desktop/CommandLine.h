#pragma once

// The player's command line, read before anything else starts (no window, no single-instance
// lock, no display connection):
//
//   BrisaPlayer [RECORDING] [--screenshot-after SECONDS PNG]
//   BrisaPlayer --help | -h
//   BrisaPlayer --version
//
// Qt's own options (-platform NAME, -display NAME, -session ID, -style NAME, -reverse, ...
// with one or two leading dashes, a value either as the next argument or after '=') are
// accepted and left for QApplication. "--" ends the options: everything after it is a file.
// A lone "-" is a file name. Any other argument that starts with '-' is an unknown option.
// Qt-free.

#include <string>
#include <vector>

namespace qrv {

enum class TCommandAction {
    Run,     // start the player
    Help,    // print the usage on standard output, exit 0
    Version, // print the version on standard output, exit 0
    Error,   // print Error on standard error, exit 2
};

struct TPlayerCommandLine {
    TCommandAction Action = TCommandAction::Run;
    // The files named, in order; the first one is the recording to open.
    std::vector<std::string> Recordings;
    // --screenshot-after: seconds (negative: not asked for) and the picture's path.
    double ScreenshotSeconds = -1;
    std::string ScreenshotPath;
    // For Error: one line that says what is wrong (without the program's name).
    std::string Error;
};

// `arguments`: the command line after the program's name.
TPlayerCommandLine ParsePlayerCommandLine(const std::vector<std::string>& arguments);

// The usage text (several lines, ending with a line end).
std::string PlayerUsage();

// "BrisaPlayer <major.minor.release.build>" and a line end.
std::string PlayerVersionText();

} // namespace qrv
