#include "TRegistry.h"

#include "FileDescriptor.h"
#include "RegFile.h"
#include "WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qrv {

namespace {

constexpr const char* FolderName = "QRV";
constexpr const char* FileName = "registry.reg";
constexpr const char* LockSuffix = ".lock";
constexpr const char* CorruptSuffix = ".corrupt-";
constexpr mode_t PrivateFolderMode = 0700;

fs::path ConfigHome()
{
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means $HOME/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".config";
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir) / ".config";
    return {};
}

// Says on standard error, once per process and problem, that the settings cannot be used:
// the programs go on with their defaults, which the user should not have to guess.
void Report(const fs::path& file, const std::string& problem)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::string line = "qrv: settings " + file.string() + ": " + problem;
    const std::lock_guard lock(mutex);
    if (said.insert(line).second)
        std::fprintf(stderr, "%s\n", line.c_str());
}

enum class ReadOutcome {
    Loaded,  // the file parsed
    Missing, // no file: an empty registry
    Corrupt, // the file cannot be parsed
    Failed,  // the file exists but cannot be read or is too large; it is kept as it is
};

ReadOutcome ReadDocument(const fs::path& file, RegDocument& document)
{
    document = RegDocument();
    TReadFailure failure;
    const std::optional<std::string> text = ReadWholeFile(file, RegistryMaxFileBytes, &failure);
    if (!text) {
        switch (failure.Kind) {
        case TReadFailure::Missing: return ReadOutcome::Missing;
        case TReadFailure::NotAFile: Report(file, "is not a file; not saved"); break;
        // Too large to be read whole, but perhaps the user's settings all the same: kept.
        case TReadFailure::TooLarge:
            Report(file, "is larger than " + std::to_string(RegistryMaxFileBytes >> 20) + " MiB; not read, not saved");
            break;
        case TReadFailure::Unreadable:
            Report(file, std::string("cannot be read (") + std::strerror(failure.Error) + "); not saved");
            break;
        }
        return ReadOutcome::Failed;
    }
    std::optional<RegDocument> parsed = ParseRegText(*text);
    if (!parsed)
        return ReadOutcome::Corrupt;
    document = std::move(*parsed);
    return ReadOutcome::Loaded;
}

// The exclusive lock on registry.reg.lock, held while the object lives.
class WriteLock {
public:
    // Creates the folder when `create` (mode 0700) and waits for the lock.
    explicit WriteLock(const fs::path& folder, bool create)
    {
        if (create && !MakeFolder(folder))
            return;
        const fs::path lockFile = folder / (std::string(FileName) + LockSuffix);
        m_fd.Reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
        if (!m_fd.Valid())
            return;
        while (::flock(m_fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_fd.Close();
                return;
            }
        }
    }
    // The lock goes with the descriptor.
    bool Held() const { return m_fd.Valid(); }

private:
    static bool MakeFolder(const fs::path& folder)
    {
        std::error_code error;
        if (fs::is_directory(folder, error))
            return true;
        const fs::path parent = folder.parent_path();
        if (!fs::is_directory(parent, error)) {
            // The configuration home itself is private to the user, like the folder in it.
            fs::create_directories(parent.parent_path(), error);
            if (::mkdir(parent.c_str(), PrivateFolderMode) != 0 && errno != EEXIST)
                return false;
        }
        return ::mkdir(folder.c_str(), PrivateFolderMode) == 0 || errno == EEXIST;
    }

    TFileDescriptor m_fd;
};

// Replaces the file with `document`, whole and on the disk, so that the file is always
// either the old one or the new one.
bool WriteDocument(const fs::path& folder, const RegDocument& document)
{
    return WriteWholeFile(folder / FileName, FormatRegText(document));
}

// Renames a corrupt file to registry.reg.corrupt-<time>[-n]; the caller holds the lock.
void SetAside(const fs::path& folder)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(FileName) + CorruptSuffix + stamp;
    for (int n = 0; n < 1000; ++n) {
        const fs::path target = folder / (n == 0 ? base : base + "-" + std::to_string(n));
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0)
            continue;
        ::rename((folder / FileName).c_str(), target.c_str());
        return;
    }
}

// The registry as it is now, for reading. A corrupt file is set aside under the lock (when
// the lock can be had) and the registry reads as empty. False when the file cannot be read.
bool LoadForReading(RegDocument& document)
{
    const fs::path folder = RegistryFolder();
    if (folder.empty())
        return false;
    switch (ReadDocument(folder / FileName, document)) {
    case ReadOutcome::Loaded:
    case ReadOutcome::Missing:
        return true;
    case ReadOutcome::Failed:
        return false;
    case ReadOutcome::Corrupt:
        break;
    }
    // Look again under the lock: a writer may have replaced the file meanwhile.
    WriteLock lock(folder, false);
    if (lock.Held() && ReadDocument(folder / FileName, document) == ReadOutcome::Corrupt)
        SetAside(folder);
    document = RegDocument();
    return true;
}

// Applies `change` to the registry as it is now and writes the result, all under the
// lock. `change` answers whether it succeeded and whether it changed anything.
struct ChangeResult {
    bool Succeeded = false;
    bool Changed = false;
};

