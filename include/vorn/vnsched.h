/* Public interface of the batch client: every header a caller of the batch
 * library needs, the client library core's among them. */
#ifndef VORN_VNSCHED_H
#define VORN_VNSCHED_H

#include "vorn/vorn.h"

#include "vorn/batch_error.h"
#include "vorn/batch_records.h"
#include "vorn/batchutil.h"
#include "vorn/taskinfo.h"

#endif
