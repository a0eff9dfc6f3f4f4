// Small owners shared by the configuration readers: an open stream, and a
// scope that leaves the line reader's private block buffer empty however a
// reader stops.
#ifndef VORN_CONF_CONFIO_H
#define VORN_CONF_CONFIO_H

#include <cstdio>
#include <memory>

#include "core/linereader.h"

namespace vorn::conf {

struct FileCloser {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A reader that stops in the middle of a file read through mygetc must not
// leave that file's bytes for the next one.
struct MygetcReset {
    MygetcReset() = default;
    MygetcReset(const MygetcReset &) = delete;
    MygetcReset &operator=(const MygetcReset &) = delete;
    ~MygetcReset() { reset_mygetc(); }
};

}  // namespace vorn::conf

#endif
