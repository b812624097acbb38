/*
 * Turns the argument list after the program's name into a TPlayerCommandLine in a single pass.
 * Plain words, and everything after "--", become recordings. Help and version end the pass at
 * once, and --screenshot-after takes the next two arguments. Qt's own options are skipped together
 * with their values so QApplication can read them later. The first bad argument ends the pass with
 * an Error result that carries one message line. PlayerUsage and PlayerVersionText build the texts
 * printed for Help and Version.
 */
#include "CommandLine.h"

#include "_QRV_Utils.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace qrv {

namespace {

// Qt's own command-line options (QGuiApplication, QApplication and the xcb platform).
constexpr std::array<std::string_view, 15> QtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin",   "qmljsdebugger",
    "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "style",
    "stylesheet", "display", "geometry", "name", "title"};
// Qt's flags take no value: given with '=' (as "-reverse=1") they are not matched below and end as
// an unknown option.
constexpr std::array<std::string_view, 6> QtFlagOptions = {"reverse", "widgetcount", "nograb", "dograb", "sync",
                                                          "testability"};

// A linear scan; the lists hold only a few short names.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name)
{
    for (std::string_view item : list)
        if (item == name)
            return true;
    return false;
}

// Parses SECONDS: a finite number of at least 0 and nothing else.
bool ParseSeconds(const std::string& text, double& seconds)
{
    // Checked first because strtod on "" leaves end at the start, where *end is '\0', so an empty
    // text would otherwise pass as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod reads the longest number it can; "5s" leaves end on 's' and fails the check below.
    seconds = std::strtod(text.c_str(), &end);
    // NaN fails both comparisons, and infinity fails the upper bound. "2.5" gives 2.5; "-1" fails.
    return end != nullptr && *end == '\0' && seconds >= 0 && seconds < 1e9;
}

TPlayerCommandLine Failed(std::string message)
{
    TPlayerCommandLine result;
    result.Action = TCommandAction::Error;
    result.Error = std::move(message);
    return result;
}

} // namespace

TPlayerCommandLine ParsePlayerCommandLine(const std::vector<std::string>& arguments)
{
    TPlayerCommandLine result;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Arguments shorter than two characters (an empty one or a lone "-") are file names, like
        // anything not starting with '-' or coming after "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            result.Recordings.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Help and Version return a fresh result: recordings gathered so far are dropped and later
        // arguments are never read. "a.crd --help --bogus" gives Help, not Error.
        if (argument == "--help" || argument == "-h")
            return TPlayerCommandLine{TCommandAction::Help, {}, -1, {}, {}};
        if (argument == "--version")
            return TPlayerCommandLine{TCommandAction::Version, {}, -1, {}, {}};
        if (argument == "--screenshot-after") {
            // Needs SECONDS at i+1 and PNG at i+2. With three arguments and the option at 0, 2 < 3
            // passes.
            if (i + 2 >= arguments.size())
                return Failed("--screenshot-after needs SECONDS and PNG");
            if (!ParseSeconds(arguments[i + 1], result.ScreenshotSeconds))
                return Failed("--screenshot-after: '" + arguments[i + 1] + "' is not a number of seconds");
            result.ScreenshotPath = arguments[i + 2];
            // Skips the two values taken; the loop's ++i then moves past PNG. A later
            // --screenshot-after overwrites the earlier one.
            i += 2;
            continue;
        }
        // Qt's options, with one dash or two.
        std::string_view name(argument);
        // Two dashes are removed when present, otherwise one, so "---x" leaves "-x", which matches
        // nothing.
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        const size_t equals = name.find('=');
        // The name before '='; substr with npos keeps the whole name when there is no '='.
        const std::string_view bare = name.substr(0, equals);
        if (Contains(QtValueOptions, bare)) {
            // The value is in the next argument only when none came after '='. "-platform=xcb"
            // takes nothing more, while "-platform xcb" also skips "xcb".
            if (equals == std::string_view::npos) {
                if (i + 1 >= arguments.size())
                    return Failed(argument + " needs a value");
                // Skips the value so it is not taken as a recording.
                ++i;
            }
            continue;
        }
        if (equals == std::string_view::npos && Contains(QtFlagOptions, bare))
            continue;
        return Failed("unknown option '" + argument + "'");
    }
    // Action is still Run here, because every other action returns early.
    return result;
}

std::string PlayerUsage()
{
    return "Usage: BrisaPlayer [RECORDING] [--screenshot-after SECONDS PNG]\n"
           "       BrisaPlayer --help | --version\n"
           "\n"
           "Plays a recorded conference (.crd). Only one player runs per session: a second start\n"
           "hands RECORDING to the running player and ends.\n"
           "\n"
           "  RECORDING                 the recording to open and play\n"
           "  --screenshot-after S PNG  save a picture of the screen after S seconds, then end\n"
           "  -h, --help                print this text and end\n"
           "  --version                 print the version and end\n"
           "  --                        what follows is a file name, even when it starts with '-'\n"
           "\n"
           "Qt's own options (-platform, -display, -session, -style, ...) are accepted.\n";
}

std::string PlayerVersionText()
{
    const TFileVersion v = GetFileVersionParts();
    return "BrisaPlayer " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) +
           "." + std::to_string(v.Build) + "\n";
}

} // namespace qrv
