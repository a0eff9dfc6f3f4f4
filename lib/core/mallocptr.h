/* Ownership of memory that comes from malloc, calloc or realloc: freed with
 * free() unless released to a caller that frees it. Library-internal. */
#ifndef VORN_CORE_MALLOCPTR_H
#define VORN_CORE_MALLOCPTR_H

#include <cstdlib>
#include <memory>

namespace vorn {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

}  // namespace vorn

#endif
