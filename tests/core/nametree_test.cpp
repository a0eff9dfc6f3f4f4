// The named tree: construction, child order, pre-order walks and freeing.
#include "core/nametree.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/counting_free.h"
#include "core/support/memory_limit.h"

namespace {

// Each test builds a small tree by hand, checks the links between its nodes, and walks it with a
// callback that logs the names in the order visited. The log and the count of null calls are
// globals shared by the tests, so a test clears what it measures just before the walk. Nodes come
// from the C heap because the tree's destroy calls end their life, and a node taken out of a tree
// has to be destroyed by itself.
std::vector<std::string> visited;
int nullCalls = 0;
int record(tNode *node, tTop *tree)
{
    // A finished walk makes one last call with both arguments null. The 7 returned here lets a
    // test see that tr_walk hands back the result of that call.
    if (node == nullptr && tree == nullptr) {
        nullCalls++;
        return 7;
    }
    visited.emplace_back(node->name);
    return 0;
}

// Zeroed memory leaves every link null, so a new node starts detached and can go straight to
// tr_add_child.
tNode *node(const char *name, void *data = nullptr)
{
    auto *n = static_cast<tNode *>(std::calloc(1, sizeof(tNode)));
    n->name = strdup(name);
    n->data = data;
    return n;
}

TEST(NameTree, InitBuildsRootTableAndLeafList)
{
    tTop *t = tr_init("hosts");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "/hosts");
    ASSERT_NE(t->root, nullptr);
    EXPECT_STREQ(t->root->name, "/");
    EXPECT_EQ(t->root->data, nullptr);
    EXPECT_EQ(t->root->child, nullptr);
    ASSERT_NE(t->node_tab, nullptr);
    EXPECT_EQ(t->node_tab->size, 65536);
    ASSERT_NE(t->leafs, nullptr);
    EXPECT_EQ(t->leafs->num, 0);
    tr_destroy(t, nullptr);
    // Destroying a null tree must do nothing.
    tr_destroy(nullptr, nullptr);
}

TEST(NameTree, WalkOfNewTreeVisitsRootThenEnds)
{
    tTop *t = tr_init("x");
    visited.clear();
    nullCalls = 0;
    EXPECT_EQ(tr_walk(t, record), 7);
    EXPECT_EQ(visited, std::vector<std::string>{"/"});
    EXPECT_EQ(nullCalls, 1);
    // Without a callback the walk gives 0, whereas a null tree or a null start node gives -1.
    EXPECT_EQ(tr_walk(t, nullptr), 0);
    EXPECT_EQ(tr_walk(nullptr, record), -1);
    EXPECT_EQ(tr_walk_node(t, nullptr, record), -1);
    tr_destroy(t, nullptr);
}

TEST(NameTree, PreOrderWithLastAddedChildFirst)
{
    tTop *t = tr_init("x");
    tNode *a = tr_add_child(t->root, node("a"));
    tNode *b = tr_add_child(t->root, node("b"));
    ASSERT_NE(a, nullptr);
    // A new child goes to the front: b, added after a, becomes the root's first child and a moves
    // to its right.
    EXPECT_EQ(t->root->child, b);
    EXPECT_EQ(b->right, a);
    EXPECT_EQ(a->left, b);
    EXPECT_EQ(a->parent, t->root);
    tr_add_child(a, node("a1"));
    tr_add_child(a, node("a2"));
    tNode *b1 = tr_add_child(b, node("b1"));
    tr_add_child(b1, node("b1x"));
    EXPECT_EQ(tr_add_child(nullptr, a), nullptr);
    EXPECT_EQ(tr_add_child(a, nullptr), nullptr);

    std::vector<std::string> expected = {"/", "b", "b1", "b1x", "a", "a2", "a1"};
    visited.clear();
    tr_walk(t, record);
    EXPECT_EQ(visited, expected);

    std::vector<std::string> byNext;
    // Stepping with tr_next_node alone must give the same order as tr_walk and end in null after
    // the last node.
    for (tNode *n = t->root; n != nullptr; n = tr_next_node(n))
        byNext.emplace_back(n->name);
    EXPECT_EQ(byNext, expected);
    EXPECT_EQ(tr_next_node(nullptr), nullptr);

    // From a node the walk also covers its right siblings.
    visited.clear();
    // b1x has neither a child nor a right sibling, so the walk ends there. It must not climb to a,
    // which tr_next_node would give next.
    tr_walk_node(t, b1->child, record);
    EXPECT_EQ(visited, std::vector<std::string>{"b1x"});
    visited.clear();
    tr_walk_node(t, b, record);
    EXPECT_EQ(visited, (std::vector<std::string>{"b", "b1", "b1x", "a", "a2", "a1"}));
    tr_destroy(t, nullptr);
}

TEST(NameTree, RmNodeUnlinksFromSiblings)
{
    tTop *t = tr_init("x");
    tNode *a = tr_add_child(t->root, node("a"));
    tNode *b = tr_add_child(t->root, node("b"));
    tNode *c = tr_add_child(t->root, node("c"));  // order c, b, a
    tr_add_child(c, node("c1"));

    EXPECT_EQ(tr_rm_node(b), b);
    EXPECT_EQ(c->right, a);
    EXPECT_EQ(a->left, c);
    EXPECT_EQ(tr_rm_node(c), c);  // first child: its right sibling takes over
    EXPECT_EQ(t->root->child, a);
    EXPECT_EQ(a->left, nullptr);
    EXPECT_NE(c->child, nullptr);  // keeps its children
    EXPECT_EQ(tr_rm_node(nullptr), nullptr);

    visited.clear();
    tr_walk(t, record);
    EXPECT_EQ(visited, (std::vector<std::string>{"/", "a"}));
    // Removed nodes are out of reach of tr_destroy, so b and c, the latter with its child c1, are
    // freed on their own.
    tr_destroy_node(b, nullptr);
    tr_destroy_node(c, nullptr);
    tr_destroy(t, nullptr);
}

TEST(NameTree, DestroyFreesEveryNodeOnce)
{
    tTop *t = tr_init("x");
    tNode *a = tr_add_child(t->root, node("a", std::malloc(1)));
    tr_add_child(t->root, node("b", std::malloc(1)));
    tNode *deep = a;
    for (int i = 0; i < 10000; i++)  // deep enough to hurt a recursive free
        deep = tr_add_child(deep, node("d", std::malloc(1)));
    tr_add_child(a, node("a2", std::malloc(1)));
    vorn::test::freeCalls = 0;
    tr_destroy(t, vorn::test::countingFree);
    // The root, a, b, a2 and the 10000 nested nodes add up to 10004 calls.
    EXPECT_EQ(vorn::test::freeCalls, 10004);  // the root's null data counts as a call
}

TEST(NameTree, InitFailsWhenMemoryRunsOut)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    // A result of 0 means tr_init gave null, 2 that it built a tree in spite of the limit.
    int rc = vorn::test::runWithMemoryExhausted([&] {
        return tr_init("x") == nullptr ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
