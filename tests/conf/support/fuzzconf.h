// The scratch configuration folder that the fuzz targets of the configuration
// readers share: nothing they read or write leaves it, and the library stays
// quiet while they run.
#ifndef VORN_TESTS_CONF_SUPPORT_FUZZCONF_H
#define VORN_TESTS_CONF_SUPPORT_FUZZCONF_H

#include <cstddef>
#include <cstdint>
#include <string>

struct sharedConf;

namespace vorn::test {

// Makes a new folder /tmp/<prefix>-XXXXXX holding empty vn.conf and hosts
// files and names it in VN_ENVDIR; silences the system log and makes this
// process resolve names itself. The folder's path; aborts on any failure.
std::string fuzzConfDir(const char *prefix);

// The shared result with the built-in dictionary, as the shared file reader
// gives it for a file that is not in dir. Aborts when the reader fails.
sharedConf *fuzzShared(const std::string &dir);

// Keeps the process to itself: no host name or address resolves and the user
// database knows nobody.
void closePlatform();

// Replaces the file at path with the size bytes at data; aborts on failure.
void writeFuzzInput(const std::string &path, const uint8_t *data, size_t size);

}  // namespace vorn::test

#endif
