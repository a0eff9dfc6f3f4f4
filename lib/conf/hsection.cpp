// The KEY = value sections of the batch configuration files, read from a
// conditional configuration.
#include "conf/confstore.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/linereader.h"
#include "vorn/confsection.h"
#include "vorn/log.h"

extern "C" int readHvalues_conf(struct keymap *keyList, char *line, struct lsConf *conf, const char *fname,
                                int *lineNum, int exact, const char *section)
{
    static const char fn[] = "readHvalues_conf";
    for (;;) {
        std::string keyword;
        {
            std::string copy(line);
            char *cursor = copy.data();
            if (const char *w = getNextWord_(&cursor))
                keyword = w;
        }
        keyword.erase(std::min(keyword.find('='), keyword.size()));
        const char *eq = std::strchr(line, '=');
        const char *value = eq != nullptr ? eq + 1 : nullptr;
        while (value != nullptr && std::isspace(static_cast<unsigned char>(*value)))
            ++value;
        if (eq == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): missing '=' after keyword %s, section %s ignoring the line", fn, fname,
                     *lineNum, keyword.c_str(), section);
            vnserrno = SE_CONF_WARNING;
        } else if (*value == '\0') {
            vnSysLog(LOG_ERR, "%s: %s(%d): null value after keyword %s, section %s ignoring the line", fn, fname,
                     *lineNum, keyword.c_str(), section);
            vnserrno = SE_CONF_WARNING;
        } else {
            std::string text(value);
            if (text[0] == '(') {
                const std::size_t close = text.rfind(')');
                text = close == std::string::npos || close == 0 ? text.substr(1) : text.substr(1, close - 1);
            }
            if (putValue(keyList, keyword.c_str(), text.c_str()) != 0) {
                vnSysLog(LOG_ERR, "%s: %s(%d): invalid keyword %s in section %s, ignoring the line", fn, fname,
                         *lineNum, keyword.c_str(), section);
                vnserrno = SE_CONF_WARNING;
            }
        }
        line = getNextLineC_conf(conf, lineNum, 1);
        if (line == nullptr) {
            // What was read stays in the list for the caller to release.
            vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *lineNum, section);
            return -1;
        }
        if (isSectionEnd(line, fname, lineNum, section))
            break;
    }
    if (!exact)
        return 0;
    bool missing = false;
    for (keymap *k = keyList; k->key != nullptr; ++k) {
        if (k->val == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section", fn,
                     fname, *lineNum, k->key, section);
            missing = true;
        }
    }
    if (missing)
        freekeyval(keyList);
    return missing ? -1 : 0;
}
