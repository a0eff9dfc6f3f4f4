/* Load thresholds that depend on the time of the week: a queue's threshold
 * text may give scheduling and stop values that hold only inside time
 * windows, with a default for the rest of the week. Plain values go straight
 * into the queue's threshold arrays; windowed values become entries of a
 * thresholdConf, which makeActiveThresholds applies for a given moment.
 * The library is entered by one caller at a time. */
#ifndef VORN_THRESHOLDS_H
#define VORN_THRESHOLDS_H

#include <time.h>

#include "vorn/clusterinfo.h"
#include "vorn/windows.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One windowed value of one load index. windows is the window list as
 * written (owned); week holds its windows by day (owned, days 1 to 7);
 * windEdge is the next moment at which the entry's state may change. */
struct threshold {
    int resIdx;
    float loadSched;
    float loadStop;
    char *windows;
    windows_t *week[WEEK_LISTS];
    time_t windEdge;
    float defLoadSched;
    float defLoadStop;
};

/* The windowed values of one queue, owned by the caller and released with
 * freeThresholdConf. */
struct thresholdConf {
    int numThreshold;
    struct threshold *threshold;
};

/* Reads a threshold text "<load index> <value>", the index named as one of
 * the first info->numIndx resources of info. A value sched[/stop] (or
 * /stop), each number optionally followed by a unit letter (K divides by
 * 1024, G multiplies by 1024, T by 1048576, either case), goes to
 * sched[index] and stop[index]. A value holding '-' is a list of pairs
 * "<value> <windows>" or "<value> default", where windows are ';'-separated
 * "[(days)]open-close" (days: comma-separated numbers and ranges); each
 * windowed pair becomes an entry of conf, and the default pair's values (or
 * none: the no-threshold value) go to the arrays and the entries' defaults.
 * A null or empty text does nothing; a text that does not parse is logged at
 * LOG_ERR and ignored, entries of its earlier pairs staying in conf with the
 * no-threshold defaults. */
void addThreshold(float *sched, float *stop, const char *text, struct thresholdConf *conf,
                  struct vnInfo *info);

/* Reads one value sched[unit][/stop[unit]] or /stop[unit] into *sched and
 * *stop; a part not given is the no-threshold value of order (INFINIT_LOAD
 * for INCR, its negative otherwise). 0, or -1 when a number is missing. */
int assignThread(const char *text, int order, float *sched, float *stop);

/* Reads the pairs of a windowed value of load index i (see addThreshold)
 * into conf; *sched and *stop get the defaults. 0, or -1 when a pair does
 * not parse. */
int fillThresholdConf(int i, int order, const char *text, struct thresholdConf *conf, float *sched,
                      float *stop);

/* Writes into sched and stop the values of the entries whose window is open
 * at now, and sets each entry's windEdge to its next change (at the latest
 * the end of the day). An entry whose windows are all closed writes its
 * defaults back when the arrays still hold its own values. */
void makeActiveThresholds(float *sched, float *stop, struct thresholdConf *conf, time_t now,
                          struct vnInfo *info);

/* A description of every entry: index name, defaults, values, the window
 * text and the open windows of each day ("NA" for no threshold). The text is
 * owned by the library, overwritten by the next call, and cut at 16383
 * characters. */
char *printThresholdConf(struct thresholdConf *conf, struct vnInfo *info);

/* Releases the entries and zeroes the record. */
void freeThresholdConf(struct thresholdConf *conf);

#ifdef __cplusplus
}
#endif

#endif
