// Singly and doubly linked lists of caller pointers. Emptying and destroying
// follow the links and counts, never the data, so an element with null data
// cannot cut a list short and leak the rest.
#include "core/lists.h"

#include <cstdlib>
#include <cstring>

namespace {

// A zeroed element of either list holding `data`, or null.
template <class Node>
Node *newNode(void *data)
{
    // The memory comes zeroed, so a new slist element has count 0 and a null link, which already
    // makes a valid empty header. A dlist sentinel still needs its links pointed at itself.
    auto *node = static_cast<Node *>(std::calloc(1, sizeof(Node)));
    if (node != nullptr)
        node->data = data;
    return node;
}

// Links a new element with `data` after `at` (the header or an element of
// `l`): 0, or -1 when memory runs out.
int linkAfter(slist *l, slist *at, void *data)
{
    // Allocating before any link changes leaves the list as it was on failure. Header and elements
    // are the same record, so passing the header as `at` inserts at the front with no special
    // case.
    slist *node = newNode<slist>(data);
    if (node == nullptr)
        return -1;
    node->next = at->next;
    at->next = node;
    l->num++;
    return 0;
}

// Links `node` just before `at` (the sentinel or an element of `l`).
int linkBefore(dlist *l, dlist *at, dlist *node)
{
    // The new node takes its links from `at` first. at->prev is overwritten last, because the line
    // before still reaches the old predecessor through it.
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    return ++l->num;
}

}  // namespace

