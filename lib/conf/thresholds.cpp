// Time-windowed load thresholds: parsing threshold texts into plain values
// and windowed entries, applying the entries for a moment, and describing
// them.
#include "vorn/thresholds.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "conf/nameutil.h"
#include "vorn/batch_error.h"
#include "vorn/batchutil.h"
#include "vorn/log.h"

namespace {

using vorn::conf::leadingNumber;

// Days a day list may name, and the highest day number that fits the one
// digit written in front of a rewritten window.
constexpr int MAX_DAYS = 8;
constexpr int MAX_DAY_DIGIT = 9;

// The last byte is kept for the terminator, so a description holds at most 16383 characters.
constexpr std::size_t PRINT_SIZE = 16384;
// A new entry is described only while fewer characters than this are
// written.
constexpr std::size_t PRINT_ENTRY_LIMIT = 15872;
constexpr double SECONDS_PER_HOUR = 3600.0;
// Used both for the distance to the end of the day and as the highest hour that converthhmm passes
// through.
constexpr float HOURS_PER_DAY = 24.0f;

// Shared by all calls of printThresholdConf, which returns a pointer to it. The text therefore
// lasts only until the next call starts a new Printer.
char printBuf[PRINT_SIZE];

// The value that stands for "no limit" lies at the far end of the scale in the direction the load
// worsens: plus INFINIT_LOAD for an INCR index, minus INFINIT_LOAD otherwise. sprintfThreshold
// shows both signs as NA.
float noThreshold(int order)
{
    return order == INCR ? INFINIT_LOAD : -INFINIT_LOAD;
}

// Results are in the unit between K and G: 512K gives 0.5, 2G gives 2048 and 1T gives 1048576. Any
// other character, '\0' included, leaves the number as it is.
float calcValue(float number, char unit)
{
    switch (unit) {
    case 'K':
    case 'k':
        return number / 1024;
    case 'G':
    case 'g':
        return number * 1024;
    case 'T':
    case 't':
        return number * 1048576;
    default:
        return number;
    }
}

// A number at *p (blanks before it skipped) and the character after it,
// '\0' for none; *p moves past both.
bool readNumber(const char **p, float *number, char *next)
{
    const char *end = nullptr;
    // On failure neither *p nor *next is touched, so the caller's position still stands at the
    // text that did not read.
    if (!leadingNumber(*p, number, &end))
        return false;
    *next = *end;
    *p = *end != '\0' ? end + 1 : end;
    return true;
}

// A single number is a range of one: "3" gives 3 and 3, "1-5" gives 1 and 5. Returns -1 when a
// number does not read.
int parse_number_or_range(const char *text, int *first, int *last)
{
    const char *end = nullptr;
    if (std::strchr(text, '-') != nullptr) {
        // The first number must end exactly at the dash; otherwise the dash belongs to something
        // else and the text is refused.
        if (!leadingNumber(text, first, &end) || *end != '-' || !leadingNumber(end + 1, last, &end))
            return -1;
        return 0;
    }
    if (!leadingNumber(text, first, &end))
        return -1;
    *last = *first;
    return 0;
}

// The days of a comma-separated list of days and ranges into days; their
// number, 0 when an item is neither.
int string2sequence(const std::string &text, int days[MAX_DAYS])
{
    // Counts the days stored so far, across all items: "1-3,5" fills days with 1, 2, 3, 5 and
    // returns 4.
    int n = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int first = 0, last = 0;
        if (parse_number_or_range(item.c_str(), &first, &last) < 0)
            return 0;
        // The bound on n keeps the write inside the caller's array; days past the eighth are
        // dropped without an error. A range that runs backwards, such as 5-1, adds nothing.
        for (int d = first; d <= last && n < MAX_DAYS; ++d)
            days[n++] = d;
        if (comma == std::string::npos)
            return n;
        at = comma + 1;
    }
}

// "open-close" with the day and a colon in front of each time; a time given
// as an hour alone gets its minutes first, so that the day is not read as
// the hour.
std::string windowOnDay(const std::string &times, int day)
{
    // For day 2, "8-17:30" becomes "2:8:0-2:17:30": the first time has no colon and gets ":0", the
    // second already has its minutes.
    const std::string prefix = std::to_string(day) + ":";
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dash = times.find('-', at);
        std::string t = times.substr(at, dash == std::string::npos ? std::string::npos : dash - at);
        if (t.find(':') == std::string::npos)
            t += ":0";
        out += prefix + t;
        if (dash == std::string::npos)
            return out;
        out += '-';
        at = dash + 1;
    }
}

