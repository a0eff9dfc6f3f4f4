// Checks of names, numbers and words that the configuration readers share.
// Library-internal.
#ifndef VORN_CONF_NAMEUTIL_H
#define VORN_CONF_NAMEUTIL_H

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "vorn/clusterinfo.h"

namespace vorn::conf {

// The characters that no type, model or resource name may hold, as the
// messages show them.
extern const char *const ILLEGAL_NAME_CHARS;

// True when name holds one of ILLEGAL_NAME_CHARS.
bool hasIllegalChar(const char *name);

// The number at the start of text, blanks and a '+' before it skipped, read
// the way a C conversion reads it (what follows is left); *end, when given,
// points after it. False when text starts with no number.
template <typename T>
bool leadingNumber(const char *text, T *value, const char **end = nullptr)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+')
        ++text;
    const auto [ptr, ec] = std::from_chars(text, text + std::strlen(text), *value);
    if (ec != std::errc())
        return false;
    if (end != nullptr)
        *end = ptr;
    return true;
}

// The blank-separated words of text.
std::vector<std::string> splitWords(const char *text);

// The whole of text as a finite single-precision number.
bool readFloat(const char *text, float *out);

// The whole of text as a decimal int.
bool readInt(const char *text, int *out);

// The C library's plain decimal conversion of text (blanks, a sign, then
// digits; what follows is ignored; no digits read as 0) into *out. False,
// with *out untouched, when the number does not fit an int.
bool decimalPrefix(const char *text, int *out);

// A resource value type by name: "Boolean", "Numeric", "String" (any case)
// or "!"; -1 for anything else or null.
int validType(const char *type);

// The index of a resource name in the dictionary (case-sensitive), or -1.
int resNameDefined(const vnInfo *info, const char *name);

}  // namespace vorn::conf

#endif
