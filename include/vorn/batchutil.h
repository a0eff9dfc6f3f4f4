/* Helpers of the batch client and of the batch configuration readers: member
 * tables, sorted integer lists, run-length name lists, job identifier packing,
 * limit unit conversions, option and spool texts, job-file sending, and
 * copies of usage records. */
#ifndef VORN_BATCHUTIL_H
#define VORN_BATCHUTIL_H

#include <time.h>

#include "vorn/rusage.h"
#include "vorn/taskinfo.h"
#include "vorn/windows.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Member tables --------------------------------------------------------
 * Sets of names (or of numbers written in decimal) kept as the keys of a
 * chained dictionary (struct hTab of the core library); entry data stays null. */
struct hTab;
struct hEnt;

/* Prepares an empty member table of 16385 buckets; null does nothing. */
void initTab(struct hTab *tab);
/* Adds the name: its new entry, or null when it was there already, an
 * argument is null or memory runs out. */
struct hEnt *addMembStr(struct hTab *tab, const char *memberStr);
/* Removes the name: 1 when it was there, else 0. */
int remvMembStr(struct hTab *tab, const char *memberStr);
/* The name's entry, or null. */
struct hEnt *chekMembStr(struct hTab *tab, const char *memberStr);
/* The same for a number, whose key is its decimal text. */
struct hEnt *addMemb(struct hTab *tab, VN_LONG_INT member);
int remvMemb(struct hTab *tab, VN_LONG_INT member);
struct hEnt *chekMemb(struct hTab *tab, VN_LONG_INT member);

/* ---- Sorted integer lists ---------------------------------------------------
 * One record serves as header and element: a circular doubly linked list
 * through the header, whose value gives the order (non-zero ascending, 0
 * descending). Values are unique. */
struct sortIntList {
    int value;
    struct sortIntList *forw;
    struct sortIntList *back;
};

/* A new empty list, ascending when increased is non-zero, else descending;
 * null when memory runs out. Released with freeSortIntList. */
struct sortIntList *initSortIntList(int increased);
/* Inserts the value in order unless it is present already: 0, or -1 when
 * memory runs out. */
int insertSortIntList(struct sortIntList *header, int value);
/* The element after current (pass the header to start) with its value in
 * *value, or null at the end. */
struct sortIntList *getNextSortIntList(struct sortIntList *header, struct sortIntList *current, int *value);
/* The smallest or largest value: 0, or -1 for an empty list. */
int getMinSortIntList(struct sortIntList *header, int *minValue);
int getMaxSortIntList(struct sortIntList *header, int *maxValue);
/* The number of elements. */
int getTotalSortIntList(struct sortIntList *header);
/* Frees the elements and the header; null does nothing. */
void freeSortIntList(struct sortIntList *header);

/* ---- Name lists -----------------------------------------------------------
 * names[i] stands counter[i] times in a row. */
struct nameList {
    int listSize;
    char **names;
    int *counter;
};

/* Splits "count*name" into the name (returned) and the count (*number; 1
 * without a count, and for a count of 0 or less, which is logged). The
 * result is owned by the library and overwritten by the next call. Null, and
 * logged, for a null argument; null for a text of 16384 characters or more. */
char *vnSplitName(const char *str, int *number);

/* The run-length form of numStr names, null entries skipped; the empty list
 * when numStr is 0 or less or every entry is null. Null for a null array or
 * when memory runs out. The list is owned by the library and overwritten by
 * the next call. */
struct nameList *vnCompressStrList(char **strList, int numStr);

/* The text form of a list: format 1 "count*name ", format 4 "name count ",
 * any other the name and a blank count times over. Items of formats 1 and 4
 * are cut at 4095 characters. The text is owned by the library and
 * overwritten by the next call; null for a null list or when memory runs
 * out. */
char *vnPrintNameList(struct nameList *nameList, int format);

/* The run-length form of a blank-separated text of names; an empty text gives
 * a list of size 0. Null for a null text or when memory runs out. The list is
 * owned by the library and overwritten by the next call. */
struct nameList *vnParseLongStr(const char *string);

/* A name list from its short text form: with format 4 "name count" pairs,
 * else "count*name" or "name" words. Null for a null or empty text, a name
 * of 16384 characters or more, a format-4 name without its count, or when
 * memory runs out. The list is owned by the library and overwritten by the
 * next call. */
struct nameList *vnParseShortStr(const char *string, int format);

/* ---- Job identifiers ------------------------------------------------------
 * The low 32 bits of a job identifier are the job number and bits 32 to 61
 * the array index (0 outside an array); -1 stands for no job. */
