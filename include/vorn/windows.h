/* Weekly time windows: the window record, the week of per-day window lists,
 * and the calls that parse windows into a week and test a moment against it. */
#ifndef VORN_WINDOWS_H
#define VORN_WINDOWS_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hours of a window are hours of the day with the minutes as a fraction.
 * WIND_BEFORE_DAY stands before the day's start and WIND_AFTER_DAY after its
 * end: (-1, 25) is open all day, and (25, 25) is the closed marker, which
 * alone in a day's list closes the whole day. */
#define WIND_BEFORE_DAY (-1.0f)
#define WIND_AFTER_DAY 25.0f

/* One open interval of a day, chained into that day's list. */
typedef struct windows {
    struct windows *nextwind;
    float opentime;
    float closetime;
} windows_t;

/* A week is an array of WEEK_LISTS window lists: entry 0 is unused, 1 to 7
 * are Monday to Sunday, and a null list is a day no window mentioned. */
#define WEEK_LISTS 8

/* A moment as the windows see it: day 1 (Monday) to 7 (Sunday) and the hour
 * with the minutes as a fraction. */
struct dayhour {
    short day;
    float hour;
};

/* Parses "[day:]hour[:minute]" (one part: hour; two: hour and minute;
 * three: day, hour and minute; day 0 to 7 with 0 and 7 both Sunday, hour 0 to
 * 23, minute 0 to 59). Stores the hour with the minutes as a fraction and the
 * day (0 when the text names none, 7 for a given 0). Returns 0, or -1 when
 * the text breaks the syntax. The text is cut in place at its ':', so pass a
 * copy of anything that must stay whole. */
int parse_time(char *word, float *hour, int *day);

/* Adds the window "open-close" to the week: a daily window to every day, a
 * window with days to the days it spans (every day still without a list then
 * gets the closed marker). Returns 0, or -1 after logging "Invalid time
 * expression in <context>" or "Ambiguous time in <context>". The text is not
 * changed. */
int addWindow(const char *wordpair, windows_t *week[], const char *context);

/* Adds the interval from ohour to chour to one day's list, joining windows
 * that come to overlap or touch. The list is created when *window is null. */
void insertW(windows_t **window, float ohour, float chour);

/* Merges an interval into one window: 1 when the window now covers it, or
 * there was nothing to add; 0 when the two lie apart. */
int mergeW(windows_t *wp, float ohour, float chour);

/* A new closed-marker window owned by the caller (released with delWindow),
 * or null when memory runs out (logged). */
windows_t *new_wind(void);

/* Releases a whole window list; null does nothing. */
void delWindow(windows_t *wp);

/* Stores the local day of the week and hour of nowtime; seconds are ignored. */
void getDayHour(struct dayhour *dayPtr, time_t nowtime);

/* Tests one window of the current day at dayhour (from getDayHour for now):
 * inside the window, sets *active to 1 (it is never reset here). Moves
 * *wind_edge earlier when the window's next change (its close time when
 * inside, else its open time) comes before it. The caller sets *active to 0
 * and *wind_edge far ahead before it looks at a day's windows. */
void checkWindow(const struct dayhour *dayhour, int *active, time_t *wind_edge, const windows_t *wp,
                 time_t now);

#ifdef __cplusplus
}
#endif

#endif
