/*
 * Reads and writes a recording's per-talker settings as a tab-separated text file that FileFor
 * names after the 16-digit hex FNV-1a hash of the recording path. LoadTalkerSettings accepts the
 * file only when its first line repeats the path, then parses each talker line on its own,
 * skipping lines that do not read. SaveTalkerSettings writes only talkers that differ from the
 * defaults and removes the file when none remain.
 */
#include "TalkerSettings.h"

#include "TRegistry.h"
#include "TalkerCache.h"
#include "WholeFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace qrv::talkers {

namespace {

// Gains are clamped to this both when read and when written.
constexpr uint32_t MaxGain = 200;
constexpr char PathPrefix[] = "path\t";
// Far above 255 talkers with long names.
constexpr uint64_t MaxFileBytes = 16u << 20;

std::string FileFor(const std::string& folder, const std::string& recordingPath)
{
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.txt",
                  static_cast<unsigned long long>(Fnv1a64(recordingPath.data(), recordingPath.size())));
    return folder + "/" + name;
}

// Tabs and line ends would break the line apart.
std::string OneLine(std::string text)
{
    // Applied to the path on both save and load, so a path holding a tab or line end still matches
    // its own first line.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

std::string DefaultTalkerSettingsFolder()
{
    const auto folder = RegistryFolder();
    return folder.empty() ? std::string() : (folder / "talkers").string();
}

TTalkerSettings LoadTalkerSettings(const std::string& folder, const std::string& recordingPath)
{
    TTalkerSettings settings;
    const auto text = ReadWholeFile(FileFor(folder, recordingPath), MaxFileBytes);
    if (!text)
        return settings;
    std::istringstream in(*text);
    std::string line;
    // A missing file, an empty file or another recording's first line all give empty settings.
    if (!std::getline(in, line) || line != PathPrefix + OneLine(recordingPath))
        return settings;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string channel, gain, muted, solo;
        // A line with fewer than four tab-separated fields is skipped; the name is the rest of the
        // line and may be empty.
        if (!std::getline(fields, channel, '\t') || !std::getline(fields, gain, '\t') ||
            !std::getline(fields, muted, '\t') || !std::getline(fields, solo, '\t'))
            continue;
        TTalkerSetting s;
        std::getline(fields, s.Name);
        char* end = nullptr;
        const unsigned long number = std::strtoul(channel.c_str(), &end, 10);
        // The channel must consist only of decimal digits and lie in 1..255; "0", "256" or "7x"
        // skip the line.
        if (channel.empty() || *end != '\0' || number < 1 || number > 255)
            continue;
        // A non-numeric gain reads as 0, and "350" becomes 200.
        s.Gain = static_cast<uint32_t>(std::min<unsigned long>(std::strtoul(gain.c_str(), nullptr, 10), MaxGain));
        s.Muted = muted == "1";
        s.Solo = solo == "1";
        // A channel listed twice keeps its later line.
        settings[static_cast<uint8_t>(number)] = s;
    }
    return settings;
}

bool SaveTalkerSettings(const std::string& folder, const std::string& recordingPath, const TTalkerSettings& settings)
{
    const std::string target = FileFor(folder, recordingPath);
    std::string text = PathPrefix + OneLine(recordingPath) + "\n";
    bool any = false;
    for (const auto& [channel, s] : settings) {
        if (channel == 0 || s.IsDefault())
            continue;
        any = true;
        text += std::to_string(channel) + '\t' + std::to_string(std::min(s.Gain, MaxGain)) + '\t' + (s.Muted ? "1" : "0") +
                '\t' + (s.Solo ? "1" : "0") + '\t' + OneLine(s.Name) + '\n';
    }
    std::error_code ec;
    // With nothing to store, a missing file counts as success; otherwise the result is whether the
    // file was removed.
    if (!any)
        return !std::filesystem::exists(target, ec) || std::filesystem::remove(target, ec);
    return WriteWholeFile(target, text);
}

} // namespace qrv::talkers