// Adds one window of a list, with its optional day list, to week.
bool addListWindow(const std::string &window, windows_t *week[])
{
    // A window may look like "(1-5)8:00-17:00". The part in parentheses is cut off here and each
    // day it names gets a window of its own with the same times.
    std::string times = window;
    int days[MAX_DAYS];
    int numDays = 0;
    if (!window.empty() && window[0] == '(') {
        const std::size_t close = window.find(')');
        if (close == std::string::npos)
            return false;
        numDays = string2sequence(window.substr(1, close - 1), days);
        times = window.substr(close + 1);
    }
    // No days means either no day list or a list that yielded none. The times then go to addWindow
    // as they stand, without a day put in front.
    if (numDays == 0)
        return addWindow(times.c_str(), week, "threshold_window") == 0;
    for (int i = 0; i < numDays; ++i) {
        if (days[i] > MAX_DAY_DIGIT)
            return false;
        // Windows of earlier days are already in week when a later one fails. They are left there,
        // and fillThresholdConf releases the whole week of the refused entry.
        if (addWindow(windowOnDay(times, days[i]).c_str(), week, "threshold_window") != 0)
            return false;
    }
    return true;
}

// Appends an entry to conf; false when the array cannot grow.
bool appendEntry(thresholdConf *conf, const threshold &entry)
{
    // The result goes into a separate pointer because a failed realloc leaves the old block alive;
    // conf still owns it and stays usable.
    auto *grown = static_cast<threshold *>(std::realloc(
        conf->threshold, static_cast<std::size_t>(conf->numThreshold + 1) * sizeof(threshold)));
    if (grown == nullptr)
        return false;
    conf->threshold = grown;
    // This is a plain member copy, so the windows text and the week lists now belong to the array.
    // The caller must not release them after success.
    conf->threshold[conf->numThreshold++] = entry;
    return true;
}

// Writes the pair as "sched/stop", for example "0.70/NA" when only the first limit is set, and
// returns the length really written.
int sprintfThreshold(float a, float b, char *buf, std::size_t size)
{
    char left[32], right[32];
    // Inside the loop out is a plain pointer, so the buffer size has to be taken from left; right
    // is declared with the same size.
    for (auto [v, out] : {std::pair{a, left}, std::pair{b, right}}) {
        if (std::fabs(v) == INFINIT_LOAD)
            std::snprintf(out, sizeof left, "NA");
        else
            std::snprintf(out, sizeof left, "%.2f", v);
    }
    const int n = std::snprintf(buf, size, "%s/%s", left, right);
    // snprintf returns the length the full text would have had, which can exceed what the buffer
    // holds.
    return std::min(n, static_cast<int>(size) - 1);
}

// Splits fractional hours: 8.5 gives 8 and 30, 17.25 gives 17 and 15. A whole part above 24 or
// below 0 is shown as hour 0, while 24 itself is kept.
void converthhmm(float hours, int *hour, int *minute)
{
    const float whole = std::trunc(hours);
    *hour = whole > HOURS_PER_DAY || whole < 0 ? 0 : static_cast<int>(whole);
    *minute = static_cast<int>(std::lround((hours - whole) * 60));
}

// Appends to the description, never past its end: what does not fit is cut.
class Printer {
public:
    // Emptying the shared buffer here makes a description without entries an empty string and not
    // the text of the previous call.
    Printer() { printBuf[0] = '\0'; }
    std::size_t size() const { return len_; }
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Once the buffer is full the remaining size would leave room for the terminator alone, so
        // further text is skipped.
        if (len_ >= PRINT_SIZE - 1)
            return;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(printBuf + len_, PRINT_SIZE - len_, format, ap);
        va_end(ap);
        // vsnprintf reports the uncut length. Clamping it keeps len_ on the terminator, so the
        // next add neither starts past the end nor passes a wrapped-around size. A negative result
        // leaves len_ unchanged.
        if (n > 0)
            len_ = std::min(len_ + static_cast<std::size_t>(n), PRINT_SIZE - 1);
    }

private:
    std::size_t len_ = 0;
};

}  // namespace

