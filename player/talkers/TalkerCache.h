#pragma once

// The talker activity of recordings already analysed, one file per recording in
// `<user cache>/QRV/talkers/` (UserCacheFolder), named after a hash of the recording's
// path. A file holds the recording's key (path, size, modification time, a hash of its
// header) and is used only while all four still match; a file that does not read back
// whole and unchanged (checked by a hash of its contents) is ignored and overwritten by
// the next analysis. Files are written whole (temp file + rename).

#include "TalkerActivity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qrv::talkers {

struct TRecordingKey {
    std::string Path;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    uint64_t HeaderHash = 0; // of the 631-byte header

    // The key of the file at `path` now; none when it cannot be read.
    static std::optional<TRecordingKey> Of(const std::string& path);
    bool operator==(const TRecordingKey&) const = default;
};

// 64-bit FNV-1a.
uint64_t Fnv1a64(const void* data, size_t size, uint64_t seed = 0xcbf29ce484222325ull);

// The folder for the current user, empty when there is none.
std::string DefaultTalkerCacheFolder();
// The cache file of `key` inside `folder`.
std::string TalkerCacheFile(const std::string& folder, const TRecordingKey& key);

// A complete activity for `key`; none on a miss, a changed recording or a damaged file.
std::optional<TTalkerActivity> LoadCachedActivity(const std::string& folder, const TRecordingKey& key);
// Creates the folder when missing. False when the file could not be written.
bool SaveCachedActivity(const std::string& folder, const TRecordingKey& key, const TTalkerActivity& activity);

} // namespace qrv::talkers
