// Sorted integer lists: order, uniqueness, ends and size.
#include <vector>

#include <gtest/gtest.h>

#include "vorn/batchutil.h"

namespace {

// Runs the sorted integer list through a table of cases. A case creates a list with its direction
// flag, inserts its values in the given order, then reads the list back through the cursor call,
// through the back links and at both ends. An empty case expects the two end calls to return -1,
// so its min and max are not compared.
struct SortCase {
    int increased;
    std::vector<int> inserted;
    std::vector<int> walk;
    int min;
    int max;
};

class SortIntList : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortIntList, KeepsOrderedUniqueValues)
{
    const SortCase &c = GetParam();
    sortIntList *list = initSortIntList(c.increased);
    ASSERT_NE(list, nullptr);
    for (int v : c.inserted)
        EXPECT_EQ(insertSortIntList(list, v), 0);

    std::vector<int> walk;
    int value = 0;
    for (sortIntList *at = getNextSortIntList(list, list, &value); at != nullptr;
         at = getNextSortIntList(list, at, &value))
        walk.push_back(value);
    EXPECT_EQ(walk, c.walk);
    EXPECT_EQ(getTotalSortIntList(list), static_cast<int>(c.walk.size()));

    // The back links see the same list in reverse.
    std::vector<int> backwards;
    // The list is a ring closed by its header: the header's back link is the last value, and
    // meeting the header again ends the walk.
    for (sortIntList *at = list->back; at != list; at = at->back)
        backwards.insert(backwards.begin(), at->value);
    EXPECT_EQ(backwards, c.walk);

    int min = 0;
    int max = 0;
    if (c.walk.empty()) {
        EXPECT_EQ(getMinSortIntList(list, &min), -1);
        EXPECT_EQ(getMaxSortIntList(list, &max), -1);
    } else {
        ASSERT_EQ(getMinSortIntList(list, &min), 0);
        ASSERT_EQ(getMaxSortIntList(list, &max), 0);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
    }
    freeSortIntList(list);
}

// A repeated value still returns 0 but is kept once, so 3, 9, 5, 3, 9 has size 3. Flag 7 sorts
// upwards just as 1 does.
INSTANTIATE_TEST_SUITE_P(Table, SortIntList,
                         ::testing::Values(SortCase{0, {3, 9, 5}, {9, 5, 3}, 3, 9},
                                           SortCase{0, {3, 9, 5, 5}, {9, 5, 3}, 3, 9},
                                           SortCase{1, {3, 9, 5, 3, 9}, {3, 5, 9}, 3, 9},
                                           SortCase{7, {0, -4, 2147483647, -2147483647 - 1},
                                                    {-2147483647 - 1, -4, 0, 2147483647}, -2147483647 - 1,
                                                    2147483647},
                                           SortCase{1, {42}, {42}, 42, 42}, SortCase{1, {}, {}, 0, 0},
                                           SortCase{0, {}, {}, 0, 0}));

}  // namespace
