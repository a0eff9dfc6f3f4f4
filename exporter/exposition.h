// The text exposition format of a gathered scrape, plain or gzip-compressed.
// Gathered::WriteText (registry.h) writes the plain text; it is defined with
// the rest of the format in exposition.cpp.
#ifndef QEL_EXPORTER_EXPOSITION_H
#define QEL_EXPORTER_EXPOSITION_H

#include <functional>
#include <string>
#include <string_view>

#include "registry.h"

namespace qel {

// The exposition of a gathered registry in the text format, gzip-compressed
// when gzip is true; empty when the compression failed.
std::string Exposition(const Gathered &gathered, bool gzip);

// The same bytes handed to send in pieces of a few hundred kilobytes, so a
// large scrape never holds its whole text; false when send or the
// compression failed.
bool WriteExposition(const Gathered &gathered, bool gzip, const std::function<bool(std::string_view)> &send);

}  // namespace qel

#endif
