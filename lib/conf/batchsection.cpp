// The frame shared by the batch files' readers: walking a file's sections
// and opening a vertical section at its header line.
#include "conf/confstore.h"

#include <cstring>
#include <string>

#include "core/linereader.h"
#include "vorn/confsection.h"
#include "vorn/log.h"

namespace vorn::conf {

// Works from the start of the file whatever was read before. read must consume its section up to
// the end when it returns Read, and leave the rest unread when it returns Unknown, because the
// skip is done here. Unknown or unnamed sections set a warning but still give true; false means
// out of memory.
bool forEachSection(lsConf *conf, const char *fn, const char *invalidName, int *lineNum,
                    const std::function<SectionOutcome(const std::string &, int *)> &read)
{
    rewindConf(conf);
    const char *fname = conf->confhandle->fname;
    *lineNum = 0;
    for (char *begin = getBeginLine_conf(conf, lineNum); begin != nullptr; begin = getBeginLine_conf(conf, lineNum)) {
        const char *word = getNextWord_(&begin);
        if (word == nullptr) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Section name expected after Begin; ignoring section", fn, fname,
                     *lineNum);
            vnserrno = SE_CONF_WARNING;
            doSkipSection_conf(conf, lineNum, fname, "unknown");
            continue;
        }
        // The name is copied because read goes on to fetch further lines, while word belongs to
        // the line just parsed.
        const std::string section = word;
        switch (read(section, lineNum)) {
        case SectionOutcome::Read: break;
        case SectionOutcome::OutOfMemory: return false;
        case SectionOutcome::Unknown:
            // invalidName is used as the format, so it must take the function, file, line number
            // and section name in this order.
            vnSysLog(LOG_ERR, invalidName, fn, fname, *lineNum, section.c_str());
            vnserrno = SE_CONF_WARNING;
            doSkipSection_conf(conf, lineNum, fname, section.c_str());
            break;
        }
    }
    return true;
}

bool confGiven(const lsConf *conf, const char *fn)
{
    if (conf != nullptr && conf->confhandle != nullptr)
        return true;
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, conf == nullptr ? "conf" : "confhandle");
    vnserrno = SE_CONF_FATAL;
    return false;
}

// Returns the first "key = value" line, already consumed, for the caller to go on from; null means
// that there is nothing to read. The text in vertical is a format that takes the function, file
// and line number.
char *openHorizontalSection(lsConf *conf, const char *fname, int *lineNum, const char *fn, const char *name,
                            const char *vertical)
{
    char *line = getNextLineC_conf(conf, lineNum, 1);
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        return nullptr;
    }
    if (isSectionEnd(line, fname, lineNum, name)) {
        vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", fn, fname, *lineNum, name);
        vnserrno = SE_CONF_WARNING;
        return nullptr;
    }
    if (std::strchr(line, '=') == nullptr) {
        vnSysLog(LOG_ERR, vertical, fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        doSkipSection_conf(conf, lineNum, fname, name);
        return nullptr;
    }
    return line;
}

// On true the header line is consumed, keys holds the column positions and the next line is the
// first row. The caller must pass keys with positions of -1, since a negative position is what
// marks a required key as missing.
bool openVerticalSection(lsConf *conf, const char *fname, int *lineNum, keymap *keys, const VerticalSection &s)
{
    char *line = getNextLineC_conf(conf, lineNum, 1);
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", s.fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    // Here the end line has already been read, so skipping would run on into the next section.
    if (isSectionEnd(line, fname, lineNum, s.name)) {
        vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", s.fn, fname, *lineNum, s.name);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    int level = LOG_ERR;
    const char *refusal = nullptr;
    if (std::strchr(line, '=') != nullptr) {
        level = s.horizontalLevel;
        refusal = "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical format; section ignored";
    } else if (!keyMatch(keys, line, 0)) {
        refusal = s.formatError;
    } else {
        for (int key : s.requiredKeys)
            if (keys[key].position < 0)
                refusal = s.missingKey;
    }
    if (refusal == nullptr)
        return true;
    // Both s.formatError and s.missingKey are formats for these same arguments, with the section's
    // name last.
    vnSysLog(level, refusal, s.fn, fname, *lineNum, s.name);
    vnserrno = SE_CONF_WARNING;
    doSkipSection_conf(conf, lineNum, fname, s.name);
    return false;
}

}  // namespace vorn::conf