void jobId64To32(VN_LONG_INT interJobId, int *jobId, int *jobArrElemId);
void jobId32To64(VN_LONG_INT *interJobId, int jobId, int jobArrElemId);

/* 0 when every '*' of the job name stands at its end, before a '/' or before
 * another '*'; else -1. */
int supportJobNamePattern(const char *jobname);

/* ---- Limits -----------------------------------------------------------------
 * A limit vector holds the 11 limits of a job or queue; its size limits, in
 * KB, are entries 1 to 5 and 8. */
/* Converts the positive size limits: with toKb non-zero from bytes to KB
 * (rounding toward zero), else from KB to bytes, a product beyond the int
 * range becoming INFINIT_INT. INFINIT_INT stays unlimited either way. */
void convertRLimit(int *pRLimits, int toKb);
/* 1 when every size limit is 0 or less or below 2097152 (so that it can be
 * turned into bytes in 32 bits), else 0. */
int limitIsOk_(const int *rLimits);
/* A memory amount in KB from a number with an optional unit letter (B, K, M,
 * G or T, either case; none means KB). -1 for an empty or null text, another
 * letter, or an amount that does not fit an int. The text is not changed. */
int memLimitConvert(const char *s);

/* ---- Texts ------------------------------------------------------------------ */

/* The option with every "VN_PORT" (optionally followed by a signed offset,
 * as in VN_PORT+2) replaced by the number in port plus the offset. Without a
 * placeholder, or with a null or empty port, the option itself; an empty text
 * for a null or empty option. A rewritten text is owned by the library and
 * overwritten by the next call; null when it would exceed 4095 characters. */
const char *changeUserOptionPort(const char *option, const char *port);

/* The Unix directory of a "unix-dir | windows-dir" setting, cut in place at
 * the '|' with the blanks before it removed. Without '|', the text when it
 * begins with '/', else null. */
char *getUnixSpoolDir(char *spoolDir);

/* ---- Job files and weeks --------------------------------------------------- */

/* Sends a job file over a connected socket: its length as 4 bytes in network
 * byte order, then its bytes. 0, or -1 with vnserrno 51 when a write fails. */
int sndJobFile_(int s, struct lenData *jf);

/* Releases the windows of the 8 lists of a week and sets each list to null. */
void freeWeek(windows_t *week[]);

/* ---- Usage records ---------------------------------------------------------- */

/* The usage of one process of a job on one host. */
struct pRusage {
    char hostname[64];
    int pid;
    int tid;
    struct pidExt pidExt;
    time_t update_time;
};

/* Copies a job's usage into to, replacing to's arrays (to's own arrays are
 * kept when a copy of the processes cannot be allocated). */
void copyResUsage(struct jRusage *to, const struct jRusage *from);
/* Copies host name (at most 63 characters), pid, tid and the process record;
 * update_time is left alone. Nothing happens when either is null. */
void copyPRusage(struct pRusage *dest, const struct pRusage *src);

/* Not deep: copies the whole record, strings and arrays shared. Deep: copies
 * the numbers, duplicates the strings (null stays null), copies vnRusage and
 * copies taskRusage with copyResUsage, so dest's taskRusage must be empty or
 * its own. The links are left alone. Nothing happens when either is null. */
void copyTaskInfo(struct taskInfo *dest, const struct taskInfo *src, int deep);

/* Stores in *taskInfos a new array of new records, one shallow copy of each
 * task record held as data in the table, in the table's walk order, and
 * returns their count. Null and 0 for a null or empty table; null and -1 when
 * memory runs out. Released with freeTaskInfoList (not deep). */
int fillTaskInfoList(struct taskInfo ***taskInfos, struct hTab *taskInfoTab);

/* Frees a task record's strings, its taskRusage arrays and the record. */
void freeTaskInfo(struct taskInfo *ptr);

/* Frees each record (with freeTaskInfo when deep, else only the record), then
 * the array; sets *taskInfos to null and *numTaskInfo to 0. */
void freeTaskInfoList(struct taskInfo ***taskInfos, int *numTaskInfo, int deep);

/* Replaces *dest (its *destNum records released first) with copies of the
 * srcNum records of src, strings duplicated; *destNum becomes srcNum. When
 * memory runs out, *dest is null and *destNum 0. */
void copyRessUsage(struct jRessUsage **dest, const struct jRessUsage *src, int *destNum, int srcNum);

/* Releases each record's strings, the records and the array; *dest becomes
 * null and *destNum 0. */
void freeRessUsage(struct jRessUsage **dest, int *destNum);

#ifdef __cplusplus
}
#endif

#endif
