// crdexport: writes a recording as an ordinary video or sound file (export/RecordingExport.h).
//
//   crdexport IN.crd -o OUT.{mp4,mkv,webm,m4a,opus,wav} [--from TIME] [--to TIME]
//             [--talkers 1,3,...] [--audio mix|separate|both] [--slides chapters|pip|none]
//             [--password TEXT] [--force] [--quiet]
//
// Exit status: 0 done, 2 not a recording or a wrong or missing password, 1 anything else;
// each failure says why in one line on standard error.

#include "RecordingExport.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace {

using namespace qrv;

// Set only by the SIGINT, SIGTERM and SIGHUP handler and passed to ExportRecording as its cancel
// flag; it is atomic so that the store made in the handler is seen by the export loop.
std::atomic<bool> g_cancel{false};

void Usage()
{
    std::fputs("usage: crdexport IN.crd -o OUT.{mp4,mkv,webm,m4a,opus,wav} [--from TIME] [--to TIME]\n"
               "                 [--talkers 1,3,...] [--audio mix|separate|both] [--slides chapters|pip|none]\n"
               "                 [--password TEXT] [--force] [--quiet]\n"
               "TIME is SECONDS, MM:SS or HH:MM:SS (seconds may have a fraction).\n",
               stderr);
}

// Returns false with `error` left empty when getopt reports an unknown option or a missing
// argument, or when the positional arguments are wrong, so main prints only the usage text; values
// it cannot read get a one-line reason in `error`.
bool Parse(int argc, char** argv, TExportOptions& o, bool& quiet, std::string& error)
{
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},   {"from", required_argument, nullptr, 'f'},
        {"to", required_argument, nullptr, 't'},       {"talkers", required_argument, nullptr, 'k'},
        {"audio", required_argument, nullptr, 'a'},    {"slides", required_argument, nullptr, 's'},
        {"password", required_argument, nullptr, 'p'}, {"force", no_argument, nullptr, 'F'},
        {"quiet", no_argument, nullptr, 'q'},          {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages; unknown options come back as '?' and end in the default
    // case.
    opterr = 0;
    int c = 0;
    // Only -o and -q have short forms; every other option is long only. GNU getopt_long moves
    // non-option arguments to the end, so the input file may stand before or after the options.
    while ((c = getopt_long(argc, argv, "o:q", longOptions, nullptr)) != -1) {
        // optarg is null for the no_argument options (--force, --quiet, --help), hence the empty
        // string.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'o': o.Output = value; break;
        case 'f':
        case 't': {
            const auto ms = ParseExportTime(value);
            if (!ms) {
                error = "not a time: " + value;
                return false;
            }
            if (c == 'f')
                o.FromMs = *ms;
            else
                o.ToMs = *ms;
            break;
        }
        case 'k': {
            const auto talkers = ParseTalkerList(value);
            if (!talkers) {
                error = "not a list of talkers (1 to 255, separated by commas): " + value;
                return false;
            }
            o.Talkers = *talkers;
            break;
        }
        case 'a':
            if (value == "mix")
                o.Audio = TExportAudio::Mix;
            else if (value == "separate")
                o.Audio = TExportAudio::Separate;
            else if (value == "both")
                o.Audio = TExportAudio::Both;
            else {
                error = "--audio takes mix, separate or both";
                return false;
            }
            break;
        case 's':
            if (value == "chapters")
                o.Slides = TExportSlides::Chapters;
            else if (value == "pip")
                o.Slides = TExportSlides::PictureInPicture;
            else if (value == "none")
                o.Slides = TExportSlides::None;
            else {
                error = "--slides takes chapters, pip or none";
                return false;
            }
            break;
        case 'p': o.Password = value; break;
        case 'F': o.Overwrite = true; break;
        case 'q': quiet = true; break;
        default: return false;
        }
    }
    // Exactly one non-option argument must remain: none or two or more fail, as does a missing -o.
    if (optind + 1 != argc || o.Output.empty())
        return false;
    o.Input = argv[optind];
    return true;
}

// Rounds to the nearest whole second and never shows hours: 89.6 s gives 90, printed as "1:30",
// and 3725 s prints as "62:05".
std::string Minutes(double seconds)
{
    const auto s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    TExportOptions options;
    bool quiet = false;
    std::string error;
    if (!Parse(argc, argv, options, quiet, error)) {
        if (!error.empty())
            std::fprintf(stderr, "crdexport: %s\n", error.c_str());
        Usage();
        return 1;
    }
    // Every failure is told in one line of our own; libav's lines only for debugging.
    av_log_set_level(std::getenv("QRV_DEBUG") != nullptr ? AV_LOG_ERROR : AV_LOG_QUIET);
    // A file size limit makes writes fail (and the export end cleanly) instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    // The handler does nothing but raise the flag, so the export can stop and clean up in its own
    // time.
    struct sigaction stop {};
    stop.sa_handler = [](int) { g_cancel = true; };
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stop, nullptr);

    // The progress line starts with '\r' to overwrite itself, so it is drawn only on a terminal.
    const bool showProgress = !quiet && isatty(STDERR_FILENO);
    std::function<void(const TExportProgress&)> progress;
    if (showProgress) {
        progress = [](const TExportProgress& p) {
            const double done = p.DoneMs / 1000.0;
            // For example, 120 s done in 40 s of work is 3.0x real time; with 600 s in total, (600
            // - 120) / 3 = 160 s remain, shown as "2:40". max(1u, TotalMs) keeps an empty range
            // from dividing by zero.
            const double speed = p.ElapsedS > 0 ? done / p.ElapsedS : 0;
            const double left = speed > 0 ? (p.TotalMs / 1000.0 - done) / speed : 0;
            std::fprintf(stderr, "\r%5.1f %%  %6.1fx real time  %s left ", 100.0 * p.DoneMs / std::max(1u, p.TotalMs),
                         speed, Minutes(left).c_str());
            std::fflush(stderr);
        };
    }
    // When progress is not shown, an empty std::function is passed.
    const TExportResult result = ExportRecording(options, progress, &g_cancel);
    // Ends the line the '\r' updates kept rewriting, so the next message starts on a line of its
    // own.
    if (showProgress)
        std::fputs("\n", stderr);
    if (result.Status != TExportStatus::Done) {
        std::fprintf(stderr, "crdexport: %s\n", result.Message.c_str());
        // The status decides the exit code: 2 for a non-recording or a bad password, 1 otherwise.
        return ExportExitStatus(result.Status);
    }
    // A message that comes with Done is only a warning, and the exit status stays 0.
    if (!result.Message.empty())
        std::fprintf(stderr, "crdexport: warning: %s\n", result.Message.c_str());
    return 0;
}
