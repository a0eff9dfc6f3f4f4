// The limits part of the batch configuration store: the limits result, the
// work table that the limits file reader and the YAML limits conversion fill
// in turn, and the steps both use to build one limit. Library-internal.
//
// A limit lives in the work table while a reader runs and owns its members
// there. A successful read copies the records into the result, which from
// then on owns the members; the table keeps the shells until the next read.
#ifndef VORN_CONF_LIMITTABLE_H
#define VORN_CONF_LIMITTABLE_H

#include <memory>

#include "conf/confstore.h"
#include "vorn/batch_params.h"

namespace vorn::conf {

extern resLimitConf *rConf;
extern resLimit *limits[MAX_RES_LIMITS];
extern int numofreslimits;
extern bool limitsHandedOver;

struct LimitFree {
    void operator()(resLimit *limit) const { freeLimitInfo(limit); }
};
using LimitPtr = std::unique_ptr<resLimit, LimitFree>;

// A new limit named name (null: empty) with admin (null or empty: none) and
// nConsumer empty consumer slots; null when memory runs out (logged under fn,
// vnserrno SE_NO_MEM).
LimitPtr newLimit(const char *fn, const char *name, const char *admin, int nConsumer);

// Expands a consumer's name list into a new text (the name-list expanders).
using ListExpander = int (*)(const char *list, char **out);

enum class Fill { Done, Refused, NoMemory };

// Fills one consumer: def is a copy of text, value the list that expand makes
// of it, or a copy of text when expand is null. A negative answer or no list
// is Refused; with debugFor the expansion is traced at LOG_DEBUG as read for
// that caller.
Fill fillConsumer(limitConsumer *consumer, limitConsumerType_t type, const char *text, ListExpander expand,
                  const char *expandName, const char *debugFor);

// Releases the limits left in the work table (only the shells once a result
// owns their members) and empties it.
void emptyLimitTable();

// Moves an accepted limit into the work table. A full table logs the limit
// as ignored under fn, fname and lineNum, sets vnserrno SE_CONF_WARNING and
// releases it; false then.
bool enterLimit(LimitPtr limit, const char *fn, const char *fname, int lineNum);

// Makes rConf hold the limits of the work table in order, after releasing
// what it held (allocating it at the first call). False when memory runs out
// (logged under fn): the work table still owns its limits, rConf is
// unchanged or, when it could not be allocated, null.
bool publishLimits(const char *fn);

}  // namespace vorn::conf

extern "C" {

// Reads one Limit section; 1 when its limit was accepted, else 0 (with
// vnserrno SE_NO_MEM when memory ran out).
int do_ResLimits(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info);

// Appends the values of one resource key of type type to the *nres entries
// of *res; 1, or 0 with *res and *nres as they were (logged under fname and
// lineNum; vnserrno SE_NO_MEM when memory ran out).
int parseTimeWindowRes(struct limitRes **res, const char *text, const char *fname, int lineNum,
                       limitResType_t type, int *nres, struct vnInfo *info);

}  // extern "C"

#endif
