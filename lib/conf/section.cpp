// The section grammar of the cluster's text configuration files: finding and
// skipping sections, horizontal keyword sections, table headers and rows,
// window lists and administrators lists.
#include "conf/sectionread.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "conf/nameutil.h"
#include "conf/sharedres.h"
#include "core/cedge.h"
#include "core/identity.h"
#include "core/linereader.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/windows.h"

namespace vorn::conf {

namespace {

bool isBlank(char c)
{
    // The cast matters where char is signed: a byte above 127 would otherwise reach isspace as a
    // negative int, which is undefined behaviour.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first word of a line, without touching the word reader's buffer.
std::string firstWord(const char *line)
{
    while (isBlank(*line))
        ++line;
    const char *start = line;
    while (*line != '\0' && !isBlank(*line))
        ++line;
    return std::string(start, static_cast<std::size_t>(line - start));
}

// The second word of a line (the name after "Begin" or "End"); empty when
// there is none.
std::string secondWord(const char *line)
{
    while (isBlank(*line))
        ++line;
    while (*line != '\0' && !isBlank(*line))
        ++line;
    return firstWord(line);
}

// Keywords match without regard to case. The array has no length, so it must end with an entry
// whose key is null; every walk over a keymap here stops there.
keymap *findKey(keymap *keyList, const char *key)
{
    for (keymap *k = keyList; k->key != nullptr; ++k) {
        if (strcasecmp(k->key, key) == 0)
            return k;
    }
    return nullptr;
}

// Besides freeing, this resets the pointers, the count and the capacity, so a second call is
// harmless and the list can grow again from nothing.
void releaseAdmins(admins *a, int *numAds)
{
    for (int i = 0; i < a->nAdmins; ++i)
        std::free(a->adminNames[i]);
    std::free(a->adminNames);
    std::free(a->adminIds);
    std::free(a->adminGIds);
    a->adminNames = nullptr;
    a->adminIds = nullptr;
    a->adminGIds = nullptr;
    a->nAdmins = 0;
    *numAds = 0;
}

// Grows the three arrays of an administrators list to capacity.
bool growAdmins(admins *a, int capacity)
{
    const std::size_t n = static_cast<std::size_t>(capacity);
    // Each new pointer is stored as soon as its realloc succeeds, because the old block may
    // already be gone. If a later realloc fails, the list still holds three valid pointers that
    // releaseAdmins can free; the caller raises its capacity only when all three have grown.
    auto *ids = static_cast<int *>(std::realloc(a->adminIds, n * sizeof(int)));
    if (ids == nullptr)
        return false;
    a->adminIds = ids;
    auto *gids = static_cast<int *>(std::realloc(a->adminGIds, n * sizeof(int)));
    if (gids == nullptr)
        return false;
    a->adminGIds = gids;
    auto *names = static_cast<char **>(std::realloc(a->adminNames, n * sizeof(char *)));
    if (names == nullptr)
        return false;
    a->adminNames = names;
    return true;
}

}  // namespace

AdminList::~AdminList()
{
    releaseAdmins(&list, &capacity);
}

// FileLines and ConfLines differ only in the reader they call, which lets the section functions
// below serve a FILE and an lsConf with one body.
char *FileLines::next(int *LineNum)
{
    return getNextLineC_(fp_, LineNum, 1);
}

char *ConfLines::next(int *LineNum)
{
    return getNextLineC_conf(conf_, LineNum, 1);
}

// Compares the whole first word, ignoring case, so "END" matches "End" but "Ending" does not.
bool firstWordIs(const char *line, const char *word)
{
    return strcasecmp(firstWord(line).c_str(), word) == 0;
}

bool isEndLine(const char *line)
{
    return firstWordIs(line, "End");
}

// Drops lines until one starts with "Begin" and returns what follows that word, or null when the
// input runs out. The result points into the line handed out by the source, not into a copy, so
// use it before reading on.
char *beginLineOf(LineSource &lines, int *LineNum)
{
    while (char *line = lines.next(LineNum)) {
        if (!firstWordIs(line, "Begin"))
            continue;
        char *rest = line;
        getNextWord_(&rest);
        return rest;
    }
    return nullptr;
}

// The first End line stops the skip whatever name it carries; a missing or different name is only
// logged. Skipping section A thus also stops at "End B", with the input left just after that line.
void skipSectionOf(LineSource &lines, int *LineNum, const char *vnFile, const char *sectionName,
                   const char *who)
{
    while (char *line = lines.next(LineNum)) {
        if (!isEndLine(line))
            continue;
        const std::string name = secondWord(line);
        if (name.empty())
            vnSysLog(LOG_ERR, "%s(%d): Section ended without section name, ignored", vnFile,
                     *LineNum);
        else if (strcasecmp(name.c_str(), sectionName) != 0)
            vnSysLog(LOG_ERR, "%s(%d): Section %s ended with wrong section name: %s, ignored",
                     vnFile, *LineNum, sectionName, name.c_str());
        return;
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", who, vnFile, *LineNum,
             sectionName);
}

// The caller has already read the first keyword line and passes it as linep, so the loop handles a
// line before it fetches the next. A bad line is logged, counted through ignored when that is
// given, and passed over; only a premature end of input or, with exact set, a missing keyword
// makes the result -1.
int readHvaluesOf(keymap *keyList, char *linep, LineSource &lines, const char *vnFile,
                  int *LineNum, int exact, const char *section, HvaluesFor caller, int *ignored)
{
    const char *const WHO = caller == HvaluesFor::Batch ? "readHvalues_conf" : "readHvalues";
    auto ignore = [&] {
        if (ignored != nullptr)
            ++*ignored;
    };
    for (char *line = linep;;) {
        std::string keyword = firstWord(line);
        // "A=5" arrives as one word and is cut to "A"; "A = 5" already gives "A". In the second
        // case find returns npos, and the min turns it into the word's length, since erase would
        // throw on a position past the end.
        keyword.erase(std::min(keyword.find('='), keyword.size()));
        const char *eq = std::strchr(line, '=');
        if (eq == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): missing '=' after keyword %s, section %s ignoring the line",
                     WHO, vnFile, *LineNum, keyword.c_str(), section);
            ignore();
        } else {
            // The value starts after the first '=', so any later '=' stays part of it.
            const char *value = eq + 1;
            while (isBlank(*value))
                ++value;
            if (*value == '\0') {
                vnSysLog(LOG_ERR,
                         "%s: %s(%d): null value after keyword %s, section %s ignoring the line",
                         WHO, vnFile, *LineNum, keyword.c_str(), section);
                ignore();
            } else {
                std::string text(value);
                if (text[0] == '(') {
                    // The last ')' counts as the closing one, and anything after it is dropped:
                    // for "(a b) c" close is 4 and substr(1, 3) leaves "a b". With no ')' only the
                    // opening bracket is removed.
                    const std::size_t close = text.rfind(')');
                    text = close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
                }
                // The batch readers also report a value they could not store.
                if (findKey(keyList, keyword.c_str()) == nullptr
                    || (putValue(keyList, keyword.c_str(), text.c_str()) != 0 && caller == HvaluesFor::Batch)) {
                    vnSysLog(LOG_ERR, "%s: %s(%d): invalid keyword %s in section %s, ignoring the line",
                             WHO, vnFile, *LineNum, keyword.c_str(), section);
                    ignore();
                }
            }
        }

