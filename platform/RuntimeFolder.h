#pragma once

// The per-user runtime folder of the programs: where message-window sockets and the
// single-instance lock live. Only its owner may enter it (mode 0700). It is
//   `$XDG_RUNTIME_DIR/qrv` when XDG_RUNTIME_DIR holds an absolute path (the session's own
//   private folder), else
//   `<cache>/qrv/run` in the user's cache folder (`$XDG_CACHE_HOME`, else `~/.cache`), a
//   place no other user can take first, as /tmp would be (su, cron, some remote logins run
//   without XDG_RUNTIME_DIR), else
//   `/tmp/qrv-<uid>` when the user has no home folder, or the cache path is too long for a
//   socket's address.
// Both programs run with the same environment and so agree on it.

#include <string>

namespace qrv {

// The user's cache folder: `$XDG_CACHE_HOME` when it is an absolute path, else `~/.cache`;
// empty when the user has no home folder. Nothing is created.
std::string UserCacheFolder();

// The folder's path for the current environment and user; nothing is created.
std::string QrvRuntimeFolder();

// Creates the folder when missing (mode 0700; in the cache folder the missing folders above
// it too) and checks that it is a real folder (no symbolic link) owned by this user, taking
// group and other rights away when it has any. Answers the path, or empty when the folder
// cannot be made safe, after saying so once on standard error: without it the programs
// have no window messages, so no sound and no single instance.
std::string EnsureQrvRuntimeFolder();

} // namespace qrv
