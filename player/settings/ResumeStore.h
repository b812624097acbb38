#pragma once

// TResumeStore: where the user stopped in each of the last MaxEntries recordings, so that a
// recording opened again starts there.
//
// A recording is known by its path, size and modification time; when the file at the path
// changed, its position is not used. The list lives in one small text file (by default
// "resume.txt" beside the registry, in $XDG_CONFIG_HOME/QRV/), replaced whole on every
// change: written to a temporary file beside it and renamed over it, so that a player killed
// at any moment leaves either the old list or the new one. The file:
//
//   QRV resume 1
//   <record index>\t<time ms>\t<size>\t<modification time ns>\t<path>
//   ...                                   (least recently saved first)
//
// Lines that do not read as such are skipped. Paths holding a line break are not kept.
// Threads: one at a time (the window thread); another process may replace the file at the
// same time, and then the last writer's list wins. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qrv {

// The identity of a recording file.
struct TResumeKey {
    std::string Path;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TResumeKey&) const = default;

    // The key of the file at `path` as it is now; none when it cannot be examined.
    static std::optional<TResumeKey> Of(const std::string& path);
};

struct TResumePosition {
    int32_t Index = 0;  // the record to play first
    int32_t TimeMs = 0; // its play time
    bool operator==(const TResumePosition&) const = default;
};

class TResumeStore {
public:
    static constexpr size_t MaxEntries = 100;

    // The store in `file`; by default $XDG_CONFIG_HOME/QRV/resume.txt (none when there is
    // no home folder: then nothing is found and nothing is kept).
    explicit TResumeStore(std::filesystem::path file = DefaultFile());
    static std::filesystem::path DefaultFile();

    // The position saved for the recording at key.Path; none when there is none or the
    // file's size or modification time differ from the ones saved.
    std::optional<TResumePosition> Find(const TResumeKey& key) const;
    // Saves `position` for the recording as the most recent entry, dropping the least
    // recent ones beyond MaxEntries. `durable`: flushed to the disk before it replaces the
    // list (at pause, stop and exit; the periodic saves while playing need only outlive
    // the process). False when the list could not be written.
    bool Save(const TResumeKey& key, const TResumePosition& position, bool durable);
    // Forgets the recording at `path` (played to its end). False when the list could not be
    // written.
    bool Forget(const std::string& path);

    const std::filesystem::path& File() const { return m_file; }

private:
    std::filesystem::path m_file;
};

} // namespace qrv
