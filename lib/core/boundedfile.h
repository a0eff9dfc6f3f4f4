// Reading files that anyone may have put in place of a configuration file: a
// FIFO never blocks the open, only a regular file is read, a file past a size
// bound is not read at all, a read that fails fails the whole file, and a YAML
// text whose nesting or aliases would cost far more than its own size is
// refused before it is loaded.
#ifndef VORN_CORE_BOUNDEDFILE_H
#define VORN_CORE_BOUNDEDFILE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vorn {

enum class FileRead {
    Ok,
    Missing,     // the name does not exist (errno ENOENT)
    Unopened,    // it exists but does not open (errno tells)
    Unreadable,  // it is no regular file, is too large, or a read of it failed (errno tells)
};

// Reads path whole into text, following links. The open does not block, and
// only a regular file is read, at most maxBytes of it: a larger one (also one
// that grows past the bound while it is read) is Unreadable with tooLarge set.
// A read interrupted by a signal is made again; any other failed read makes
// the file Unreadable, and text is empty on every outcome but Ok. Memory stays
// within the bound however the file grows.
FileRead readBoundedFile(const std::string &path, std::size_t maxBytes, std::string &text, bool &tooLarge);

// readBoundedFile for the library's configuration files, bounded by
// VN_CONF_FILE_MAX. A refusal of an opened file (no regular file, past the
// bound, a failed read) is logged once at LOG_ERR with the file's name and the
// reason; a file that exists but does not open, at LOG_WARNING with its name
// and the error. A missing file is left to the caller, whose own rules say
// whether that is worth a line.
FileRead readConfText(const std::string &path, std::string &text);

// The read(2) under every bounded read, so that tests can make a read fail,
// stop short or find the file grown. Default ::read; set it only while no
// other thread reads a configuration file.
extern ssize_t (*confRead)(int fd, void *buf, std::size_t count);

// A stream over text (which must outlive it), for readers that take a FILE.
using FilePtr = std::unique_ptr<FILE, int (*)(FILE *)>;
FilePtr textStream(std::string &text);

// Whether the first YAML document of text stays within the bounds: no
// collection nested deeper than maxDepth, and no more nodes, once every alias
// stands for what it names, than text has bytes. The events are read without
// building the document, so refusing a text costs no more than its length. A
// parse error passes: the loader reports it.
bool yamlWithinBounds(std::string_view text, std::size_t maxDepth);

}  // namespace vorn

#endif
