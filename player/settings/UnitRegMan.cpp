/*
 * Keeps the player's settings in the registry through TRegistry, making a fresh TRegistry for
 * every operation so that no key stays open between calls. Each call opens the player key and then
 * one of four subkeys, creating both when they are missing, and reads or writes values there. Load
 * and Save move the three public fields and, through LoadRecent and SaveRecent, the in-memory
 * recent list. AddRecent and RemoveRecent change only that list, so their changes reach the
 * registry only at the next Save or SaveRecent. The hand-over, offset and switch calls go to the
 * registry directly every time.
 */
#include "UnitRegMan.h"

#include "CaseFold.h"
#include "TRegistry.h"

#include <algorithm>
#include <cstdio>

namespace qrv {

namespace {

constexpr const char* PlayerKey = "\\Software\\QRV\\Player";
constexpr const char* SettingsKey = "1.0";
constexpr const char* FileListKey = "FileList";
constexpr const char* FileOpenKey = "FileOpen";
constexpr const char* AvOffsetKey = "AvOffset";

constexpr const char* FilePathValue = "FilePath";
constexpr const char* VisibleSmallVideoValue = "VisibleSmallVideo";
constexpr const char* LanguageValue = "Language";
constexpr const char* HandleValue = "Handle";
constexpr const char* ResumeValue = "Resume";
constexpr const char* SkipSilenceValue = "SkipSilence";
constexpr const char* SlideStripValue = "SlideStrip";

// "01" .. "07": the value name of recent entry `index` (from 0).
std::string RecentValueName(size_t index)
{
    char name[8];
    // The number counts from 1 and is padded to two digits, and snprintf truncates rather than
    // writing past the 8-byte buffer.
    std::snprintf(name, sizeof name, "%02zu", index + 1);
    return name;
}

// Opens the player's key and then its subkey, creating both when missing.
bool OpenSubkey(TRegistry& registry, const char* subkey)
{
    // The && stops at the first failure, so the subkey is opened only after the player key has
    // been opened.
    return registry.OpenKey(PlayerKey, true) && registry.OpenKey(subkey, true);
}

// An option of the player's own, stored as 1 or 0 under the settings key; `fallback` when
// the settings or the value cannot be read.
bool LoadSwitch(const char* name, bool fallback)
{
    TRegistry registry;
    if (!OpenSubkey(registry, SettingsKey))
        return fallback;
    // value_or turns the fallback into 1 or 0, so a missing value reads as the fallback while any
    // stored number other than 0 counts as on.
    return registry.ReadInteger(name).value_or(fallback ? 1 : 0) != 0;
}

// True only when both keys open and the write succeeds; the number written is 1 or 0.
bool SaveSwitch(const char* name, bool on)
{
    TRegistry registry;
    return OpenSubkey(registry, SettingsKey) && registry.WriteInteger(name, on ? 1 : 0);
}

} // namespace

void TRegMan::Load()
{
    TRegistry registry;
    if (registry.OpenKey(PlayerKey, true)) {
        // The fields are reset to their defaults only once the player key opens. When the settings
        // subkey then fails to open, they keep these defaults rather than their earlier values.
        FilePath.clear();
        VisibleSmallVideo = true;
        Language = 0;
        if (registry.OpenKey(SettingsKey, true)) {
            if (std::optional<std::string> path = registry.ReadString(FilePathValue))
                FilePath = std::move(*path);
            if (std::optional<int32_t> visible = registry.ReadInteger(VisibleSmallVideoValue))
                VisibleSmallVideo = *visible != 0;
            if (std::optional<int32_t> language = registry.ReadInteger(LanguageValue))
                Language = *language;
        }
    }
    // Runs even when the keys above failed, because LoadRecent opens its own keys and empties the
    // list first.
    LoadRecent();
}

bool TRegMan::Save()
{
    TRegistry registry;
    if (!OpenSubkey(registry, SettingsKey))
        return false;
    bool ok = registry.WriteString(FilePathValue, FilePath);
    // Each write comes before `&& ok`, so it runs even after an earlier write failed, and `ok`
    // ends up false if any write failed.
    ok = registry.WriteInteger(VisibleSmallVideoValue, VisibleSmallVideo ? 1 : 0) && ok;
    ok = registry.WriteInteger(LanguageValue, Language) && ok;
    // SaveRecent is called whatever `ok` holds, so the recent list is written even when a setting
    // failed.
    return SaveRecent() && ok;
}

void TRegMan::LoadRecent()
{
    m_recent.clear();
    TRegistry registry;
    if (!OpenSubkey(registry, FileListKey))
        return;
    for (size_t i = 0; i < MaxRecent; ++i) {
        std::optional<std::string> path = registry.ReadString(RecentValueName(i));
        // Missing or empty values leave no gap: with "01" missing and "02" set, the "02" path
        // becomes the first entry.
        if (path && !path->empty())
            m_recent.push_back(std::move(*path));
    }
}

bool TRegMan::SaveRecent()
{
    TRegistry registry;
    if (!OpenSubkey(registry, FileListKey))
        return false;
    bool ok = true;
    // Entries past MaxRecent are never written, so the list stored holds at most seven paths.
    for (size_t i = 0; i < m_recent.size() && i < MaxRecent; ++i)
        ok = registry.WriteString(RecentValueName(i), m_recent[i]) && ok;
    // Numbered values past the list would come back as entries at the next load: a list
    // that lost an entry (an empty value skipped at load) would then hold its last path
    // twice.
    for (size_t i = m_recent.size(); i < MaxRecent; ++i)
        if (registry.ValueExists(RecentValueName(i)))
            ok = registry.DeleteValue(RecentValueName(i)) && ok;
    return ok;
}

void TRegMan::AddRecent(const std::string& fileName)
{
    // Only the newest entry is compared, and exactly, so a path held further back is appended
    // again: adding a to [a, b] gives [a, b, a].
    if (!m_recent.empty() && m_recent.back() == fileName)
        return;
    // Make room only for a path that is really added, so the list never shrinks here.
    if (m_recent.size() >= MaxRecent)
        m_recent.erase(m_recent.begin());
    m_recent.push_back(fileName);
}

void TRegMan::RemoveRecent(const std::string& fileName)
{
    // Both sides go through FoldCase, and only the first match is erased; any later matching
    // entries stay in the list.
    const std::string folded = FoldCase(fileName);
    const auto found = std::find_if(m_recent.begin(), m_recent.end(),
                                    [&](const std::string& entry) { return FoldCase(entry) == folded; });
    if (found != m_recent.end())
        m_recent.erase(found);
}

void TRegMan::SetOpenHandle(int32_t handle)
{
    TRegistry registry;
    // The write's result is not returned, so a caller cannot tell whether the handle was stored.
    if (OpenSubkey(registry, FileOpenKey))
        registry.WriteInteger(HandleValue, handle);
}

int32_t TRegMan::GetOpenHandle() const
{
    TRegistry registry;
    if (!OpenSubkey(registry, FileOpenKey))
        return 0;
    // 0 means no handle: a missing value and a key that cannot be opened both give it.
    return registry.ReadInteger(HandleValue).value_or(0);
}

void TRegMan::SetOpenFilePath(const std::string& fileName)
{
    TRegistry registry;
    if (OpenSubkey(registry, FileOpenKey))
        registry.WriteString(FilePathValue, fileName);
}

std::string TRegMan::GetOpenFilePath() const
{
    TRegistry registry;
    if (!OpenSubkey(registry, FileOpenKey))
        return {};
    // A missing value and a key that cannot be opened both give the empty string.
    return registry.ReadString(FilePathValue).value_or(std::string());
}

TRegMan& RegMan()
{
    static TRegMan instance;
    return instance;
}

int32_t TRegMan::LoadAvOffset(const std::string& path)
{
    TRegistry registry;
    if (!OpenSubkey(registry, AvOffsetKey))
        return 0;
    // The recording's path is itself the value name, so each path holds one offset.
    return registry.ReadInteger(path).value_or(0);
}

bool TRegMan::SaveAvOffset(const std::string& path, int32_t ms)
{
    TRegistry registry;
    if (!OpenSubkey(registry, AvOffsetKey))
        return false;
    // An offset of 0 is never stored. Any stored value is removed instead, and the result is true
    // when no value is left.
    if (ms == 0)
        return !registry.ValueExists(path) || registry.DeleteValue(path);
    // Room is made only for a path not yet stored, since overwriting an existing one leaves the
    // count unchanged. The value removed is the first name GetValueNames returns, and the result
    // of that delete is ignored.
    if (!registry.ValueExists(path)) {
        const std::vector<std::string> names = registry.GetValueNames();
        if (names.size() >= MaxAvOffsets)
            registry.DeleteValue(names.front());
    }
    return registry.WriteInteger(path, ms);
}

// Resume falls back to on, while the slide strip and skip silence fall back to off.
bool TRegMan::LoadResumeOn() { return LoadSwitch(ResumeValue, true); }
bool TRegMan::SaveResumeOn(bool on) { return SaveSwitch(ResumeValue, on); }
bool TRegMan::LoadSlideStripOn() { return LoadSwitch(SlideStripValue, false); }
bool TRegMan::SaveSlideStripOn(bool on) { return SaveSwitch(SlideStripValue, on); }
bool TRegMan::LoadSkipSilenceOn() { return LoadSwitch(SkipSilenceValue, false); }
bool TRegMan::SaveSkipSilenceOn(bool on) { return SaveSwitch(SkipSilenceValue, on); }

} // namespace qrv
