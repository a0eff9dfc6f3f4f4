// Weekly time windows: parsing window texts into per-day interval lists,
// merging overlapping intervals, and telling when a day's window next changes.
#include "vorn/windows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cedge.h"
#include "core/util.h"
#include "vorn/log.h"

namespace {

// Turns texts such as "5:18-1:8" into one linked list of open intervals per weekday and reads
// those lists against the current hour. addWindow splits the text, has parse_time read both ends,
// and passes each day's share to insertW, which keeps a list's windows joined through mergeW. Day
// lists are indexed from 1, with 7 for Sunday, and getDayHour delivers the same numbering.
// checkWindow then judges a single window, so its results build up over a caller's calls for a
// list.
constexpr float BEFORE = WIND_BEFORE_DAY;
constexpr float AFTER = WIND_AFTER_DAY;

// The marker is an empty interval, so the test opentime <= hour < closetime in checkWindow cannot
// pass for it.
bool isClosedMarker(const windows_t *wp)
{
    return wp->opentime == AFTER && wp->closetime == AFTER;
}

// Exact float comparison works here because both limits are assigned from the constants, not
// computed.
bool isAllDay(float open, float close)
{
    return open == BEFORE && close == AFTER;
}

// One part of a time: a whole number from 0 to max.
bool timePart(const char *text, int max, int *value)
{
    // Checked before atoi, which gives 0 for text that is no number and so could not be told from
    // a real 0.
    if (!isint_(text))
        return false;
    const int v = std::atoi(text);
    if (v < 0 || v > max)
        return false;
    *value = v;
    return true;
}

int nextDay(int day)
{
    return day == 7 ? 1 : day + 1;
}

// A new window holding the interval, or the closed marker when the interval
// is empty; null when memory runs out.
windows_t *windowFor(float ohour, float chour)
{
    windows_t *wp = new_wind();
    if (wp != nullptr && ohour < chour) {
        wp->opentime = ohour;
        wp->closetime = chour;
    }
    return wp;
}

// Gives every day that no window mentioned the closed marker.
void closeUnmentionedDays(windows_t *week[])
{
    for (int d = 1; d < WEEK_LISTS; ++d) {
        if (week[d] == nullptr)
            week[d] = new_wind();
    }
}

}  // namespace

// Splits word in place by overwriting its colons, so the text must be writable. One part is an
// hour, two are hour and minute, three put a day in front: "5:18:30" gives day 5 and hour 18.5.
// Without a day *day is 0; a written day 0 becomes 7, which keeps 0 free for that meaning. The
// outputs stay untouched on failure.
extern "C" int parse_time(char *word, float *hour, int *day)
{
    if (word == nullptr)
        return -1;
    char *parts[3];
    int nparts = 0;
    for (char *p = word;;) {
        if (nparts == 3)
            return -1;
        parts[nparts++] = p;
        char *colon = std::strchr(p, ':');
        if (colon == nullptr)
            break;
        *colon = '\0';
        p = colon + 1;
    }

    int d = 0;
    int h = 0;
    int m = 0;
    int next = 0;
    // The index moves on only when a day part exists, so the hour is read from the right place in
    // either form.
    if (nparts == 3 && !timePart(parts[next++], 7, &d))
        return -1;
    if (!timePart(parts[next++], 23, &h))
        return -1;
    if (nparts >= 2 && !timePart(parts[next], 59, &m))
        return -1;

    *hour = static_cast<float>(h) + static_cast<float>(m) / 60.0f;
    *day = nparts == 3 && d == 0 ? 7 : d;
    return 0;
}

// All checks come before the first insertW, so a refused text leaves week as it was.
extern "C" int addWindow(const char *wordpair, windows_t *week[], const char *context)
try {
    if (wordpair == nullptr || week == nullptr) {
        vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
        return -1;
    }
    std::string open(wordpair);
    const std::size_t dash = open.find('-');
    if (dash == std::string::npos) {
        vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
        return -1;
    }
    std::string close = open.substr(dash + 1);
    open.resize(dash);

    float ohour = 0;
    float chour = 0;
    int oday = 0;
    int cday = 0;
    // Both ends are private copies because parse_time writes into its argument.
    if (parse_time(close.data(), &chour, &cday) < 0 || parse_time(open.data(), &ohour, &oday) < 0) {
        vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
        return -1;
    }
    if ((oday == 0) != (cday == 0)) {
        vnSysLog(LOG_ERR, "Ambiguous time in %s", context);
        return -1;
    }

    // Without days the interval goes to every day's list. Equal ends become the empty interval,
    // which makes a closed marker in an empty list and changes nothing in a filled one.
    if (oday == 0) {
        if (ohour == chour)
            ohour = chour = AFTER;
        for (int d = 1; d < WEEK_LISTS; ++d) {
            if (ohour <= chour) {
                insertW(&week[d], ohour, chour);
            } else {
                // Over midnight: the evening of every day and the morning of
                // every day.
                insertW(&week[d], ohour, AFTER);
                insertW(&week[d], BEFORE, chour);
            }
        }
        return 0;
    }

    if (oday == cday) {
        if (chour < ohour) {
            vnSysLog(LOG_ERR, "Ambiguous time in %s", context);
            return -1;
        }
        if (ohour == chour)
            ohour = chour = AFTER;
        insertW(&week[oday], ohour, chour);
        closeUnmentionedDays(week);
        return 0;
    }

    // For "5:18-1:8", day 5 is open from 18, days 6 and 7 all day, and day 1 until 8. Days 2 to 4
    // get the closed marker if their lists are still empty.
    insertW(&week[oday], ohour, AFTER);
    for (int d = nextDay(oday); d != cday; d = nextDay(d))
        insertW(&week[d], BEFORE, AFTER);
    insertW(&week[cday], BEFORE, chour);
    closeUnmentionedDays(week);
    return 0;
} catch (const std::exception &) {
    // The string copies can throw when memory runs out; the exception must not leave a function
    // with C linkage.
    return vorn::memoryFailure(-1);
}

