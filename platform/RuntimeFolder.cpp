/*
 * Chooses the per-user runtime folder and makes it usable. UserCacheFolder and ChooseFolder only
 * read the environment and the user database, and QrvRuntimeFolder answers ChooseFolder's path.
 * EnsureQrvRuntimeFolder then creates the folder, checks its type and owner with lstat and narrows
 * its mode, reporting the first failure once per process.
 */
#include "RuntimeFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qrv {

namespace {

// The longest file name put in the folder: "wnd-" and a 31-bit handle.
constexpr size_t LongestEntry = sizeof "/wnd-2147483647" - 1;

// Drops trailing slashes so an appended "/name" gives a single slash, e.g. "/home/u//" becomes
// "/home/u"; a path of slashes only becomes empty.
std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder == "/" ? std::string() : folder;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

} // namespace

std::string UserCacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); IsAbsolute(cache))
        return WithoutTrailingSlashes(cache);
    std::string home;
    if (const char* env = std::getenv("HOME"); IsAbsolute(env)) {
        home = env;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && IsAbsolute(entry->pw_dir)) {
        home = entry->pw_dir;
    }
    if (home.empty())
        return {};
    return WithoutTrailingSlashes(home) + "/.cache";
}

namespace {

bool FitsASocketAddress(const std::string& folder)
{
    // Strict less-than leaves room in sun_path for the terminating NUL.
    return folder.size() + LongestEntry < sizeof(sockaddr_un::sun_path);
}

// mkdir -p with mode 0700 for every folder it makes.
bool MakeFolders(const std::string& folder)
{
    // Makes each prefix ending before a slash, then the whole path: for "/a/b", "/a" and then
    // "/a/b". EEXIST counts as success, so existing folders keep their mode.
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

void ReportOnce(const std::string& folder, const char* why)
{
    static std::atomic<bool> reported{false};
    // exchange answers the old flag, so only the first caller prints, even across threads.
    if (!reported.exchange(true))
        std::fprintf(stderr, "qrv: cannot use the runtime folder %s (%s): no sound and no single instance\n",
                     folder.c_str(), why);
}

struct TFolderChoice {
    std::string Path;
    bool MakeParents; // in the user's own cache folder, which may not exist yet
};

TFolderChoice ChooseFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); IsAbsolute(runtime))
        return {WithoutTrailingSlashes(runtime) + "/qrv", false};
    if (const std::string cache = UserCacheFolder(); !cache.empty()) {
        std::string folder = cache + "/qrv/run";
        if (FitsASocketAddress(folder))
            return {std::move(folder), true};
    }
    return {"/tmp/qrv-" + std::to_string(::getuid()), false};
}

} // namespace

std::string QrvRuntimeFolder() { return ChooseFolder().Path; }

std::string EnsureQrvRuntimeFolder()
{
    const auto [folder, makeParents] = ChooseFolder();
    // Outside the cache folder only the last folder is made, so a missing parent fails here.
    const bool made = makeParents ? MakeFolders(folder) : ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    if (!made) {
        ReportOnce(folder, std::strerror(errno));
        return {};
    }
    struct stat st{};
    // lstat does not follow a symbolic link, so a link is not a directory here and is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ReportOnce(folder, "not a folder of this user");
        return {};
    }
    // Mode is changed only when a group or other bit is set.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        ReportOnce(folder, std::strerror(errno));
        return {};
    }
    return folder;
}

} // namespace qrv
