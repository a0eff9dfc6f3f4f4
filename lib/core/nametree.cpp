// A tree of named nodes. Walking and freeing run on an explicit stack or on
// the parent links, so a deep tree cannot exhaust the call stack.
#include "core/nametree.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int NODE_TAB_SIZE = 65536;

}  // namespace

extern "C" {

tTop *tr_init(const char *name)
{
    if (name == nullptr)
        name = "";
    auto *tree = static_cast<tTop *>(std::calloc(1, sizeof(tTop)));
    if (tree == nullptr)
        return nullptr;
    size_t len = std::strlen(name);
    // Two bytes beyond the name hold the leading slash and the terminator. For "ab" the block has
    // 4 bytes, and the copy below moves 3 of them, terminator included, behind the slash.
    tree->name = static_cast<char *>(std::malloc(len + 2));
    tree->node_tab = ht_create(NODE_TAB_SIZE);
    tree->root = static_cast<tNode *>(std::calloc(1, sizeof(tNode)));
    if (tree->root != nullptr)
        tree->root->name = strdup("/");
    tree->leafs = slist_init();
    // The root must be tested before its name, which is read through it.
    if (tree->name == nullptr || tree->node_tab == nullptr || tree->root == nullptr ||
        tree->root->name == nullptr || tree->leafs == nullptr) {
        std::free(tree->name);
        ht_free(tree->node_tab);
        if (tree->root != nullptr)
            std::free(tree->root->name);
        std::free(tree->root);
        slist_destroy(tree->leafs);
        std::free(tree);
        return nullptr;
    }
    tree->name[0] = '/';
    std::memcpy(tree->name + 1, name, len + 1);
    return tree;
}

tNode *tr_add_child(tNode *parent, tNode *child)
{
    if (parent == nullptr || child == nullptr)
        return nullptr;
    // The child's old sibling and parent links are overwritten, so a node still linked elsewhere
    // has to go through tr_rm_node first. New children go in front: adding a, b and c in turn
    // gives the order c, b, a.
    child->parent = parent;
    child->left = nullptr;
    child->right = parent->child;
    if (parent->child != nullptr)
        parent->child->left = child;
    parent->child = child;
    return child;
}

tNode *tr_rm_node(tNode *node)
{
    if (node == nullptr)
        return nullptr;
    if (node->left != nullptr)
        node->left->right = node->right;
    if (node->right != nullptr)
        node->right->left = node->left;
    if (node->parent != nullptr && node->parent->child == node)
        node->parent->child = node->right;
    return node;
}

tNode *tr_next_node(tNode *node)
{
    if (node == nullptr)
        return nullptr;
    if (node->child != nullptr)
        return node->child;
    // The climb starts at the node itself, so its own right sibling comes before an ancestor's. It
    // stops only at the top, so stepping from inside a subtree runs on beyond that subtree.
    for (tNode *p = node; p != nullptr; p = p->parent)
        if (p->right != nullptr)
            return p->right;
    return nullptr;
}

int tr_walk_node(tTop *tree, tNode *node, int (*fn)(tNode *, tTop *))
{
    if (tree == nullptr || node == nullptr)
        return -1;
    // Nodes whose right sibling is still to be visited once their subtree
    // is done.
    slist *stack = slist_init();
    if (stack == nullptr)
        return -1;
    tNode *n = node;
    while (n != nullptr) {
        // The callback runs before the node's links are read: children it adds are still visited,
        // but it must not free the node.
        if (fn != nullptr)
            fn(n, tree);
        // Only a node with both a child and a right sibling needs remembering; otherwise one link
        // is enough to go on. If the push fails, the closing callback is not made.
        if (n->child != nullptr && n->right != nullptr && slist_addfirst(stack, n) < 0) {
            slist_destroy(stack);
            return -1;
        }
        n = n->child != nullptr ? n->child : n->right;
        // If a has the child a1 and the right sibling b, a is pushed, a1 ends its branch, and
        // popping a leads to b.
        while (n == nullptr && stack->num > 0)
            n = static_cast<tNode *>(slist_rmfirst(stack))->right;
    }
    slist_destroy(stack);
    return fn != nullptr ? fn(nullptr, nullptr) : 0;
}

int tr_walk(tTop *tree, int (*fn)(tNode *, tTop *))
{
    if (tree == nullptr)
        return -1;
    return tr_walk_node(tree, tree->root, fn);
}

void tr_free_node(tNode *node, void (*fn)(void *))
{
    if (node == nullptr)
        return;
    std::free(node->name);
    // The callback also gets null data, as for the root made by tr_init.
    if (fn != nullptr)
        fn(node->data);
    std::free(node);
}

// The node is not unlinked from its own parent and siblings, so a node inside a living tree needs
// tr_rm_node first.
void tr_destroy_node(tNode *node, void (*fn)(void *))
{
    if (node == nullptr)
        return;
    // Free leaves first: a freed first child hands its place to its right
    // sibling, and a parent whose children are all gone becomes a leaf.
    tNode *cur = node->child;
    while (cur != nullptr) {
        if (cur->child != nullptr) {
            cur = cur->child;
            continue;
        }
        tNode *parent = cur->parent;
        // The right link is read before the node is freed, and the parent then points at the next
        // child to free.
        parent->child = cur->right;
        tr_free_node(cur, fn);
        if (parent->child != nullptr)
            cur = parent->child;
        else
            cur = parent != node ? parent : nullptr;
    }
    tr_free_node(node, fn);
}

void tr_destroy(tTop *tree, void (*fn)(void *))
{
    if (tree == nullptr || tree->root == nullptr)
        return;
    tr_destroy_node(tree->root, fn);
    slist_destroy(tree->leafs);
    std::free(tree->name);
    ht_free(tree->node_tab);
    std::free(tree);
}

}  // extern "C"
