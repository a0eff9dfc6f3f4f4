// Files that other programs leave in shared directories, read and written so
// that a planted link or a file of another user cannot steer the library.
// Library-internal.
#ifndef VORN_EXEC_SAFEFILE_H
#define VORN_EXEC_SAFEFILE_H

#include <string>

#include "core/fd.h"

namespace vorn {

// Who may own a file the library trusts.
enum class FileOwner {
    Self,        // the effective user only
    SelfOrRoot,  // the effective user or root
};

// Opens path for reading without following a link in its last component and
// without waiting on a FIFO. The descriptor is kept only for a regular file of
// an accepted owner; with noForeignWrite also not writable by group or
// others. An invalid Fd otherwise, with errno set (EPERM for a file refused
// by these tests).
Fd openTrusted(const std::string &path, FileOwner owner, bool noForeignWrite);

// Reads the whole file behind fd into out. False on a read error.
bool readAll(int fd, std::string &out);

// Replaces path with content through a new file in the same directory that is
// renamed over it, so a link planted at path is replaced, never followed.
// The file gets mode 0644 and is synced before the rename, the directory after
// it (a failed directory sync is logged). False with errno
// set, the old file as it was and nothing left behind, on failure (a full
// disk included). Temporary files "path.XXXXXX" of earlier replacements that died
// are removed first: regular files of the effective user last changed at
// least a minute ago.
bool replaceFile(const std::string &path, const std::string &content);

}  // namespace vorn

#endif