        line = lines.next(LineNum);
        if (line == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, vnFile, *LineNum,
                     section);
            // The batch readers release what was read themselves.
            if (caller != HvaluesFor::Batch)
                freekeyval(keyList);
            return -1;
        }
        if (isSectionEnd(line, vnFile, LineNum, section))
            break;
    }
    // Without exact, keywords that were not given keep a null val, which the caller has to test
    // for.
    if (!exact)
        return 0;
    // All missing keywords are logged before the section is refused. A value of "-" counts as
    // present, since putValue stores it as an empty string rather than null.
    bool missing = false;
    for (keymap *k = keyList; k->key != nullptr; ++k) {
        if (k->val == nullptr) {
            vnSysLog(LOG_ERR,
                     "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section",
                     WHO, vnFile, *LineNum, k->key, section);
            missing = true;
        }
    }
    // Here the values are freed for batch callers too. A later freekeyval by the caller does no
    // harm, because the pointers are null by then.
    if (missing) {
        freekeyval(keyList);
        return -1;
    }
    return 0;
}

// Reads the one line that should hold the column names and sorts it into a Heading result. After
// Matched, the positions in keys are ready for mapValues. On Mismatch the rest of the section is
// still unread, so skipping it is left to the caller.
Heading readHeading(std::FILE *fp, const char *fname, int *lineNum, keymap *keys, int exact,
                    const char *who, const char *section, const char *eofWord,
                    const char *horizontalWord, std::string *heading)
{
    char *line = getNextLineC_(fp, lineNum, 1);
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", who, fname, *lineNum, eofWord);
        return Heading::Eof;
    }
    if (isSectionEnd(line, fname, lineNum, section))
        return Heading::End;
    if (std::strchr(line, '=') != nullptr) {
        vnSysLog(LOG_ERR,
                 "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
                 "format; section ignored",
                 who, fname, *lineNum, horizontalWord);
        // Consumes the section through its End line, so the caller can go straight on to the next
        // Begin.
        doSkipSection(fp, lineNum, fname, section);
        return Heading::Horizontal;
    }
    // The heading text is handed over before matching, so the caller has it on a mismatch as well.
    if (heading != nullptr)
        *heading = line;
    return keyMatch(keys, line, exact) ? Heading::Matched : Heading::Mismatch;
}

}  // namespace vorn::conf

