#pragma once

// Small files read and written whole: settings, lists and caches of our own.
//
// A read takes only a regular file of a bounded size, so that whatever else stands at the
// name (a pipe nobody writes to, a device, a file grown huge) never blocks the caller or
// fills its memory. A write never leaves half a file: the text goes to a temporary file in
// the same folder, which is then renamed over the old one, so that a reader, a crash or a
// kill at any moment finds either the old file or the new one whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qrv {

// Why a read gave nothing.
struct TReadFailure {
    enum TKind { Missing, Unreadable, NotAFile, TooLarge } Kind = Missing;
    int Error = 0; // errno, for Missing and Unreadable
};

// The contents of `path` when it is a regular file of at most `maxBytes` (read up to the
// end, however it changes meanwhile, never beyond `maxBytes`); none when it is missing,
// unreadable, not a regular file or larger, and then `failure` (when given) says which.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes,
                                         TReadFailure* failure = nullptr);

struct TWholeFileWrite {
    mode_t Mode = 0600; // of a new file, before the umask
    // Flushed to the disk before the rename, and the rename with the folder: the new
    // contents survive a power cut once the call returns. Caches need not pay for it.
    bool Durable = true;
};

// Replaces `path` with `content`, creating its folder when missing. False on any error; the
// old file then stays as it was and no temporary file is left behind.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view content, TWholeFileWrite how = {});

} // namespace qrv