bool Update(const std::function<ChangeResult(RegDocument&)>& change)
{
    const fs::path folder = RegistryFolder();
    if (folder.empty())
        return false;
    WriteLock lock(folder, true);
    if (!lock.Held()) {
        Report(folder / FileName, std::string("cannot be locked for writing (") + std::strerror(errno) + "); not saved");
        return false;
    }
    RegDocument document;
    switch (ReadDocument(folder / FileName, document)) {
    case ReadOutcome::Loaded:
    case ReadOutcome::Missing:
        break;
    case ReadOutcome::Failed:
        return false;
    case ReadOutcome::Corrupt:
        SetAside(folder);
        document = RegDocument();
        break;
    }
    const ChangeResult result = change(document);
    if (!result.Succeeded)
        return false;
    if (!result.Changed)
        return true;
    if (!WriteDocument(folder, document)) {
        Report(folder / FileName, std::string("cannot be written (") + std::strerror(errno) + "); not saved");
        return false;
    }
    return true;
}

const RegValue* FindValue(const std::string& keyPath, std::string_view name, RegDocument& document)
{
    if (!LoadForReading(document))
        return nullptr;
    const RegKey* key = document.FindKey(keyPath);
    return key == nullptr ? nullptr : key->Find(name);
}

} // namespace

fs::path RegistryFolder()
{
    const fs::path home = ConfigHome();
    return home.empty() ? fs::path() : home / FolderName;
}

fs::path RegistryFilePath()
{
    const fs::path folder = RegistryFolder();
    return folder.empty() ? fs::path() : folder / FileName;
}

std::optional<std::string> TRegistry::Resolve(std::string_view key) const
{
    std::string path;
    if (!key.empty() && key.front() == '\\') {
        path = RootKeyName;
        key.remove_prefix(1);
    } else {
        path = m_currentPath;
    }
    if (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    while (!key.empty()) {
        const size_t end = key.find('\\');
        const std::string_view part = key.substr(0, end);
        if (!IsValidRegKeyName(part))
            return std::nullopt;
        path += '\\';
        path += part;
        key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
    }
    return path;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate)
{
    const std::optional<std::string> path = Resolve(key);
    if (!path)
        return false;
    RegDocument document;
    if (!LoadForReading(document))
        return false;
    if (*path == RootKeyName) {
        m_currentPath = *path;
        return true;
    }
    if (const RegKey* found = document.FindKey(*path)) {
        m_currentPath = found->Path();
        return true;
    }
    if (!canCreate)
        return false;
    std::string created;
    const bool ok = Update([&](RegDocument& now) {
        const bool existed = now.FindKey(*path) != nullptr;
        created = now.CreateKey(*path).Path();
        return ChangeResult{true, !existed};
    });
    if (ok)
        m_currentPath = created;
    return ok;
}

void TRegistry::CloseKey()
{
    m_currentPath = RootKeyName;
}

bool TRegistry::KeyExists(std::string_view key) const
{
    const std::optional<std::string> path = Resolve(key);
    if (!path)
        return false;
    if (*path == RootKeyName)
        return true;
    RegDocument document;
    return LoadForReading(document) && document.FindKey(*path) != nullptr;
}

std::optional<std::string> TRegistry::ReadString(std::string_view name) const
{
    RegDocument document;
    const RegValue* value = FindValue(m_currentPath, name, document);
    if (value == nullptr || value->Kind != RegValueKind::String)
        return std::nullopt;
    return value->Text;
}

std::optional<int32_t> TRegistry::ReadInteger(std::string_view name) const
{
    RegDocument document;
    const RegValue* value = FindValue(m_currentPath, name, document);
    if (value == nullptr || value->Kind != RegValueKind::Integer)
        return std::nullopt;
    return static_cast<int32_t>(value->Number);
}

bool TRegistry::ValueExists(std::string_view name) const
{
    RegDocument document;
    return FindValue(m_currentPath, name, document) != nullptr;
}

std::vector<std::string> TRegistry::GetValueNames() const
{
    RegDocument document;
    std::vector<std::string> names;
    if (!LoadForReading(document))
        return names;
    if (const RegKey* key = document.FindKey(m_currentPath))
        for (const RegValue& value : key->Values())
            names.push_back(value.Name);
    return names;
}

bool TRegistry::WriteString(std::string_view name, std::string_view value)
{
    value = value.substr(0, value.find('\0'));
    if (!IsValidRegValueName(name) || !IsWritableRegString(value))
        return false;
    return Update([&](RegDocument& document) {
        RegKey& key = document.CreateKey(m_currentPath);
        const RegValue* old = key.Find(name);
        if (old != nullptr && old->Kind == RegValueKind::String && old->Text == value)
            return ChangeResult{true, false};
        RegValue entry;
        entry.Name = std::string(name);
        entry.Kind = RegValueKind::String;
        entry.Text = std::string(value);
        key.Set(std::move(entry));
        return ChangeResult{true, true};
    });
}

bool TRegistry::WriteInteger(std::string_view name, int32_t value)
{
    if (!IsValidRegValueName(name))
        return false;
    const uint32_t number = static_cast<uint32_t>(value);
    return Update([&](RegDocument& document) {
        RegKey& key = document.CreateKey(m_currentPath);
        const RegValue* old = key.Find(name);
        if (old != nullptr && old->Kind == RegValueKind::Integer && old->Number == number)
            return ChangeResult{true, false};
        RegValue entry;
        entry.Name = std::string(name);
        entry.Kind = RegValueKind::Integer;
        entry.Number = number;
        key.Set(std::move(entry));
        return ChangeResult{true, true};
    });
}

bool TRegistry::DeleteValue(std::string_view name)
{
    return Update([&](RegDocument& document) {
        RegKey* key = document.FindKey(m_currentPath);
        const bool erased = key != nullptr && key->Erase(name);
        return ChangeResult{erased, erased};
    });
}

} // namespace qrv
