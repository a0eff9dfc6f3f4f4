// Host base-name ranges: "node[1-3]" stands for node1, node2 and node3.
#include "conf/confstore.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/linereader.h"
#include "vorn/log.h"

namespace {

// Longest prefix or generated name: a host name field holds 63 characters.
constexpr std::size_t BASE_NAME_MAX = 63;

// Reads the next integer of text after blanks; false when there is none.
bool nextInt(const char *&p, const char *end, long long &value)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *first = p;
    if (first < end && *first == '+')
        ++first;
    const auto [stop, ec] = std::from_chars(first, end, value);
    if (ec != std::errc())
        return false;
    p = stop;
    return true;
}

// The names of one range word; false when the range is not understood or a
// name would be too long.
bool expandRange(const std::string &word, std::vector<std::string> &names)
{
    const std::size_t open = word.find('[');
    const std::string prefix = word.substr(0, open);
    if (prefix.size() > BASE_NAME_MAX)
        return false;
    std::string rest = word.substr(open + 1);
    for (char &c : rest)
        if (c == ']' || c == '-')
            c = ' ';
    const char *p = rest.c_str();
    const char *end = p + rest.size();
    long long first = 0;
    long long last = 0;
    if (!nextInt(p, end, first) || !nextInt(p, end, last))
        return false;
    for (long long n = first; n <= last; ++n) {
        std::string name = prefix + std::to_string(n);
        if (name.size() > BASE_NAME_MAX)
            return false;
        names.push_back(std::move(name));
    }
    return true;
}

}  // namespace

extern "C" slist *host_base_name(const char *text)
{
    if (text == nullptr)
        return nullptr;
    std::string line(text);
    char *cursor = line.data();
    std::vector<std::string> names;
    for (char *w = getNextWord_(&cursor); w != nullptr; w = getNextWord_(&cursor)) {
        const std::string word(w);
        const bool isRange = word.find('[') != std::string::npos && word.find(']') != std::string::npos &&
                             word.find('-') != std::string::npos;
        if (!isRange) {
            names.push_back(word);
            continue;
        }
        if (!expandRange(word, names)) {
            vnSysLog(LOG_ERR, "%s: unrecognized format %s of host base name", "host_base_name", text);
            return nullptr;
        }
    }
    slist *list = slist_init();
    if (list == nullptr)
        return nullptr;
    for (const std::string &name : names) {
        char *copy = strdup(name.c_str());
        if (copy == nullptr || slist_addlast(list, copy) != 0) {
            std::free(copy);
            slist_destroy_free(list, std::free);
            return nullptr;
        }
    }
    return list;
}
