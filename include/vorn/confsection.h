/* The section grammar shared by the cluster's text configuration files:
 * sections between a "Begin <name>" and an "End <name>" line, holding either
 * one KEYWORD = value per line (horizontal) or a table whose first line names
 * the columns (vertical); key lists that receive the values; lists of time
 * windows; and the administrators lists that several sections fill.
 *
 * Lines come from the line reader in configuration mode; the texts returned
 * live in the line and word readers' buffers, which the next read overwrites.
 * Messages go to the library log at LOG_ERR unless stated otherwise. The
 * library is entered by one caller at a time. */
#ifndef VORN_CONFSECTION_H
#define VORN_CONFSECTION_H

#include <stdio.h>

#include "vorn/clusterinfo.h"
#include "vorn/condconf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a key list; a list ends with an entry whose key is null. val
 * is owned by the list (null while not given); position is the column of a
 * table header, -1 when the header lacks it. */
struct keymap {
    const char *key;
    char *val;
    int position;
};

/* The administrators of one section. The caller keeps the arrays' capacity
 * in a count of its own, which putInLists grows. adminIds and adminGIds are
 * -1 for a name the user database does not know. */
struct admins {
    int nAdmins;
    int *adminIds;
    int *adminGIds;
    char **adminNames;
};

/* The rest of the next line of fp whose first word is "Begin" (any case): the
 * section name and what follows. Null at the end of the file. */
char *getBeginLine(FILE *fp, int *LineNum);

/* The same over a conditional configuration; null for a null conf. */
char *getBeginLine_conf(struct lsConf *conf, int *LineNum);

/* 1 when the line's first word is "End" (any case): the section ends there,
 * and a missing name, or one other than sectionName (compared without regard
 * to case), is logged. Else 0. */
int isSectionEnd(char *linep, const char *vnFile, int *LineNum, const char *sectionName);

/* Reads up to and including the section's "End" line, logging a missing or
 * wrong name after it, or the premature end of the file. */
void doSkipSection(FILE *fp, int *LineNum, const char *vnFile, const char *sectionName);

/* The same over a conditional configuration; a null conf does nothing. */
void doSkipSection_conf(struct lsConf *conf, int *LineNum, const char *vnFile,
                        const char *sectionName);

/* Reads a horizontal section from linep (already read, not its "End" line)
 * to its "End" line, storing each KEYWORD=value into keyList; bad lines are
 * logged and skipped, a keyword given twice keeps its last value. 0; -1 at a
 * premature end of the file or, with exact, when a keyword of the list got no
 * value. On -1 every value of the list is released and null. */
int readHvalues(struct keymap *keyList, char *linep, FILE *fp, const char *vnFile, int *LineNum,
                int exact, const char *section);

/* Stores an owned copy of value ("-" stores the empty string) as the value of
 * key, found without regard to case; an earlier value is released. 0, or -1
 * for a key not in the list (or no memory, vnerrno 23). */
int putValue(struct keymap *keyList, const char *key, const char *value);

/* Reads a table header: every word must name a key of the list (without
 * regard to case) not named before, and gets its index as position; with
 * exact every key must be named. 1 when the header is valid, else 0. */
int keyMatch(struct keymap *keyList, char *line, int exact);

/* Reads one table row into the values of the keys that have a position. 0;
 * -1 when the row has more or fewer values than the header has columns, or
 * a bracket that never closes: then every value is released and null. */
int mapValues(struct keymap *keyList, char *line);

/* The next value of a row: a word, or the text of a group in round brackets
 * (vnerrno 67 and null when it never closes; null with 0 at the end). */
char *getNextValue(char **line);

/* Prepares a host table's load-index columns: the first m - 1 keys become
 * the empty string, the first n values null with position 0, then the
 * names of the load indices (flag RESF_LOAD_INDEX) are written as keys from
 * the first entry on: those of info (at most info->numIndx of them), or of
 * the built-in dictionary without info. The keys point into info (or into
 * the library's built-in table). */
void initkeylist(struct keymap *keyList, int m, int n, struct vnInfo *info);

/* Releases every value of the list and nulls it. */
void freekeyval(struct keymap *keylist);

/* 0 when wordpair is a window "open-close" whose two times parse and both or
 * neither name a day; else -1 after logging "Invalid time expression in
 * <context>" or "Ambiguous time in <context>". The text is not changed. */
int validWindow(const char *wordpair, const char *context);

/* The valid windows of a blank-separated list, joined by single blanks into
 * a text owned by the caller (free()). Each invalid window is dropped with a
 * message naming the file, the section and the line, and sets vnerrno to 67.
 * Null when none is valid, for a null line, or when memory runs out. */
char *parsewindow(const char *linep, const char *fname, int *lineNum, const char *section);

/* Adds a user to an administrators list of capacity *numAds (grown to
 * twice, at least 1, when full), with the ids from the user database (-1
 * for an unknown name). A name already listed is logged at LOG_WARNING with
 * forWhat and skipped. 0, or -1 when memory runs out: the list is then
 * released and emptied, and vnerrno is 23. */
int putInLists(const char *word, struct admins *admins, int *numAds, const char *forWhat);

/* 1 when userName equals one of the first actAds names, else 0. */
int isInlist(char **adminNames, const char *userName, int actAds);

#ifdef __cplusplus
}
#endif

#endif
