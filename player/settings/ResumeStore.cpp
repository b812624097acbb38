/*
 * Keeps resume positions as lines of one text file that is read whole and rewritten whole on every
 * change. Load parses the file into entries, Find, Save and Forget work on that list, and Store
 * writes it back. Entries run from least to most recently saved, and Save leaves one entry for the
 * path it saves.
 */
#include "ResumeStore.h"

#include "TRegistry.h"
#include "WholeFile.h"

#include <sys/stat.h>

#include <charconv>
#include <sstream>
#include <vector>

namespace qrv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Signature = "QRV resume 1";
constexpr uintmax_t MaxFileBytes = 1 << 20; // 100 entries of long paths are far below

struct TEntry {
    TResumeKey Key;
    TResumePosition Position;
};

template <typename T>
bool ParseNumber(std::string_view text, T& value)
{
    // from_chars must consume the whole field, so "12x", an empty field or a value out of range
    // for T fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// One line "index \t time \t size \t mtime \t path"; the path may hold tabs.
std::optional<TEntry> ParseLine(std::string_view line)
{
    std::string_view fields[4];
    for (auto& field : fields) {
        // Exactly four tabs are cut off. Everything after the fourth tab is the path, tabs
        // included.
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return std::nullopt;
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    TEntry entry;
    // An empty path, or a negative index or time, rejects the line.
    if (line.empty() || !ParseNumber(fields[0], entry.Position.Index) || !ParseNumber(fields[1], entry.Position.TimeMs) ||
        !ParseNumber(fields[2], entry.Key.Size) || !ParseNumber(fields[3], entry.Key.ModifiedNs) ||
        entry.Position.Index < 0 || entry.Position.TimeMs < 0)
        return std::nullopt;
    entry.Key.Path = std::string(line);
    return entry;
}

std::vector<TEntry> Load(const fs::path& file)
{
    std::vector<TEntry> entries;
    const auto text = file.empty() ? std::nullopt : ReadWholeFile(file, MaxFileBytes);
    if (!text)
        return entries;
    std::istringstream in(*text);
    std::string line;
    // Without the signature line the whole file is ignored, not just that line.
    if (!std::getline(in, line) || line != Signature)
        return entries;
    while (std::getline(in, line))
        if (auto entry = ParseLine(line))
            entries.push_back(std::move(*entry));
    return entries;
}

// Replaces the file whole.
bool Store(const fs::path& file, const std::vector<TEntry>& entries, bool durable)
{
    if (file.empty())
        return false;
    std::ostringstream text;
    text << Signature << '\n';
    for (const TEntry& e : entries)
        text << e.Position.Index << '\t' << e.Position.TimeMs << '\t' << e.Key.Size << '\t' << e.Key.ModifiedNs << '\t'
             << e.Key.Path << '\n';
    return WriteWholeFile(file, text.str(), {.Mode = 0600, .Durable = durable});
}

} // namespace

std::optional<TResumeKey> TResumeKey::Of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    TResumeKey key;
    key.Path = path;
    key.Size = static_cast<uint64_t>(info.st_size);
    // Seconds and nanoseconds combine into one count: 2 s and 5 ns give 2000000005.
    key.ModifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return key;
}

TResumeStore::TResumeStore(fs::path file) : m_file(std::move(file)) {}

fs::path TResumeStore::DefaultFile()
{
    const fs::path folder = RegistryFolder();
    return folder.empty() ? fs::path() : folder / "resume.txt";
}

std::optional<TResumePosition> TResumeStore::Find(const TResumeKey& key) const
{
    for (const TEntry& entry : Load(m_file))
        if (entry.Key.Path == key.Path)
            return entry.Key == key ? std::optional(entry.Position) : std::nullopt;
    return std::nullopt;
}

bool TResumeStore::Save(const TResumeKey& key, const TResumePosition& position, bool durable)
{
    // Each entry is one line, so a path holding a line break could not be read back and is
    // refused.
    if (key.Path.empty() || key.Path.find('\n') != std::string::npos || key.Path.find('\r') != std::string::npos)
        return false;
    std::vector<TEntry> entries = Load(m_file);
    // Removing the old entry and appending moves the path to the end, the most recent place.
    std::erase_if(entries, [&](const TEntry& e) { return e.Key.Path == key.Path; });
    entries.push_back({key, position});
    if (entries.size() > MaxEntries)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(MaxEntries));
    return Store(m_file, entries, durable);
}

bool TResumeStore::Forget(const std::string& path)
{
    std::vector<TEntry> entries = Load(m_file);
    // When nothing was removed there is nothing to write, and that counts as success.
    if (std::erase_if(entries, [&](const TEntry& e) { return e.Key.Path == path; }) == 0)
        return true;
    return Store(m_file, entries, true);
}

} // namespace qrv
