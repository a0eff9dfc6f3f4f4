// The portable resource-usage record: conversions to and from the system's
// usage, its text form and the sum of two records.
#include "core/rusage.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kFields = vorn::kRusageFields;
// Microseconds in a second, the scale between the two halves of a timeval.
constexpr double kMicro = 1000000.0;

using vorn::rusageFields;

// Truncates to a 64-bit integer; what does not fit saturates (NaN counts as
// missing) instead of overflowing the conversion.
int64_t toInt64(double v)
{
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // whose result is then undefined.
    if (std::isnan(v))
        return -1;
    // The limit is 2^63, which a double holds exactly; INT64_MAX is not representable as a double,
    // hence the >= here.
    if (v >= 9223372036854775808.0)
        return INT64_MAX;
    // -2^63 itself fits into the integer, so only smaller values saturate.
    if (v < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Splits seconds into whole seconds and truncated microseconds: 2.5 gives 2 and 500000, and the
// missing mark -1 gives -1 and 0.
void toTimeval(double seconds, timeval *tv)
{
    int64_t whole = toInt64(seconds);
    tv->tv_sec = static_cast<time_t>(whole);
    tv->tv_usec = seconds == -1.0 ? 0 : static_cast<suseconds_t>(toInt64((seconds - static_cast<double>(whole)) * kMicro));
}

} // namespace

namespace vorn {

// The pointers lead into ru itself, so callers read and write the record through them while it
// lives. The order must match the arguments of vnRu2Str, because str2vnRu assigns parsed numbers
// by position.
void rusageFields(vnRusage *ru, double *out[kRusageFields])
{
    double *f[kRusageFields] = {
        &ru->ru_utime,  &ru->ru_stime,  &ru->ru_maxrss,   &ru->ru_ixrss, &ru->ru_ismrss, &ru->ru_idrss, &ru->ru_isrss,
        &ru->ru_minflt, &ru->ru_majflt, &ru->ru_nswap,    &ru->ru_inblock, &ru->ru_oublock, &ru->ru_ioch,
        &ru->ru_msgsnd, &ru->ru_msgrcv, &ru->ru_nsignals, &ru->ru_nvcsw, &ru->ru_nivcsw, &ru->ru_exutime};
    std::memcpy(out, f, sizeof(f));
}

} // namespace vorn

extern "C" {

// Figures without a counterpart in the system's record are set to -1, which counts as missing. The
// times become fractional seconds: 2 s and 500000 us give 2.5.
void vnRuUnix2Vn(const struct rusage *u, struct vnRusage *v)
{
    v->ru_utime = static_cast<double>(u->ru_utime.tv_sec) + static_cast<double>(u->ru_utime.tv_usec) / kMicro;
    v->ru_stime = static_cast<double>(u->ru_stime.tv_sec) + static_cast<double>(u->ru_stime.tv_usec) / kMicro;
    v->ru_maxrss = static_cast<double>(u->ru_maxrss);
    v->ru_ixrss = static_cast<double>(u->ru_ixrss);
    v->ru_ismrss = -1.0;
    v->ru_idrss = static_cast<double>(u->ru_idrss);
    v->ru_isrss = static_cast<double>(u->ru_isrss);
    v->ru_minflt = static_cast<double>(u->ru_minflt);
    v->ru_majflt = static_cast<double>(u->ru_majflt);
    v->ru_nswap = static_cast<double>(u->ru_nswap);
    v->ru_inblock = static_cast<double>(u->ru_inblock);
    v->ru_oublock = static_cast<double>(u->ru_oublock);
    v->ru_ioch = -1.0;
    v->ru_msgsnd = static_cast<double>(u->ru_msgsnd);
    v->ru_msgrcv = static_cast<double>(u->ru_msgrcv);
    v->ru_nsignals = static_cast<double>(u->ru_nsignals);
    v->ru_nvcsw = static_cast<double>(u->ru_nvcsw);
    v->ru_nivcsw = static_cast<double>(u->ru_nivcsw);
    v->ru_exutime = -1.0;
}

// Fractions of the counters are cut off, and -1 stays -1. ru_ismrss, ru_ioch and ru_exutime have
// no place in the system's record and are dropped.
void vnRuVn2Unix(const struct vnRusage *v, struct rusage *u)
{
    toTimeval(v->ru_utime, &u->ru_utime);
    toTimeval(v->ru_stime, &u->ru_stime);
    u->ru_maxrss = toInt64(v->ru_maxrss);
    u->ru_ixrss = toInt64(v->ru_ixrss);
    u->ru_idrss = toInt64(v->ru_idrss);
    u->ru_isrss = toInt64(v->ru_isrss);
    u->ru_minflt = toInt64(v->ru_minflt);
    u->ru_majflt = toInt64(v->ru_majflt);
    u->ru_nswap = toInt64(v->ru_nswap);
    u->ru_inblock = toInt64(v->ru_inblock);
    u->ru_oublock = toInt64(v->ru_oublock);
    u->ru_msgsnd = toInt64(v->ru_msgsnd);
    u->ru_msgrcv = toInt64(v->ru_msgrcv);
    u->ru_nsignals = toInt64(v->ru_nsignals);
    u->ru_nvcsw = toInt64(v->ru_nvcsw);
    u->ru_nivcsw = toInt64(v->ru_nivcsw);
}

// Puts a blank before each figure and no newline at the end. Returns what fprintf returns: the
// characters written, or a negative number on failure.
int vnRu2Str(FILE *fp, const struct vnRusage *v)
{
    return fprintf(fp,
                   " %1.6f %1.6f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f %1.0f"
                   " %1.0f %1.0f %1.0f %1.0f",
                   v->ru_utime, v->ru_stime, v->ru_maxrss, v->ru_ixrss, v->ru_ismrss, v->ru_idrss, v->ru_isrss,
                   v->ru_minflt, v->ru_majflt, v->ru_nswap, v->ru_inblock, v->ru_oublock, v->ru_ioch,
                   v->ru_msgsnd, v->ru_msgrcv, v->ru_nsignals, v->ru_nvcsw, v->ru_nivcsw, v->ru_exutime);
}

// Returns how many leading figures were read; fewer than 19 means the text ended or held something
// unreadable, and the remaining fields keep their old values. *ccount gets the characters
// consumed: " 1.5 2 x" returns 2 with a count of 6.
int str2vnRu(const char *line, struct vnRusage *v, int *ccount)
{
    double *fields[kFields];
    rusageFields(v, fields);
    const char *p = line;
    const char *end = line + strlen(line);
    int n = 0;
    for (; n < kFields; n++) {
        // from_chars does not skip white space itself.
        const char *q = p;
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v'))
            q++;
        // from_chars takes no leading '+'; the text form never writes one.
        auto [next, ec] = std::from_chars(q, end, *fields[n]);
        if (ec != std::errc())
            break;
        // Moves only after a successful figure, so blanks before a failing one are not counted.
        p = next;
    }
    *ccount = static_cast<int>(p - line);
    return n;
}

// Adds b into a. A negative figure counts as missing, so the larger one is kept: -1 and 5 give 5,
// and -1 twice stays -1 instead of becoming -2.
void vnRusageAdd_(struct vnRusage *a, const struct vnRusage *b)
{
    double *fa[kFields];
    double *fb[kFields];
    rusageFields(a, fa);
    // The cast only satisfies the parameter type; b is never written through fb.
    rusageFields(const_cast<vnRusage *>(b), fb);
    for (int i = 0; i < kFields; i++) {
        double x = *fa[i];
        double y = *fb[i];
        *fa[i] = (x < 0 || y < 0) ? (x > y ? x : y) : x + y;
    }
}

// A record cleaned this way can start a sum, since vnRusageAdd_ then takes over the other record's
// figures.
void cleanVNRusage(struct vnRusage *v)
{
    double *f[kFields];
    rusageFields(v, f);
    for (double *p : f)
        *p = -1.0;
}

// Both halves of each time become -1 here, whereas vnRuVn2Unix turns a missing time into -1
// seconds and 0 microseconds.
void cleanRusage(struct rusage *u)
{
    u->ru_utime.tv_sec = -1;
    u->ru_utime.tv_usec = -1;
    u->ru_stime.tv_sec = -1;
    u->ru_stime.tv_usec = -1;
    u->ru_maxrss = u->ru_ixrss = u->ru_idrss = u->ru_isrss = -1;
    u->ru_minflt = u->ru_majflt = u->ru_nswap = -1;
    u->ru_inblock = u->ru_oublock = -1;
    u->ru_msgsnd = u->ru_msgrcv = u->ru_nsignals = -1;
    u->ru_nvcsw = u->ru_nivcsw = -1;
}

} // extern "C"
