// The library's checked writer and the removal of dead writers' temporary
// files.
#include "core/filewrite.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

// The characters mkostemp puts in place of "XXXXXX".
bool isTempLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::size_t TEMP_LETTERS = 6;

}  // namespace

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

bool isTempName(std::string_view name, std::string_view stem)
{
    if (name.size() != stem.size() + 1 + TEMP_LETTERS || name.substr(0, stem.size()) != stem ||
        name[stem.size()] != '.')
        return false;
    for (char c : name.substr(stem.size() + 1))
        if (!isTempLetter(c))
            return false;
    return true;
}

int removeTempFiles(const std::string &dir, std::string_view stem, std::time_t minAge,
                    bool ownOnly)
{
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return 0;
    const std::time_t now = std::time(nullptr);
    const uid_t me = geteuid();
    int removed = 0;
    while (const struct dirent *e = readdir(d.get())) {
        if (!isTempName(e->d_name, stem))
            continue;
        struct stat st;
        if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || (ownOnly && st.st_uid != me) ||
            st.st_mtime > now - minAge)
            continue;
        if (unlinkat(dirfd(d.get()), e->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace vorn
