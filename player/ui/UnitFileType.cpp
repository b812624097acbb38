#include "UnitFileType.h"

#include "WholeFile.h"
#include "_QRV_Utils.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

// The library's resources (the desktop file templates) are linked statically; this registers
// them before first use.
static void InitFileTypeResources() { Q_INIT_RESOURCE(resources); }

namespace qrv {

namespace fs = std::filesystem;

namespace {

// The MIME package file, the icon name of the MIME type and the player's icon name.
constexpr const char* MimePackageName = "qrv-recording.xml";
constexpr const char* MimeIconName = "application-x-qrv-recording";
constexpr const char* PlayerIconName = "qrv-brisaplayer";
constexpr const char* DefaultApplicationsSection = "[Default Applications]";
constexpr const char* AddedAssociationsSection = "[Added Associations]";
constexpr const char* MimeCacheSection = "[MIME Cache]";
// The desktop's files read here (association lists, desktop entries, glob lists, our MIME
// package) are at most a few hundred KB; far more is not one we know how to read.
constexpr uint64_t MaxDesktopFileBytes = 16u << 20;
// Sizes of the icons installed into the theme folder, in pixels.
constexpr int IconSizes[] = {48, 256};

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the home folder
// with `fallback` appended; empty when neither is usable.
fs::path BaseFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const std::string home = HomeFolder();
    return home.empty() ? fs::path() : fs::path(home) / fallback;
}

fs::path DataHome() { return BaseFolder("XDG_DATA_HOME", ".local/share"); }
fs::path ConfigHome() { return BaseFolder("XDG_CONFIG_HOME", ".config"); }

// A colon-separated list of absolute folders, or `fallback` when the variable is unset or
// empty.
std::vector<fs::path> FolderList(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    std::string list = value != nullptr && *value != '\0' ? value : fallback;
    std::vector<fs::path> folders;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':'))
        if (!item.empty() && item[0] == '/')
            folders.emplace_back(item);
    return folders;
}

// The user's data folder first, then the system's.
std::vector<fs::path> DataFolders()
{
    std::vector<fs::path> folders;
    if (fs::path home = DataHome(); !home.empty())
        folders.push_back(home);
    for (fs::path& f : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(std::move(f));
    return folders;
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The value of `key` in `section` of a desktop-entry style file; none when missing.
std::optional<std::string> ReadKeyFile(const fs::path& path, const std::string& section, const std::string& key)
{
    const std::optional<std::string> text = ReadWholeFile(path, MaxDesktopFileBytes);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed[0] == '[') {
            inSection = trimmed == section;
            continue;
        }
        if (!inSection)
            continue;
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos || Trim(trimmed.substr(0, equals)) != key)
            continue;
        return Trim(trimmed.substr(equals + 1));
    }
    return std::nullopt;
}

// Undoes the string escapes of desktop entry values: \s \n \t \r \\.
std::string UnescapeDesktopString(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += next; break;
        }
    }
    return out;
}

