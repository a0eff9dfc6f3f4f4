// How the YAML conversions read the texts of the loaded configuration: the
// presence tests, the case rules of yes-or-no keys, the strict integer test
// and blank-separated words. Library-internal.
#ifndef VORN_CONF_YAMLVALUES_H
#define VORN_CONF_YAMLVALUES_H

#include <cstdlib>
#include <string>
#include <vector>

#include "core/util.h"

namespace vorn::conf {

inline bool yamlPresent(const char *text) { return text != nullptr; }
inline bool yamlNotEmpty(const char *text) { return text != nullptr && *text != '\0'; }
// Some keys take only a lower-case "y", others either case.
inline bool yamlLowerYes(const char *text) { return text != nullptr && text[0] == 'y'; }
inline bool yamlYes(const char *text) { return text != nullptr && (text[0] == 'y' || text[0] == 'Y'); }

// The value of a text that is a whole base-10 integer in the 32-bit range;
// any other text has none.
inline bool yamlInt(const char *text, int *value)
{
    if (text == nullptr || !isint_(text))
        return false;
    *value = static_cast<int>(std::strtoll(text, nullptr, 10));
    return true;
}

inline bool isYamlBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

inline std::vector<std::string> yamlWords(const char *text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        if (isYamlBlank(*p)) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(*p);
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

}  // namespace vorn::conf

#endif