// With windows 8-10 and 12-14, inserting 9-13 widens them to 8-13 and 9-14. Re-inserting the
// second into the first leaves 8-14.
extern "C" void insertW(windows_t **window, float ohour, float chour)
{
    if (window == nullptr)
        return;
    if (*window == nullptr) {
        *window = windowFor(ohour, chour);
        return;
    }

    bool taken = false;
    windows_t *last = nullptr;
    for (windows_t *wp = *window; wp != nullptr; wp = wp->nextwind) {
        // Offered to every window, not just the first that takes it, so an
        // interval bridging two windows widens both; the re-insertion below
        // then joins them.
        if (mergeW(wp, ohour, chour) != 0)
            taken = true;
        last = wp;
    }

    if (taken) {
        // The tail is cut off first, so the recursion rebuilds the list from the head alone. Each
        // old node is freed once its hours have been passed on.
        windows_t *detached = (*window)->nextwind;
        (*window)->nextwind = nullptr;
        while (detached != nullptr) {
            windows_t *next = detached->nextwind;
            insertW(window, detached->opentime, detached->closetime);
            std::free(detached);
            detached = next;
        }
        return;
    }

    // The list is not sorted by hour: a window that touches no other goes to the end.
    last->nextwind = windowFor(ohour, chour);
}

// Returns 1 when wp has absorbed the interval or there was nothing to add, and 0 when the two lie
// apart.
extern "C" int mergeW(windows_t *wp, float ohour, float chour)
{
    if (isAllDay(wp->opentime, wp->closetime))
        return 1;
    if (isAllDay(ohour, chour)) {
        wp->opentime = BEFORE;
        wp->closetime = AFTER;
        return 1;
    }
    if (ohour == AFTER && chour == AFTER)
        return 1;
    if (ohour >= chour)
        return 1;
    // Must precede the overlap test, which would find most intervals apart from the marker and
    // leave it in the list.
    if (isClosedMarker(wp)) {
        wp->opentime = ohour;
        wp->closetime = chour;
        return 1;
    }

    if (ohour <= 0.0f)
        ohour = BEFORE;
    if (chour >= 24.0f)
        chour = AFTER;
    // Strict comparisons let touching windows join: 8-10 and 10-12 become 8-12.
    if (chour < wp->opentime || ohour > wp->closetime)
        return 0;
    if (ohour < wp->opentime)
        wp->opentime = ohour;
    if (chour > wp->closetime)
        wp->closetime = chour;
    return 1;
}

extern "C" windows_t *new_wind(void)
{
    auto *wp = static_cast<windows_t *>(std::malloc(sizeof(windows_t)));
    if (wp == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "new_wind", "malloc");
        return nullptr;
    }
    wp->nextwind = nullptr;
    wp->opentime = AFTER;
    wp->closetime = AFTER;
    return wp;
}

extern "C" void delWindow(windows_t *wp)
{
    while (wp != nullptr) {
        windows_t *next = wp->nextwind;
        std::free(wp);
        wp = next;
    }
}

// Seconds are dropped: 18:45:30 gives hour 18.75.
extern "C" void getDayHour(struct dayhour *dayPtr, time_t nowtime)
{
    struct tm local {};
    localtime_r(&nowtime, &local);
    dayPtr->day = static_cast<short>(local.tm_wday == 0 ? 7 : local.tm_wday);
    dayPtr->hour = static_cast<float>(local.tm_hour) + static_cast<float>(local.tm_min) / 60.0f;
}

// Only ever sets *active to 1 and only lowers *wind_edge, so the caller must initialise both
// before the first window.
extern "C" void checkWindow(const struct dayhour *dayhour, int *active, time_t *wind_edge, const windows_t *wp,
                            time_t now)
{
    if (logclass & (LC_SCHED | LC_TRACE))
        vnSysLog(LOG_DEBUG, "%s: Entering...", "checkWindow");

    float edgeHour;
    if (wp->opentime <= dayhour->hour && dayhour->hour < wp->closetime) {
        *active = 1;
        edgeHour = wp->closetime;
    } else {
        // An opening hour of 24 or more counts as midnight: at hour 18.5 the edge lies 19800
        // seconds ahead.
        edgeHour = wp->opentime >= 24.0f ? 24.0f : wp->opentime;
    }

    // In whole seconds from now: hours held as floats (minutes / 60) are not
    // exact, and a single-precision sum with a present-day time would round
    // the edge to a multiple of 128 seconds.
    const double seconds = (static_cast<double>(edgeHour) - static_cast<double>(dayhour->hour)) * 3600.0;
    // Rounded, not truncated: from 8:40 to 9 the float hours give about 1199.999 seconds, which
    // must become 1200.
    const time_t edge = now + static_cast<time_t>(std::llround(seconds));
    if (edge < *wind_edge)
        *wind_edge = edge;
}
