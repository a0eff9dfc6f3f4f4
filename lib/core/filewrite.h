// Writing files whole: the one checked writer of the library's files, and the
// temporary files ("NAME.XXXXXX", as mkostemp makes them) that a writer that
// died before its rename left behind. Library-internal.
#ifndef VORN_CORE_FILEWRITE_H
#define VORN_CORE_FILEWRITE_H

#include <ctime>
#include <string>
#include <string_view>

namespace vorn {

// Writes all of text to fd, resuming after a signal or a short write. False
// with errno set when a write fails (ENOSPC for a write that takes nothing).
bool writeAll(int fd, std::string_view text);

// Whether name is one that mkostemp makes from the template stem + ".XXXXXX":
// exactly stem, a dot and six letters or digits.
bool isTempName(std::string_view name, std::string_view stem);

// Removes the regular files of dir named stem + ".XXXXXX" (isTempName) that
// were last changed at least minAge seconds ago and, with ownOnly, belong to
// the effective user; links, directories and every other name stay. The
// number removed.
int removeTempFiles(const std::string &dir, std::string_view stem, std::time_t minAge,
                    bool ownOnly);

}  // namespace vorn

#endif