std::string EscapeDesktopString(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The program of an Exec line: quoted when it holds a character the Exec rules reserve,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled either way.
std::string ExecProgram(const std::string& path)
{
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quote = path.find_first_of(reserved) != std::string::npos;
    if (quote)
        out += '"';
    for (char c : path) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            (out += '\\') += c;
        else
            out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// The MIME type of files named "*<extWithDot>" by the compiled glob lists; a fallback to the
// user's own package file covers machines where update-mime-database is not installed.
std::string MimeTypeOfExtension(const std::string& extWithDot)
{
    if (extWithDot.size() < 2 || extWithDot[0] != '.')
        return {};
    const std::string glob = "*" + LowerAscii(extWithDot);
    for (const fs::path& folder : DataFolders()) {
        std::istringstream in(ReadWholeFile(folder / "mime" / "globs2", MaxDesktopFileBytes).value_or(std::string()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // weight:type:glob[:flags]
            const auto first = line.find(':');
            const auto second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos)
                continue;
            const auto third = line.find(':', second + 1);
            const std::string pattern = line.substr(second + 1, third == std::string::npos ? third : third - second - 1);
            if (LowerAscii(pattern) == glob)
                return line.substr(first + 1, second - first - 1);
        }
    }
    const fs::path home = DataHome();
    if (home.empty())
        return {};
    const std::string xml =
        ReadWholeFile(home / "mime" / "packages" / MimePackageName, MaxDesktopFileBytes).value_or(std::string());
    if (xml.find("pattern=\"" + glob + "\"") != std::string::npos &&
        xml.find(std::string("type=\"") + RecordingMimeType + "\"") != std::string::npos)
        return RecordingMimeType;
    return {};
}

// The default application's desktop file of `mimeType`, by the mimeapps.list files in
// their order of precedence, then the mimeinfo.cache files; the first listed id whose
// desktop file exists counts.
fs::path DefaultApplicationFile(const std::string& mimeType)
{
    std::vector<fs::path> lists;
    if (fs::path home = ConfigHome(); !home.empty())
        lists.push_back(home / "mimeapps.list");
    for (const fs::path& folder : FolderList("XDG_CONFIG_DIRS", "/etc/xdg"))
        lists.push_back(folder / "mimeapps.list");
    for (const fs::path& folder : DataFolders())
        lists.push_back(folder / "applications" / "mimeapps.list");
    // Without a default, the first application that names the type in the installed
    // desktop files (update-desktop-database's mimeinfo.cache) opens it.
    std::vector<std::pair<fs::path, const char*>> sources;
    for (const fs::path& list : lists)
        sources.emplace_back(list, DefaultApplicationsSection);
    for (const fs::path& folder : DataFolders())
        sources.emplace_back(folder / "applications" / "mimeinfo.cache", MimeCacheSection);
    for (const auto& [list, section] : sources) {
        const std::optional<std::string> ids = ReadKeyFile(list, section, mimeType);
        if (!ids)
            continue;
        std::stringstream in(*ids);
        std::string id;
        while (std::getline(in, id, ';')) {
            id = Trim(id);
            if (id.empty() || id.find('/') != std::string::npos)
                continue;
            for (const fs::path& folder : DataFolders()) {
                std::error_code ec;
                const fs::path file = folder / "applications" / id;
                if (fs::is_regular_file(file, ec))
                    return file;
            }
        }
    }
    return {};
}

std::string ReadRegistered(const std::string& extWithDot, const std::vector<std::string>& keys)
{
    try {
        const std::string type = MimeTypeOfExtension(extWithDot);
        if (type.empty())
            return {};
        const fs::path desktop = DefaultApplicationFile(type);
        if (desktop.empty())
            return {};
        for (const std::string& key : keys)
            if (std::optional<std::string> value = ReadKeyFile(desktop, "[Desktop Entry]", key))
                return ApplyRegisteredQuoteRule(UnescapeDesktopString(*value));
    } catch (...) {
    }
    return {};
}

// Our desktop files as the desktop's own: readable by all, like the files beside them.
bool WriteWhole(const fs::path& path, const std::string& content)
{
    return WriteWholeFile(path, content, {.Mode = 0644});
}

// A desktop file template of assets/desktop (compiled in) with its @NAME@ fields filled in.
std::string FilledTemplate(const char* name, const std::vector<std::pair<std::string, std::string>>& fields)
{
    static const bool registered = (InitFileTypeResources(), true);
    (void)registered;
    QFile file(QStringLiteral(":/desktop/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::string text = file.readAll().toStdString();
    for (const auto& [key, value] : fields) {
        const std::string field = "@" + key + "@";
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    return text;
}

std::string MimePackageText(const std::string& mimeType, const std::string& ext)
{
    return FilledTemplate("qrv-recording.xml.in", {{"MIME_TYPE", mimeType}, {"EXTENSION", LowerAscii(ext)}});
}

std::string DesktopFileText(const std::string& mimeType, const std::string& exePath, const std::string& icon)
{
    return FilledTemplate("qrv-brisaplayer.desktop.in", {{"EXEC", EscapeDesktopString(ExecProgram(exePath))},
                                                         {"MIME_TYPE", mimeType},
                                                         {"DEFAULT_ICON", EscapeDesktopString(icon)}});
}

// `list` (a mimeapps.list) with `mimeType` set to `desktopId` in `section`; every other line
// is kept as it was.
std::string WithAssociation(const std::string& list, const std::string& section, const std::string& mimeType,
                            const std::string& desktopId)
{
    std::stringstream in(list);
    std::string line;
    std::string out;
    bool inSection = false;
    bool sectionSeen = false;
    bool written = false;
    auto finishSection = [&] {
        if (inSection && !written) {
            out += mimeType + "=" + desktopId + ";\n";
            written = true;
        }
    };
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed[0] == '[') {
            finishSection();
            inSection = trimmed == section;
            sectionSeen = sectionSeen || inSection;
        } else if (inSection) {
            const auto equals = trimmed.find('=');
            if (equals != std::string::npos && Trim(trimmed.substr(0, equals)) == mimeType) {
                if (!written)
                    out += mimeType + "=" + desktopId + ";\n";
                written = true;
                continue;
            }
        }
        out += line + "\n";
    }
    finishSection();
    if (!sectionSeen) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += section + std::string("\n") + mimeType + "=" + desktopId + ";\n";
    }
    return out;
}

// The picture of `path` at `size` x `size`, or a null image when it cannot be read.
QImage LoadIcon(const QString& path, int size)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return {};
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(QSize(size, size));
    // An .ico file holds several sizes; take the largest.
    int best = 0;
    QSize bestSize;
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QSize s = reader.size();
        if (s.width() * s.height() > bestSize.width() * bestSize.height()) {
            bestSize = s;
            best = i;
        }
    }
    reader.jumpToImage(best);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void InstallIcon(const QString& source, const QString& fallback, const char* context, const char* name)
{
    const fs::path home = DataHome();
    for (int size : IconSizes) {
        QImage image = LoadIcon(source, size);
        if (image.isNull())
            image = LoadIcon(fallback, size);
        if (image.isNull())
            continue;
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        const fs::path folder = home / "icons" / "hicolor" / dimension / context;
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path target = folder / (std::string(name) + ".png");
        const fs::path temp = target.string() + ".new";
        if (image.save(QString::fromStdString(temp.string()), "PNG"))
            fs::rename(temp, target, ec);
    }
}

// Runs `program` with `argument` when it is on the PATH, waiting for it; its output goes
// nowhere. The child is always reaped.
void RunIfPresent(const char* program, const std::string& argument)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string name = program;
    std::string arg = argument;
    char* argv[] = {name.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Whether the registered open command `command` starts `exePath`: it names the path, or its
// program (the first word) is found on the PATH as a link to it, as the installed
// `brisaplayer` is.
bool CommandRuns(const std::string& command, const std::string& exePath)
{
    if (command.empty())
        return false;
    if (command.find(exePath) != std::string::npos)
        return true;
    const std::string program = command.substr(0, command.find_first_of(" \t"));
    if (program.find('/') != std::string::npos)
        return false;
    std::error_code ec;
    const fs::path target = fs::canonical(exePath, ec);
    if (ec)
        return false;
    for (const fs::path& folder : FolderList("PATH", "/usr/local/bin:/usr/bin:/bin")) {
        const fs::path candidate = folder / program;
        if (::access(candidate.c_str(), X_OK) != 0)
            continue;
        return fs::canonical(candidate, ec) == target && !ec; // the first one found runs
    }
    return false;
}

} // namespace

std::string ApplyRegisteredQuoteRule(const std::string& value)
{
    if (value.empty() || value[0] != '"')
        return value;
    const auto close = value.find('"', 1);
    if (close == std::string::npos)
        return {};
    return value.substr(1, close - 1);
}

std::string ReadRegisteredCommand(const std::string& extWithDot)
{
    return ReadRegistered(extWithDot, {"Exec"});
}

std::string ReadRegisteredIcon(const std::string& extWithDot)
{
    return ReadRegistered(extWithDot, {"X-QRV-DefaultIcon", "Icon"});
}

void RegisterFileType(const std::string& ext, const std::string& exePath, const std::string& iconPath)
{
    try {
        const fs::path data = DataHome();
        const fs::path config = ConfigHome();
        if (data.empty() || config.empty() || ext.empty())
            return;
        const std::string mimeType =
            LowerAscii(ext) == "crd" ? std::string(RecordingMimeType) : "application/x-qrv-" + LowerAscii(ext);

        if (!WriteWhole(data / "mime" / "packages" / MimePackageName, MimePackageText(mimeType, ext)))
            return;
        const std::string icon = iconPath.empty() ? exePath : iconPath;
        if (!WriteWhole(data / "applications" / PlayerDesktopId, DesktopFileText(mimeType, exePath, icon)))
            return;

        // The user's own associations stay: a list that is there but cannot be read is left
        // alone rather than replaced by ours alone, and a list kept elsewhere behind a link
        // (as with a dotfiles folder) is edited there, the link kept.
        fs::path listPath = config / "mimeapps.list";
        std::string list;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(listPath, ec))) {
            listPath = fs::canonical(listPath, ec);
            if (ec)
                return;
        }
        if (fs::symlink_status(listPath, ec).type() != fs::file_type::not_found) {
            auto read = ReadWholeFile(listPath, MaxDesktopFileBytes);
            if (!read)
                return;
            list = std::move(*read);
        }
        list = WithAssociation(list, DefaultApplicationsSection, mimeType, PlayerDesktopId);
        list = WithAssociation(list, AddedAssociationsSection, mimeType, PlayerDesktopId);
        if (!WriteWhole(listPath, list))
            return;

        // The recording icon for the type, the program's icon for the player; a source that
        // is not a picture (the program's own path) gives the built-in recording icon.
        const QString source = QString::fromStdString(icon);
        InstallIcon(source, QStringLiteral(":/icons/BrisaFile.svg"), "mimetypes", MimeIconName);
        InstallIcon(QStringLiteral(":/icons/BrisaPlayer.svg"), {}, "apps", PlayerIconName);

        RunIfPresent("update-mime-database", (data / "mime").string());
        RunIfPresent("update-desktop-database", (data / "applications").string());
    } catch (...) {
    }
}

bool CheckFileAssociation(const std::string& exePath, const std::string& exeDir)
{
    try {
        bool needed = false;
        std::string icon = exeDir + "BrisaFile.ico";
        std::error_code ec;
        if (fs::exists(icon, ec)) {
            const std::string registered = ReadRegisteredIcon(RecordingExtension);
            needed = registered.empty() || registered.find(icon) == std::string::npos;
        } else {
            icon = exePath;
        }
        if (!CommandRuns(ReadRegisteredCommand(RecordingExtension), exePath))
            needed = true;
        if (needed)
            RegisterFileType("crd", exePath, icon);
        return needed;
    } catch (...) {
        return false;
    }
}

} // namespace qrv
