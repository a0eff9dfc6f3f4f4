// Label values as the exposition can carry them, and the per-scrape
// dictionaries that collectors aggregate in, keyed by the raw text they read.
#ifndef QEL_EXPORTER_LABELS_H
#define QEL_EXPORTER_LABELS_H

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel {

// True when text is valid UTF-8.
bool ValidUtf8(std::string_view text);

// The length of the run of ASCII bytes text starts with; text.size() when
// it is ASCII throughout (and so valid UTF-8).
size_t AsciiPrefix(std::string_view text);

// A label value as the exposition can carry it: invalid UTF-8 sequences are
// replaced by U+FFFD.
std::string LabelValue(std::string_view text);

// The text itself when it is valid UTF-8, else its mended copy in scratch.
std::string_view SafeLabel(std::string_view text, std::string &scratch);

// Hashing that lets the dictionaries be probed with a string_view.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One scrape's entries by key; keys are the bytes as read, mended only when
// they are sent.
template <typename T>
using Dict = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

}  // namespace qel

#endif
