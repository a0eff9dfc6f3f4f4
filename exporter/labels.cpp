// Label values: the UTF-8 check every label value passes, and the mending
// of text that fails it.
#include "labels.h"

#include <cstdint>
#include <cstring>

namespace qel {

size_t AsciiPrefix(std::string_view text)
{
    const auto *const start = reinterpret_cast<const unsigned char *>(text.data());
    const auto *p = start;
    const auto *const end = p + text.size();
    // Label values are nearly always ASCII: eight bytes at a time while no
    // byte has its top bit set.
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return static_cast<size_t>(p - start);
}

bool ValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data()) + AsciiPrefix(text);
    const auto *end = reinterpret_cast<const unsigned char *>(text.data()) + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len)
            return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += len;
    }
    return true;
}

std::string LabelValue(std::string_view text)
{
    if (ValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        // Take the longest valid sequence starting here (1 to 4 bytes).
        size_t len = 0;
        for (size_t l = 1; l <= 4 && i + l <= text.size(); ++l) {
            if (ValidUtf8(text.substr(i, l))) {
                len = l;
                break;
            }
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view SafeLabel(std::string_view text, std::string &scratch)
{
    if (ValidUtf8(text))
        return text;
    scratch = LabelValue(text);
    return scratch;
}

}  // namespace qel
