// Writing files whole: the one checked writer of the library's files, the one
// replacement of a file by rename, and the temporary files ("NAME.XXXXXX", as
// mkostemp makes them) that a writer that died before its rename left behind.
// Library-internal.
#ifndef VORN_CORE_FILEWRITE_H
#define VORN_CORE_FILEWRITE_H

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

namespace vorn {

// Writes all of text to fd, resuming after a signal or a short write. False
// with errno set when a write fails (ENOSPC for a write that takes nothing).
bool writeAll(int fd, std::string_view text);
// The same, with the bytes written before a failure in written.
bool writeAll(int fd, std::string_view text, std::size_t &written);

// Whether the text written to one descriptor ends inside a line that a
// failed or given-up write cut short (a full disk): the next lines written
// there then begin on a line of their own, so that no two lines run
// together. A log writer keeps one per descriptor.
class CutLine {
public:
    // What to write for text, one or more whole lines: text itself, or after
    // a cut line a newline and text, joined in storage.
    std::string_view ahead(std::string_view text, std::string &storage) const;
    // Records that the first n bytes of out, as ahead gave it, were written.
    void wrote(std::string_view out, std::size_t n);

private:
    bool cut_ = false;
};

// Whether name is one that mkostemp makes from the template stem + ".XXXXXX":
// exactly stem, a dot and six letters or digits.
bool isTempName(std::string_view name, std::string_view stem);

// Removes the regular files of dir named stem + ".XXXXXX" (isTempName) that
// were last changed at least minAge seconds ago and, with ownOnly, belong to
// the effective user; links, directories and every other name stay. The
// number removed.
int removeTempFiles(const std::string &dir, std::string_view stem, std::time_t minAge,
                    bool ownOnly);

// The steps by which a file is replaced, in the order every replacement takes
// them: the new file on disk, renamed over the old one (or a second link made
// to it), and that name itself on disk through a sync of the directory
// (without it, a crash soon after a save reported as done can bring the old
// file back).
enum class ReplaceStep { FileSynced, Renamed, Linked, DirSynced };

// Called after each step that succeeded, with the file or directory it
// concerned; null (the default) calls nothing. For tests.
extern void (*replaceStepHook)(ReplaceStep step, const char *path);

// Tells replaceStepHook of a step taken outside this file's functions.
void noteReplaceStep(ReplaceStep step, const std::string &path);

// The sync of a directory's descriptor: fsync, or a test's stand-in.
extern int (*dirSyncCall)(int fd);

// Puts the entries of dir on disk. A failure is logged (naming the directory
// and the error) and gives false with errno set.
bool syncDirectory(const std::string &dir);

// The directory part of a file path: "." for a bare name, "/" for a file in
// the root.
std::string dirOf(const std::string &path);

// A new file of one writer alone, "<dir>/<stem>.XXXXXX" created exclusively,
// that takes the place of another by rename; removed when the object goes
// unless it was renamed into place.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // False with why and errno set on failure.
    bool create(const std::string &dir, const std::string &stem, std::string &why);

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

    // Gives the complete file its mode, puts it on disk and closes it.
    bool finish(mode_t mode, std::string &why);

    // Renames the file over target and syncs target's directory. False with
    // why and errno set when the rename fails; a failed directory sync is
    // logged but the new file is in place then and the rename stands.
    bool renameTo(const std::string &target, std::string &why);

private:
    int fd_ = -1;
    std::string path_;
};

// Replaces the file at path with text through a TempFile "<dir>/<stem>.XXXXXX"
// beside it, of the given mode. False with why and errno set on failure, the
// old file as it was and nothing left behind.
bool replaceWithFile(const std::string &path, const std::string &stem, std::string_view text,
                     mode_t mode, std::string &why);

}  // namespace vorn

#endif
