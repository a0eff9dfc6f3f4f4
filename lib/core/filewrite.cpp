// The library's checked writer and the removal of dead writers' temporary
// files.
#include "core/filewrite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn/log.h"

namespace vorn {

// Replaces a file as a whole, so that a reader opening it finds either the old content or the new.
// replaceWithFile sets the order: create a temporary file beside the target, write, finish,
// rename, then sync the directory. Until the rename TempFile owns the temporary name and its
// destructor removes it, so every early return cleans up. removeTempFiles deals with files whose
// writer ended before that could happen.
void (*replaceStepHook)(ReplaceStep step, const char *path) = nullptr;
int (*dirSyncCall)(int fd) = fsync;

namespace {

// The characters mkostemp puts in place of "XXXXXX".
bool isTempLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Must equal the number of X letters in the pattern of TempFile::create, or isTempName no longer
// recognises its files.
constexpr std::size_t TEMP_LETTERS = 6;

// Call it straight after the failing call, while errno still holds the cause.
bool failWith(std::string &why)
{
    why = std::strerror(errno);
    return false;
}

}  // namespace

void noteReplaceStep(ReplaceStep step, const std::string &path)
{
    if (replaceStepHook != nullptr)
        replaceStepHook(step, path.c_str());
}

std::string dirOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/etc/x" gives "/etc" and "/x" gives "/", where a plain cut would leave nothing.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncDirectory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = fd < 0 ? -1 : dirSyncCall(fd);
    // Saved before close, which may overwrite it.
    const int err = errno;
    if (fd >= 0)
        close(fd);
    if (rc != 0) {
        vnSysLog(LOG_ERR, "%s: cannot sync directory %s: %s", "syncDirectory", dir.c_str(),
                 std::strerror(err));
        errno = err;
        return false;
    }
    noteReplaceStep(ReplaceStep::DirSynced, dir);
    return true;
}

TempFile::~TempFile()
{
    const int err = errno;
    if (fd_ >= 0)
        close(fd_);
    if (!path_.empty())
        unlink(path_.c_str());
    errno = err;
}

bool TempFile::create(const std::string &dir, const std::string &stem, std::string &why)
{
    std::string pattern = dir + '/' + stem + ".XXXXXX";
    // mkostemp writes the chosen letters over the X's, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith(why);
    fd_ = fd;
    path_ = name.data();
    return true;
}

bool TempFile::finish(mode_t mode, std::string &why)
{
    // Mode and data are settled before the rename, so the target name never shows mkostemp's
    // private mode or, after a crash, a file whose data was not yet stored.
    if (fchmod(fd_, mode) != 0 || fdatasync(fd_) != 0)
        return failWith(why);
    const int fd = fd_;
    // Given up before close, so the destructor does not close the number again even when close
    // fails.
    fd_ = -1;
    if (close(fd) != 0)
        return failWith(why);
    noteReplaceStep(ReplaceStep::FileSynced, path_);
    return true;
}

bool TempFile::renameTo(const std::string &target, std::string &why)
{
    if (rename(path_.c_str(), target.c_str()) != 0)
        return failWith(why);
    // An empty path tells the destructor that there is nothing to unlink.
    path_.clear();
    noteReplaceStep(ReplaceStep::Renamed, target);
    // The new file is in place whatever the sync gives; syncDirectory logs
    // a failure.
    syncDirectory(dirOf(target));
    return true;
}

bool replaceWithFile(const std::string &path, const std::string &stem, std::string_view text,
                     mode_t mode, std::string &why)
{
    TempFile temp;
    if (!temp.create(dirOf(path), stem, why))
        return false;
    if (!writeAll(temp.fd(), text))
        return failWith(why);
    return temp.finish(mode, why) && temp.renameTo(path, why);
}

bool writeAll(int fd, std::string_view text)
{
    std::size_t written = 0;
    return writeAll(fd, text, written);
}

bool writeAll(int fd, std::string_view text, std::size_t &written)
{
    written = 0;
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Without this a write that takes nothing would loop forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        text.remove_prefix(std::size_t(n));
        written += std::size_t(n);
    }
    return true;
}

std::string_view CutLine::ahead(std::string_view text, std::string &storage) const
{
    if (!cut_)
        return text;
    // After a line cut at "ab", the text "cd\n" becomes "\ncd\n". The view returned points into
    // storage, which must outlive it.
    storage.reserve(text.size() + 1);
    storage = '\n';
    storage += text;
    return storage;
}

void CutLine::wrote(std::string_view out, std::size_t n)
{
    // out must be the text from ahead, newline included, because n counts in it; when nothing was
    // written the old state stands.
    if (n > 0)
        cut_ = out[n - 1] != '\n';
}

bool isTempName(std::string_view name, std::string_view stem)
{
    // The length test comes first so that the index of the dot is in range: stem "x" accepts
    // "x.a1B2c3".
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
        // With minAge 60, a file changed 59 seconds ago stays and one changed 60 seconds ago goes.
        // A symbolic link is judged itself, not its target, and so is skipped.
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
