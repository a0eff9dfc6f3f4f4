// Texts that a record owns through malloc.
#include "core/support/ownedtext.h"

#include <cstdlib>
#include <cstring>

namespace vorn::test {

void setText(char *&field, const char *text)
{
    std::free(field);
    field = strdup(text);
}

}  // namespace vorn::test