extern "C" {

// Accepts "sched", "sched/stop" and "/stop", each number with an optional unit: "2G/3G" gives 2048
// and 3072. A side that is not given gets the no-limit value for the order.
int assignThread(const char *text, int order, float *sched, float *stop)
{
    // Nothing is stored unless the whole value reads.
    float newSched = noThreshold(order);
    float newStop = noThreshold(order);
    const char *p = text;
    float number = 0;
    char unit = '\0';
    if (*p == '/') {
        ++p;
        if (!readNumber(&p, &number, &unit))
            return -1;
        newStop = calcValue(number, unit);
    } else {
        if (!readNumber(&p, &number, &unit))
            return -1;
        // In "5/10" readNumber has taken the slash as the unit of 5, so here it counts as no unit.
        newSched = calcValue(number, unit == '/' ? '\0' : unit);
        // The search starts again from text because p may already stand behind the slash.
        if (const char *slash = std::strchr(text, '/')) {
            p = slash + 1;
            if (!readNumber(&p, &number, &unit))
                return -1;
            newStop = calcValue(number, unit);
        }
    }
    *sched = newSched;
    *stop = newStop;
    return 0;
}

// The text is a series of word pairs, a value and then its window list or the word "default", as
// in "0.7/2.5 8:00-17:00 1/3 default". Each window list becomes one entry in conf; a default goes
// to *sched and *stop.
int fillThresholdConf(int i, int order, const char *text, thresholdConf *conf, float *sched,
                      float *stop)
try {
    const std::time_t now = std::time(nullptr);
    float defSched = noThreshold(order), defStop = noThreshold(order);
    // Marks where this call's entries begin, so that the defaults filled in at the end leave
    // entries of other calls alone.
    const int before = conf->numThreshold;

    std::vector<std::string> words;
    words = vorn::conf::splitWords(text);

    bool ok = true;
    for (std::size_t w = 0; ok && w < words.size(); w += 2) {
        float valSched = 0, valStop = 0;
        // A value without a following word is an error too, which also makes the access to words[w
        // + 1] below valid.
        if (assignThread(words[w].c_str(), order, &valSched, &valStop) != 0 || w + 1 >= words.size()) {
            ok = false;
            break;
        }
        const std::string &list = words[w + 1];
        // The pair is stored for the caller at once, since a later pair that fails skips the store
        // after the loop. With several default pairs the last one wins.
        if (list == "default") {
            defSched = valSched;
            defStop = valStop;
            *sched = defSched;
            *stop = defStop;
            continue;
        }
        // Zeroed so that the week lists start out empty and freeWeek can be called however far the
        // windows were read.
        threshold entry{};
        entry.resIdx = i;
        entry.loadSched = valSched;
        entry.loadStop = valStop;
        std::size_t at = 0;
        // Windows in one list are separated by semicolons and share the entry:
        // "8:00-12:00;13:00-17:00" adds two windows to the same week.
        while (ok) {
            const std::size_t semi = list.find(';', at);
            ok = addListWindow(list.substr(at, semi == std::string::npos ? std::string::npos : semi - at),
                               entry.week);
            if (semi == std::string::npos)
                break;
            at = semi + 1;
        }
        // The list is kept as written because printThresholdConf shows it. The entry owns this
        // copy, and freeThresholdConf releases it.
        entry.windows = ok ? strdup(list.c_str()) : nullptr;
        entry.windEdge = now;
        // Until appendEntry succeeds the week and the text belong to this function, so every
        // failure up to that point releases them here.
        if (!ok || entry.windows == nullptr || !appendEntry(conf, entry)) {
            freeWeek(entry.week);
            std::free(entry.windows);
            ok = false;
        }
    }
    if (!ok) {
        // The entries already read stay; outside their windows nothing holds.
        defSched = noThreshold(order);
        defStop = noThreshold(order);
    } else {
        *sched = defSched;
        *stop = defStop;
    }
    // Done last because a default pair may follow the windows it applies to; only now are the
    // final defaults known.
    for (int e = before; e < conf->numThreshold; ++e) {
        conf->threshold[e].defLoadSched = defSched;
        conf->threshold[e].defLoadStop = defStop;
    }
    return ok ? 0 : -1;
} catch (const std::exception &) {
    // Strings and vectors can throw, and the exception must not leave a function with C linkage;
    // the caller gets -1.
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

// Takes "name value", splits it at the first blank and stores under the index of that name in
// sched, stop and conf. There is no result: a text that cannot be used is only logged.
void addThreshold(float *sched, float *stop, const char *text, thresholdConf *conf, vnInfo *info)
try {
    if (text == nullptr || *text == '\0')
        return;
    std::string copy(text);
    const std::size_t blank = copy.find(' ');
    const std::string name = copy.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : copy.substr(blank + 1);
    int index = -1;
    // Only load indices have thresholds, so the search ends at numIndx, and at nRes should the
    // table be shorter.
    for (int r = 0; r < info->numIndx && r < info->nRes; ++r) {
        if (name == info->resTable[r].name) {
            index = r;
            break;
        }
    }
    int rc = -1;
    if (index >= 0) {
        const int order = info->resTable[index].orderType;
        // A dash marks a value with time windows: "0.7/2.5" is read as a plain pair, "0.7/2.5
        // 8:00-17:00" goes to fillThresholdConf.
        if (value.find('-') != std::string::npos)
            rc = fillThresholdConf(index, order, value.c_str(), conf, &sched[index], &stop[index]);
        else
            rc = assignThread(value.c_str(), order, &sched[index], &stop[index]);
    }
    if (rc != 0)
        vnSysLog(LOG_ERR, "%s: Invalid thresholds of %s, ignored", "addThreshold", text);
} catch (const std::exception &) {
    vorn::noteMemoryFailure(vnserrno, SE_NO_MEM);
}

// Brings sched and stop, both indexed by resource, up to date for the moment now. An entry with an
// open window writes its values; one without puts the defaults back if its own values are still in
// place.
void makeActiveThresholds(float *sched, float *stop, thresholdConf *conf, time_t now, vnInfo *info)
{
    if (conf == nullptr || conf->numThreshold == 0)
        return;
    dayhour dh{};
    getDayHour(&dh, now);
    for (int e = 0; e < conf->numThreshold; ++e) {
        threshold &t = conf->threshold[e];
        // Starts from the end of the current day: at hour 22.5 that is 1.5 * 3600 = 5400 seconds
        // after now. checkWindow then receives the edge and can change it.
        t.windEdge = now + static_cast<time_t>((static_cast<double>(HOURS_PER_DAY) - dh.hour) *
                                                SECONDS_PER_HOUR);
        int active = 0;
        for (const windows_t *wp = t.week[dh.day]; wp != nullptr; wp = wp->nextwind) {
            checkWindow(&dh, &active, &t.windEdge, wp, now);
            // The first open window decides; the other windows of the day are not examined.
            if (active) {
                sched[t.resIdx] = t.loadSched;
                stop[t.resIdx] = t.loadStop;
                break;
            }
        }
        // The comparison protects values set by another entry for the same index. If an entry with
        // 0.7/2.5 has just become active, a closed entry with 1/3 finds 0.7 and 2.5 there and
        // leaves them.
        if (!active && sched[t.resIdx] == t.loadSched && stop[t.resIdx] == t.loadStop) {
            sched[t.resIdx] = t.defLoadSched;
            stop[t.resIdx] = t.defLoadStop;
        }
    }
}

char *printThresholdConf(thresholdConf *conf, vnInfo *info)
{
    // Indexed by the week list number; the first and the last list are both shown as Sunday.
    static const char *const DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    Printer out;
    for (int e = 0; conf != nullptr && e < conf->numThreshold && out.size() < PRINT_ENTRY_LIMIT; ++e) {
        const threshold &t = conf->threshold[e];
        // Each half of a pair is at most 31 characters, so 80 bytes hold both, the slash and the
        // terminator.
        char defaults[80], values[80];
        sprintfThreshold(t.defLoadSched, t.defLoadStop, defaults, sizeof defaults);
        sprintfThreshold(t.loadSched, t.loadStop, values, sizeof values);
        out.add(" ***%s: default=%s value=%s spec \"%s\"", info->resTable[t.resIdx].name, defaults,
                values, t.windows);
        bool firstDay = true;
        for (int d = 0; d < WEEK_LISTS; ++d) {
            const windows_t *wp = t.week[d];
            // A day whose first window has both times at WIND_AFTER_DAY is left out, just like a
            // day without windows.
            if (wp == nullptr || (wp->opentime == WIND_AFTER_DAY && wp->closetime == WIND_AFTER_DAY))
                continue;
            // Days after the first are set off by a semicolon, giving text such as " Mon
            // 08:00-17:00; Tue 08:00-12:00".
            out.add("%s %s", firstDay ? "" : ";", DAY_NAMES[d]);
            firstDay = false;
            for (; wp != nullptr; wp = wp->nextwind) {
                int oh, om, ch, cm;
                converthhmm(wp->opentime, &oh, &om);
                converthhmm(wp->closetime, &ch, &cm);
                out.add(" %02d:%02d-%02d:%02d", oh, om, ch, cm);
            }
        }
    }
    return printBuf;
}

// Releases what the entries own and then the array, but not conf itself. Count and pointer are
// reset, so the structure can be filled or released again.
void freeThresholdConf(thresholdConf *conf)
{
    if (conf == nullptr)
        return;
    for (int e = 0; e < conf->numThreshold; ++e) {
        std::free(conf->threshold[e].windows);
        freeWeek(conf->threshold[e].week);
    }
    std::free(conf->threshold);
    conf->numThreshold = 0;
    conf->threshold = nullptr;
}

}  // extern "C"
