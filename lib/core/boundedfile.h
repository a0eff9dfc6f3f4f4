// Reading files that anyone may have put in place of a configuration file: a
// FIFO never blocks the open, only a regular file is read, a file past a size
// bound is not read at all, and a YAML text whose nesting or aliases would
// cost far more than its own size is refused before it is loaded.
#ifndef VORN_CORE_BOUNDEDFILE_H
#define VORN_CORE_BOUNDEDFILE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

enum class FileRead {
    Ok,
    Missing,     // the name does not exist (errno ENOENT)
    Unreadable,  // it does not open (errno tells), is no regular file, or is too large
};

// Reads path whole into text, following links. The open does not block, and
// only a regular file is read, at most maxBytes of it: a larger one (also one
// that grows past the bound while it is read) is Unreadable with tooLarge set.
FileRead readBoundedFile(const std::string &path, std::size_t maxBytes, std::string &text, bool &tooLarge);

// readBoundedFile for the library's configuration files, bounded by
// VN_CONF_FILE_MAX; a file past the bound is logged once, at LOG_ERR, and one
// that exists but cannot be read at LOG_WARNING with its path and the error.
FileRead readConfText(const std::string &path, std::string &text);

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
