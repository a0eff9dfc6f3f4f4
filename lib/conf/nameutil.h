// Checks of names and numbers that the shared and cluster file readers share.
// Library-internal.
#ifndef VORN_CONF_NAMEUTIL_H
#define VORN_CONF_NAMEUTIL_H

#include "vorn/clusterinfo.h"

namespace vorn::conf {

// The characters that no type, model or resource name may hold, as the
// messages show them.
extern const char *const ILLEGAL_NAME_CHARS;

// True when name holds one of ILLEGAL_NAME_CHARS.
bool hasIllegalChar(const char *name);

// The whole of text as a finite single-precision number.
bool readFloat(const char *text, float *out);

// The whole of text as a decimal int.
bool readInt(const char *text, int *out);

// A resource value type by name: "Boolean", "Numeric", "String" (any case)
// or "!"; -1 for anything else or null.
int validType(const char *type);

// The index of a resource name in the dictionary (case-sensitive), or -1.
int resNameDefined(const vnInfo *info, const char *name);

}  // namespace vorn::conf

#endif
