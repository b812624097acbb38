/*
 * Stores and reads back one recording's talker activity as a binary file. Encode writes a prefix
 * of magic tag, format version and recording key, then the duration and, for each lane, its
 * channel, segments and levels, and ends with an FNV-1a hash of every byte before it. Decode
 * checks that hash first, then compares the prefix byte for byte with one rebuilt from the
 * expected key, so a change to the recording, its path or the format version is a miss.
 * TalkerCacheFile names the file after a hash of the key's path, and both LoadCachedActivity and
 * SaveCachedActivity go through it.
 */
#include "TalkerCache.h"

#include "RecordingFormat.h"
#include "RuntimeFolder.h"
#include "WholeFile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv::talkers {

namespace {

constexpr char Magic[4] = {'Q', 'T', 'L', 'K'};
// Changed whenever the analysis finds other lanes in the same file, so that older answers
// are found again: 2 decodes the narrowband layer without the enhancer.
constexpr uint32_t FormatVersion = 2;
// Decode rejects a file that claims more lanes than this before it reads any lane.
constexpr uint32_t MaxLanes = 255;
// Far above what any recording gives (a day of 255 lanes is about 220 MB of levels).
constexpr uint64_t MaxFileBytes = 512ull << 20;

// Appends each value as its raw in-memory bytes in the host's byte order, with no length or
// padding of its own; TReader reads them back the same way.
class TWriter {
public:
    template <typename T> void Put(T value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        Bytes.insert(Bytes.end(), p, p + sizeof value);
    }
    void Raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), p, p + size);
    }
    std::vector<uint8_t> Bytes;
};

