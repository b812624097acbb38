/*
 * Reads a regular file whole under a size cap, and replaces a file by writing a temporary file
 * beside it and renaming that over the target. The read opens without blocking, checks the type
 * and size with fstat, and reads into a buffer one byte past the reported size, growing it up to
 * maxBytes + 1 to notice growth. The write creates a uniquely named temporary file with O_EXCL,
 * writes it, optionally fsyncs it, renames it, and for a durable write fsyncs the folder as well.
 */
#include "WholeFile.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, std::string_view text)
{
    // Loops over partial writes and retries on EINTR; a zero-byte write counts as failure, so the
    // loop cannot spin.
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

} // namespace

std::optional<std::string> ReadWholeFile(const fs::path& path, uint64_t maxBytes, TReadFailure* failure)
{
    const auto fail = [failure](TReadFailure::TKind kind, int error = 0) -> std::optional<std::string> {
        if (failure != nullptr)
            *failure = {kind, error};
        return std::nullopt;
    };
    // Not blocking: opening a pipe for reading would wait for a writer.
    TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return fail(errno == ENOENT ? TReadFailure::Missing : TReadFailure::Unreadable, errno);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return fail(TReadFailure::Unreadable, errno);
    if (!S_ISREG(info.st_mode))
        return fail(TReadFailure::NotAFile);
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return fail(TReadFailure::TooLarge);
    // One byte more than the size, to see a file that grew since.
    std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t length = 0;
    for (;;) {
        // Growth is capped at maxBytes + 1. For example, size 10 with maxBytes 16 starts with 11
        // bytes; when those fill, the buffer becomes min(22, 17) = 17, and filling those as well
        // means more than 16 bytes, so the answer is TooLarge.
        if (length == text.size()) {
            if (text.size() > maxBytes)
                return fail(TReadFailure::TooLarge);
            text.resize(static_cast<size_t>(std::min<uint64_t>(text.size() * 2, maxBytes + 1)));
        }
        const ssize_t got = ::read(fd.Get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(TReadFailure::Unreadable, errno);
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    text.resize(length);
    return text;
}

bool WriteWholeFile(const fs::path& path, std::string_view content, TWholeFileWrite how)
{
    if (path.empty() || !path.has_filename())
        return false;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    // The error is not checked here: if the folder is still missing, opening the temporary file
    // fails and the call answers false.
    fs::create_directories(folder, error);
    // A name of our own beside the file: the process and a counter, made anew if taken.
    static std::atomic<uint32_t> counter{0};
    std::string temp;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, how.Mode);
        // Only a name that is already taken moves on to the next counter value, for up to 100
        // tries; any other open error ends the call.
        if (created < 0 && errno != EEXIST)
            return false;
    }
    TFileDescriptor fd(created);
    if (!fd.Valid())
        return false;
    const bool written = WriteAll(fd.Get(), content) && (!how.Durable || ::fsync(fd.Get()) == 0);
    // Close is evaluated first, so it runs even after a failed write, and a close error fails the
    // call too.
    if (!fd.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int failed = errno; // what went wrong, for the caller's message
        ::unlink(temp.c_str());
        errno = failed;
        return false;
    }
    if (how.Durable) {
        TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid())
            ::fsync(dir.Get());
    }
    return true;
}

} // namespace qrv