using namespace vorn::conf;

extern "C" {

// The string helpers can throw, and exceptions must not escape to C callers, so this and the other
// wrappers catch them at the boundary.
char *getBeginLine(FILE *fp, int *LineNum)
try {
    FileLines lines(fp);
    return beginLineOf(lines, LineNum);
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

char *getBeginLine_conf(lsConf *conf, int *LineNum)
try {
    if (conf == nullptr)
        return nullptr;
    ConfLines lines(conf);
    return beginLineOf(lines, LineNum);
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

// Returns 1 for any End line, even one with a missing or wrong name, which is only logged. The
// line itself is left unchanged, so callers can go on parsing it when the result is 0.
int isSectionEnd(char *linep, const char *vnFile, int *LineNum, const char *sectionName)
try {
    if (!isEndLine(linep))
        return 0;
    const std::string name = secondWord(linep);
    if (name.empty())
        vnSysLog(LOG_ERR, "%s(%d): section %s ended without section name, ignored", vnFile,
                 *LineNum, sectionName);
    else if (strcasecmp(name.c_str(), sectionName) != 0)
        vnSysLog(LOG_ERR, "%s(%d): section %s ended with wrong section name %s,ignored", vnFile,
                 *LineNum, sectionName, name.c_str());
    return 1;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

void doSkipSection(FILE *fp, int *LineNum, const char *vnFile, const char *sectionName)
try {
    FileLines lines(fp);
    skipSectionOf(lines, LineNum, vnFile, sectionName, "doSkipSection");
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void doSkipSection_conf(lsConf *conf, int *LineNum, const char *vnFile, const char *sectionName)
try {
    if (conf == nullptr)
        return;
    ConfLines lines(conf);
    skipSectionOf(lines, LineNum, vnFile, sectionName, "doSkipSection_conf");
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

// On success the values in keyList are heap copies that the caller releases with freekeyval.
int readHvalues(keymap *keyList, char *linep, FILE *fp, const char *vnFile, int *LineNum,
                int exact, const char *section)
try {
    FileLines lines(fp);
    return readHvaluesOf(keyList, linep, lines, vnFile, LineNum, exact, section);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// A repeated keyword replaces the earlier value, so the last one wins. Returns -1 for an unknown
// key or when memory runs out.
int putValue(keymap *keyList, const char *key, const char *value)
{
    keymap *k = findKey(keyList, key);
    if (k == nullptr)
        return -1;
    // A lone "-" stands for an empty value. The copy is made before the old value is freed, so a
    // failed strdup leaves the entry as it was.
    char *copy = strdup(std::strcmp(value, "-") == 0 ? "" : value);
    if (copy == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    std::free(k->val);
    k->val = copy;
    return 0;
}

// Records in position which column each key occupies. With keys HOST, TYPE and MODEL, the line
// "type host" gives TYPE 0, HOST 1 and MODEL -1: a match, unless exact demands every key. An
// unknown or repeated word fails at once and leaves the positions half filled.
int keyMatch(keymap *keyList, char *line, int exact)
{
    for (keymap *k = keyList; k->key != nullptr; ++k)
        k->position = -1;
    int index = 0;
    while (char *word = getNextWord_(&line)) {
        keymap *k = findKey(keyList, word);
        if (k == nullptr || k->position != -1)
            return 0;
        k->position = index++;
    }
    if (exact) {
        for (keymap *k = keyList; k->key != nullptr; ++k) {
            if (k->position == -1)
                return 0;
        }
    }
    return 1;
}

// Needs the positions set by keyMatch, and frees the previous row's values first, so the caller
// must be done with them. A row must have exactly as many values as the heading has columns. With
// two columns, "x -" stores "x" and an empty string; one value or three give -1.
int mapValues(keymap *keyList, char *line)
{
    freekeyval(keyList);
    int columns = 0;
    for (keymap *k = keyList; k->key != nullptr; ++k) {
        if (k->position != -1)
            ++columns;
    }
    int index = 0;
    for (;;) {
        char *value = getNextValue(&line);
        if (value == nullptr) {
            // A bracket that never closes is a broken row, not its end.
            if (vnerrno == VNERR_CONF_SYNTAX)
                break;
            if (index == columns)
                return 0;
            break;
        }
        keymap *column = nullptr;
        for (keymap *k = keyList; k->key != nullptr; ++k) {
            if (k->position == index) {
                column = k;
                break;
            }
        }
        if (column == nullptr)
            break;
        // Plain assignment leaks nothing: freekeyval cleared every val above, and index only
        // rises, so no entry is filled twice.
        column->val = strdup(std::strcmp(value, "-") == 0 ? "" : value);
        if (column->val == nullptr) {
            vnerrno = VNERR_MALLOC;
            break;
        }
        ++index;
    }
    // Every failure ends here, so a partly read row is never left in the list.
    freekeyval(keyList);
    return -1;
}

char *getNextValue(char **line)
{
    return getNextValueQ_(line, '(', ')');
}

// Meant for a list that holds no values yet, as val is overwritten without being freed. The first
// m - 1 keys become "" and the load index names then fill slots from the front; unused slots keep
// "", which does not end a walk. Entry m - 1 is not blanked, so the caller supplies what follows,
// including the null terminator.
void initkeylist(keymap *keyList, int m, int n, vnInfo *info)
{
    for (int i = 0; i < m - 1; ++i)
        keyList[i].key = "";
    for (int i = 0; i < n; ++i) {
        keyList[i].val = nullptr;
        keyList[i].position = 0;
    }
    int k = 0;
    if (info != nullptr) {
        for (int i = 0; i < info->nRes && k < info->numIndx; ++i) {
            // The key borrows the name from the resource table instead of copying it, so the table
            // must outlive the list. freekeyval accordingly leaves keys alone.
            if (info->resTable[i].flags & RESF_LOAD_INDEX)
                keyList[k++].key = info->resTable[i].name;
        }
        return;
    }
    // Without an info the built-in table supplies the names. No count limits this loop, so the
    // list needs room for every load index in that table.
    for (const builtIn *b = builtInRes; b->name != nullptr; ++b) {
        if (b->flags & RESF_LOAD_INDEX)
            keyList[k++].key = b->name;
    }
}

// Keys and positions survive, so one heading serves row after row, and the nulled pointers make
// repeated calls harmless.
void freekeyval(keymap *keylist)
{
    for (keymap *k = keylist; k->key != nullptr; ++k) {
        std::free(k->val);
        k->val = nullptr;
    }
}

// Checks one "open-close" window, split at the first dash, and returns 0 or -1. Whether the
// opening time comes before the closing one is not checked.
int validWindow(const char *wordpair, const char *context)
try {
    std::string open(wordpair);
    const std::size_t dash = open.find('-');
    if (dash == std::string::npos) {
        vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
        return -1;
    }
    std::string close = open.substr(dash + 1);
    open.erase(dash);
    float ohour = 0, chour = 0;
    int oday = 0, cday = 0;
    if (parse_time(open.data(), &ohour, &oday) < 0 || parse_time(close.data(), &chour, &cday) < 0) {
        vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
        return -1;
    }
    // Day 0 is taken as no day given. Both ends must name a day or neither: days 5 and 0 are
    // refused, 5 and 6 or 0 and 0 pass.
    if ((oday == 0) != (cday == 0)) {
        vnSysLog(LOG_ERR, "Ambiguous time in %s", context);
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Keeps the valid windows, joined by single blanks, and logs and drops the others. A dropped
// window sets vnerrno even when a string is returned. The result is null when nothing is left;
// otherwise the caller frees it.
char *parsewindow(const char *linep, const char *fname, int *lineNum, const char *section)
try {
    if (linep == nullptr)
        return nullptr;
    std::string kept;
    for (const std::string &window : splitWords(linep)) {
        if (validWindow(window.c_str(), section) < 0) {
            vnSysLog(LOG_ERR, "File %s section %s at line %d: Invalid time expression <%s>; ignored.",
                     fname, section, *lineNum, window.c_str());
            vnerrno = VNERR_CONF_SYNTAX;
            continue;
        }
        if (!kept.empty())
            kept += ' ';
        kept += window;
    }
    if (kept.empty())
        return nullptr;
    return strdup(kept.c_str());
} catch (const std::exception &) {
    return nullptr;
}

// Appends one user name; numAds is the capacity of the arrays, not the number in use. A name
// unknown on this host is still added, with uid and gid -1, and a duplicate returns 0 with the
// list unchanged. Running out of memory empties the whole list and returns -1.
int putInLists(const char *word, admins *admins, int *numAds, const char *forWhat)
{
    const passwd *pw = vorn::pwByName(word);
    if (pw == nullptr && (logclass & LC_TRACE))
        vnSysLog(LOG_DEBUG, "%s: <%s> is not a valid user on this host", "putInLists", word);
    if (isInlist(admins->adminNames, word, admins->nAdmins)) {
        vnSysLog(LOG_WARNING, "%s: Duplicate user name <%s> %s; ignored", "putInLists", word,
                 forWhat);
        return 0;
    }
    const int uid = pw != nullptr ? static_cast<int>(pw->pw_uid) : -1;
    const int gid = pw != nullptr ? static_cast<int>(pw->pw_gid) : -1;
    char *name = strdup(word);
    bool ok = name != nullptr;
    if (ok && admins->nAdmins >= *numAds) {
        // Capacity doubles, going 0, 1, 2, 4; the max gets it off zero.
        const int capacity = std::max(1, 2 * *numAds);
        ok = growAdmins(admins, capacity);
        if (ok)
            *numAds = capacity;
    }
    if (!ok) {
        // The new name is not in the list yet, so releaseAdmins would miss it.
        std::free(name);
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "putInLists", "realloc");
        releaseAdmins(admins, numAds);
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    admins->adminIds[admins->nAdmins] = uid;
    admins->adminGIds[admins->nAdmins] = gid;
    admins->adminNames[admins->nAdmins] = name;
    // The count rises only after all three slots are filled, so it never covers an unset name
    // pointer.
    ++admins->nAdmins;
    return 0;
}

// User names are compared with case, unlike keywords and section names. With actAds 0 the array is
// not touched and may be null.
int isInlist(char **adminNames, const char *userName, int actAds)
{
    for (int i = 0; i < actAds; ++i) {
        if (std::strcmp(adminNames[i], userName) == 0)
            return 1;
    }
    return 0;
}

}  // extern "C"
