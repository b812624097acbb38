/*
 * Appends time-stamped lines to a log file. ComposeLine builds the line, with the context lines
 * when asked, under FLock. WriteLog opens the trimmed path for appending on every call, empties
 * the file once it has grown past MaxLogBytes, and writes the whole line. Every failure, thrown or
 * returned, ends as false.
 */
#include "_qrv_DebugInfo.h"

#include "_QRV_Utils.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {

namespace {

// The locale's short date and long time ("%x %X") at local time `when`.
std::string Stamp(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[128];
    // strftime answers 0 when the text does not fit in 128 bytes, which leaves the stamp empty.
    const size_t length = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, length);
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a partial write goes on from where
            // it stopped.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TDebugInfo::TDebugInfo(const std::string& path) : FPath(Trim(path))
{
}

std::string TDebugInfo::ComposeLine(const std::string& text, bool withContext, std::time_t when) const
{
    std::string line = Stamp(when) + " : " + text + "\r\n";
    if (withContext) {
        std::lock_guard lock(FLock);
        for (const auto& context : FContextLines)
            line += context + "\r\n";
        line += "\r\n";
    }
    return line;
}

bool TDebugInfo::WriteLog(const std::string& text, bool withContext)
{
    try {
        const std::string line = ComposeLine(text, withContext, std::time(nullptr));
        std::lock_guard lock(FLock);
        if (FPath.empty())
            return false;
        const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool written = false;
        struct stat info{};
        if (::fstat(fd, &info) == 0) {
            // Past the limit the file is emptied and starts again with this line; when truncating
            // fails, nothing is written.
            const bool tooLarge = static_cast<uint64_t>(info.st_size) > MaxLogBytes;
            if (!tooLarge || ::ftruncate(fd, 0) == 0)
                written = WriteAll(fd, line);
        }
        // close runs even when nothing was written, and a failed close also makes the answer
        // false.
        written = (::close(fd) == 0) && written;
        return written;
    } catch (...) {
        return false;
    }
}

} // namespace qrv