// Reads raw values from a bounded buffer; a read that needs more bytes than remain fails without
// moving, so a truncated file ends in false rather than a read past the end.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T> bool Get(T& value)
    {
        // m_at only grows after this check passes, so it never exceeds m_size and the subtraction
        // cannot wrap.
        if (m_size - m_at < sizeof value)
            return false;
        std::memcpy(&value, m_data + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool Raw(void* into, size_t size)
    {
        if (m_size - m_at < size)
            return false;
        std::memcpy(into, m_data + m_at, size);
        m_at += size;
        return true;
    }
    size_t Left() const { return m_size - m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The path goes last with its length ahead of it, so equal keys give equal bytes and any differing
// field changes them.
void PutKey(TWriter& w, const TRecordingKey& key)
{
    w.Put(key.Size);
    w.Put(key.ModifiedNs);
    w.Put(key.HeaderHash);
    w.Put(static_cast<uint32_t>(key.Path.size()));
    w.Raw(key.Path.data(), key.Path.size());
}

std::vector<uint8_t> Encode(const TRecordingKey& key, const TTalkerActivity& activity)
{
    TWriter w;
    w.Raw(Magic, sizeof Magic);
    w.Put(FormatVersion);
    PutKey(w, key);
    w.Put(activity.DurationMs);
    w.Put(static_cast<uint32_t>(activity.Lanes.size()));
    for (const TTalkerLane& lane : activity.Lanes) {
        w.Put(lane.Channel);
        w.Put(static_cast<uint32_t>(lane.Segments.size()));
        for (const TSpan& s : lane.Segments) {
            w.Put(s.StartMs);
            w.Put(s.EndMs);
        }
        w.Put(static_cast<uint32_t>(lane.Levels.size()));
        w.Raw(lane.Levels.data(), lane.Levels.size());
    }
    // The hash covers every byte written so far, prefix included; Decode recomputes it over all
    // bytes but the last eight.
    w.Put(Fnv1a64(w.Bytes.data(), w.Bytes.size()));
    return std::move(w.Bytes);
}

std::optional<TTalkerActivity> Decode(const uint8_t* bytes, size_t size, const TRecordingKey& key)
{
    // A file shorter than the hash cannot hold one.
    if (size < sizeof(uint64_t))
        return std::nullopt;
    const size_t body = size - sizeof(uint64_t);
    uint64_t stored = 0;
    std::memcpy(&stored, bytes + body, sizeof stored);
    if (stored != Fnv1a64(bytes, body))
        return std::nullopt;

    // Rebuilds the prefix this key would have; a file of another magic, version or key differs
    // within these bytes and is a miss even when its hash is sound.
    TWriter expected;
    expected.Raw(Magic, sizeof Magic);
    expected.Put(FormatVersion);
    PutKey(expected, key);
    if (body < expected.Bytes.size() || std::memcmp(bytes, expected.Bytes.data(), expected.Bytes.size()) != 0)
        return std::nullopt;

    TReader r(bytes + expected.Bytes.size(), body - expected.Bytes.size());
    TTalkerActivity activity;
    uint32_t lanes = 0;
    if (!r.Get(activity.DurationMs) || !r.Get(lanes) || lanes > MaxLanes)
        return std::nullopt;
    for (uint32_t i = 0; i < lanes; ++i) {
        TTalkerLane lane;
        uint32_t count = 0;
        // Each segment takes eight bytes, so a count larger than the bytes left is rejected before
        // resize could allocate for a damaged value.
        if (!r.Get(lane.Channel) || !r.Get(count) || count > r.Left() / (2 * sizeof(uint32_t)))
            return std::nullopt;
        lane.Segments.resize(count);
        for (TSpan& s : lane.Segments)
            if (!r.Get(s.StartMs) || !r.Get(s.EndMs) || s.EndMs < s.StartMs)
                return std::nullopt;
        // Levels are one byte each, so their count is bounded by the bytes left.
        if (!r.Get(count) || count > r.Left())
            return std::nullopt;
        lane.Levels.resize(count);
        r.Raw(lane.Levels.data(), count);
        activity.Lanes.push_back(std::move(lane));
    }
    // Bytes left after the last lane mean the file does not follow this layout.
    if (r.Left() != 0)
        return std::nullopt;
    // A decoded activity counts as fully analysed up to its stored duration.
    activity.AnalysedMs = activity.DurationMs;
    activity.Complete = true;
    activity.Derive();
    return activity;
}

// Always sixteen lowercase hex digits: 0x1f gives "000000000000001f", which with the terminator
// fills the buffer exactly.
std::string Hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

uint64_t Fnv1a64(const void* data, size_t size, uint64_t seed)
{
    uint64_t hash = seed;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        // 0x100000001b3 is the 64-bit FNV prime; the default seed in the header is the FNV offset
        // basis.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::optional<TRecordingKey> TRecordingKey::Of(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::array<uint8_t, RecordingHeaderSize> header{};
    // A file shorter than RecordingHeaderSize fails the pread size test and has no key.
    const bool ok = ::fstat(fd, &info) == 0 &&
                    ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    ::close(fd);
    if (!ok)
        return std::nullopt;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    // When no absolute path can be formed, the path as given is kept. ModifiedNs joins the seconds
    // and nanoseconds of st_mtim into one signed count.
    return TRecordingKey{ec ? path : absolute.lexically_normal().string(), static_cast<uint64_t>(info.st_size),
                         static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                         Fnv1a64(header.data(), header.size())};
}

std::string DefaultTalkerCacheFolder()
{
    const std::string cache = UserCacheFolder();
    // Without a user cache folder there is no cache folder, and callers get an empty string.
    return cache.empty() ? std::string() : cache + "/QRV/talkers";
}

std::string TalkerCacheFile(const std::string& folder, const TRecordingKey& key)
{
    // Two paths sharing a hash share a file; the key stored inside stops one from reading the
    // other's activity, and the later save replaces the earlier.
    return folder + "/" + Hex(Fnv1a64(key.Path.data(), key.Path.size())) + ".talkers";
}

std::optional<TTalkerActivity> LoadCachedActivity(const std::string& folder, const TRecordingKey& key)
{
    // Reading is capped at MaxFileBytes; a missing, unreadable or oversized file is a miss.
    const auto bytes = ReadWholeFile(TalkerCacheFile(folder, key), MaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return Decode(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), key);
}

bool SaveCachedActivity(const std::string& folder, const TRecordingKey& key, const TTalkerActivity& activity)
{
    const std::vector<uint8_t> bytes = Encode(key, activity);
    // A cache: a file lost with a power cut is analysed again.
    return WriteWholeFile(TalkerCacheFile(folder, key),
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          {.Mode = 0600, .Durable = false});
}

} // namespace qrv::talkers