extern "C" {

slist *slist_init(void)
{
    return newNode<slist>(nullptr);
}

int slist_addfirst(slist *l, void *data)
{
    return l != nullptr ? linkAfter(l, l, data) : -1;
}

// Walks the whole list to find its end, so the cost grows with the length. Starting at the header
// makes an empty list work too.
int slist_addlast(slist *l, void *data)
{
    if (l == nullptr)
        return -1;
    slist *last = l;
    while (last->next != nullptr)
        last = last->next;
    return linkAfter(l, last, data);
}

void *slist_rmfirst(slist *l)
{
    if (l == nullptr || l->next == nullptr)
        return nullptr;
    slist *node = l->next;
    l->next = node->next;
    l->num--;
    void *data = node->data;
    std::free(node);
    return data;
}

void *slist_rmlast(slist *l)
{
    if (l == nullptr || l->next == nullptr)
        return nullptr;
    // Stops at the record before the last one, whose link has to be cleared. With a single element
    // that record is the header.
    slist *before = l;
    while (before->next->next != nullptr)
        before = before->next;
    slist *node = before->next;
    before->next = nullptr;
    l->num--;
    void *data = node->data;
    std::free(node);
    return data;
}

// Compares pointers, not the bytes they point at. Keeping the record before the candidate lets the
// element be unlinked without a second walk.
void *slist_rm(slist *l, void *data)
{
    if (l == nullptr || l->num <= 0)
        return nullptr;
    for (slist *before = l; before->next != nullptr; before = before->next) {
        slist *node = before->next;
        if (node->data == data) {
            before->next = node->next;
            l->num--;
            std::free(node);
            return data;
        }
    }
    return nullptr;
}

// Each data block must have at least entsize readable bytes. The copy is built through its own
// tail pointer, so appending does not walk the list again.
slist *slist_dup(slist *l, int entsize)
{
    if (l == nullptr || entsize < 0)
        return nullptr;
    slist *copy = slist_init();
    if (copy == nullptr)
        return nullptr;
    slist *last = copy;
    for (slist *node = l->next; node != nullptr; node = node->next) {
        void *data = nullptr;
        if (node->data != nullptr) {
            // One byte at least, so that a size of 0 still gives each element
            // data of its own.
            data = std::malloc(entsize > 0 ? entsize : 1);
            if (data == nullptr) {
                // Elements already in the copy own their blocks, so both are released together.
                slist_destroy_free(copy, std::free);
                return nullptr;
            }
            std::memcpy(data, node->data, entsize);
        }
        slist *added = newNode<slist>(data);
        if (added == nullptr) {
            // This block is not linked to the copy yet, so destroying the copy would miss it.
            std::free(data);
            slist_destroy_free(copy, std::free);
            return nullptr;
        }
        last->next = added;
        last = added;
        copy->num++;
    }
    return copy;
}

void slist_start_walk(slist *l, slist_tr *tr)
{
    tr->p = l != nullptr ? l->next : nullptr;
}

void *slist_walk(slist_tr *tr)
{
    if (tr == nullptr || tr->p == nullptr)
        return nullptr;
    void *data = tr->p->data;
    // The cursor moves on before the data is handed out, so the caller may remove the element just
    // returned, but not the one after it, and go on walking.
    tr->p = tr->p->next;
    return data;
}

void slist_destroy_free(slist *l, void (*fn)(void *))
{
    if (l == nullptr)
        return;
    slist *node = l->next;
    while (node != nullptr) {
        // The link is read before the element is freed, as it cannot be read afterwards.
        slist *next = node->next;
        if (fn != nullptr && node->data != nullptr)
            fn(node->data);
        std::free(node);
        node = next;
    }
    std::free(l);
}

void slist_destroy(slist *l)
{
    slist_destroy_free(l, nullptr);
}

dlist *dlist_init(void)
{
    dlist *l = newNode<dlist>(nullptr);
    if (l != nullptr) {
        l->next = l;
        l->prev = l;
    }
    return l;
}

int is_dlist_empty(dlist *l)
{
    return l == nullptr || l->next == l ? 1 : 0;
}

int dlist_addfirst(dlist *l, void *data)
{
    if (l == nullptr)
        return -1;
    dlist *node = newNode<dlist>(data);
    // In an empty list l->next is the sentinel itself, so the same call covers the first element.
    return node != nullptr ? linkBefore(l, l->next, node) : -1;
}

int dlist_addlast(dlist *l, void *data)
{
    if (l == nullptr)
        return -1;
    dlist *node = newNode<dlist>(data);
    // The list is circular, so the place just before the sentinel is the back.
    return node != nullptr ? linkBefore(l, l, node) : -1;
}

// `ent` has to belong to `l`, because the count is raised on `l` without searching for `ent`.
int dlist_add_ent_front(dlist *l, dlist *ent, void *data)
{
    if (l == nullptr || ent == nullptr)
        return -1;
    dlist *node = newNode<dlist>(data);
    return node != nullptr ? linkBefore(l, ent, node) : -1;
}

// `ent` has to be an element of `l`, not its sentinel. The pointer is invalid afterwards.
void *dlist_rm_ent(dlist *l, dlist *ent)
{
    if (l == nullptr || ent == nullptr || l->next == l)
        return nullptr;
    ent->prev->next = ent->next;
    ent->next->prev = ent->prev;
    l->num--;
    void *data = ent->data;
    std::free(ent);
    return data;
}

void *dlist_rmfirst(dlist *l)
{
    // For an empty list this passes the sentinel, which dlist_rm_ent turns away by its own empty
    // test before unlinking anything.
    return l != nullptr ? dlist_rm_ent(l, l->next) : nullptr;
}

void *dlist_rmlast(dlist *l)
{
    return l != nullptr ? dlist_rm_ent(l, l->prev) : nullptr;
}

int dlist_find_rm(dlist *l, void *data)
{
    if (l == nullptr)
        return -1;
    for (dlist *p = l->next; p != l; p = p->next) {
        if (p->data == data) {
            // The search ends here because `p` is freed and its link can no longer be followed.
            dlist_rm_ent(l, p);
            return 0;
        }
    }
    return -1;
}

void dlist_destroy(dlist *l)
{
    if (l == nullptr)
        return;
    // Runs from the back and frees the sentinel last, since reaching its address is what ends the
    // loop.
    dlist *p = l->prev;
    while (p != l) {
        dlist *prev = p->prev;
        std::free(p);
        p = prev;
    }
    std::free(l);
}

void dlist_start_walk(dlist *l, dlist_tr *tr)
{
    tr->l = l;
    tr->p = l;
}

dlist *dlist_walk_fw(dlist_tr *tr)
{
    if (tr == nullptr || tr->l == nullptr)
        return nullptr;
    // The cursor stays on the element handed out, unlike slist_walk: removing that element before
    // the next step leaves the cursor on freed memory. After the closing null it rests on the
    // sentinel, so another call starts again at the front.
    tr->p = tr->p->next;
    return tr->p != tr->l ? tr->p : nullptr;
}

dlist *dlist_walk_bk(dlist_tr *tr)
{
    if (tr == nullptr || tr->l == nullptr)
        return nullptr;
    tr->p = tr->p->prev;
    return tr->p != tr->l ? tr->p : nullptr;
}

}  // extern "C"
