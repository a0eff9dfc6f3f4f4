// The allocator settings the exporter starts itself again with.
#include <gtest/gtest.h>

#include "allocator.h"

namespace qel {
namespace {

TEST(HugePageTunables, AddedUnlessTheOperatorChose)
{
    const struct {
        const char *current;
        std::optional<std::string> want;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        // Already chosen, either way, anywhere in the list: left alone, and
        // a started-again process does not start again.
        {"glibc.malloc.hugetlb=1", std::nullopt},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
        // Names that only begin or end like it are other settings.
        {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
        {"x.glibc.malloc.hugetlb=0", "x.glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb", "glibc.malloc.hugetlb:glibc.malloc.hugetlb=1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HugePageTunables(c.current), c.want) << (c.current != nullptr ? c.current : "(none)");
}

}  // namespace
}  // namespace qel
