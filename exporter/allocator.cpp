// A large scrape frees tens of megabytes, which the server gives back to the
// system once the answer is out so that the process does not stay at its
// peak; the next scrape faults them in again. On a virtual machine a fault of
// a 4 KiB page can cost over 10 µs, and one of a 2 MiB huge page little more
// than 30 small ones, for 512 times the memory. The C library reads its
// allocator settings only when a program starts, hence the new start. The
// settings are the exporter's own: once started again, the environment goes
// back to what the operator gave, for every program the exporter starts.
#include "allocator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qel {

namespace {

constexpr char kHugePages[] = "glibc.malloc.hugetlb";
constexpr char kTunables[] = "GLIBC_TUNABLES";
// Carries the operator's GLIBC_TUNABLES across the new start: "=" and the
// value when there was one, empty when there was none.
constexpr char kGivenTunables[] = "QEL_EXPORTER_GIVEN_TUNABLES";

}  // namespace

std::optional<std::string> HugePageTunables(const char *current)
{
    const std::string setting = std::string(kHugePages) + "=1";
    if (current == nullptr || *current == '\0')
        return setting;
    // Settings are name=value pairs separated by colons.
    const std::string_view text = current;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(':', start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == kHugePages)
            return std::nullopt;
        start = end + 1;
    }
    return std::string(text) + ":" + setting;
}

void PreferHugePages(char **argv)
{
    const char *current = std::getenv(kTunables);
    const char *given = std::getenv(kGivenTunables);
    const auto restore = [](const std::string &value) {
        if (!value.empty())
            setenv(kTunables, value.c_str() + 1, 1);
        else
            unsetenv(kTunables);
        unsetenv(kGivenTunables);
    };
    // Started again: the allocator has read its settings.
    if (given != nullptr) {
        restore(given);
        return;
    }
    const std::optional<std::string> tunables = HugePageTunables(current);
    if (!tunables || argv == nullptr || argv[0] == nullptr)
        return;
    const std::string saved = current != nullptr ? "=" + std::string(current) : "";
    if (setenv(kGivenTunables, saved.c_str(), 1) != 0 || setenv(kTunables, tunables->c_str(), 1) != 0) {
        restore(saved);
        return;
    }
    execv("/proc/self/exe", argv);
    // Not started again (no /proc, say): the allocator stays as it is.
    restore(saved);
}

}  // namespace qel
