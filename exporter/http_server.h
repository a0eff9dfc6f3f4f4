// The exporter's HTTP endpoint: "/metrics" (the registry's exposition),
// "/debug/vars" (process variables as JSON), 404 for anything else.
#ifndef QEL_EXPORTER_HTTP_SERVER_H
#define QEL_EXPORTER_HTTP_SERVER_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace qel {

// Turns "[address]:port" into the listening form of the HTTP library:
// "port" for an empty address, "a.b.c.d:port" or "[v6]:port" otherwise (a
// host name is resolved). Returns false with an error text when it cannot.
bool ListenSpec(const std::string &address, std::string &spec, std::string &error);

// The exposition of a gathered registry in the text format, gzip-compressed
// when gzip is true.
std::string Exposition(const Gathered &gathered, bool gzip);

// The same bytes handed to send in pieces of a few hundred kilobytes, so a
// large scrape never holds its whole text; false when send or the
// compression failed.
bool WriteExposition(const Gathered &gathered, bool gzip, const std::function<bool(std::string_view)> &send);

// The "/debug/vars" document: the command line and memory statistics.
std::string DebugVars(const std::vector<std::string> &cmdline);

// Serves on address with the default registry until serving fails; returns
// the error text then. The handler's own counters are registered with the
// registry before serving starts.
std::string ListenAndServe(const std::string &address, Registry &registry, const std::vector<std::string> &cmdline);

}  // namespace qel

#endif
