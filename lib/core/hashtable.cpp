// Fixed-size dictionaries whose chains are kept sorted by key, so that a
// lookup stops at the first greater key. The string and numeric tables share
// one implementation over their key type.
#include "core/hashtable.h"

#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

// Implements the sorted-chain dictionaries once, as templates, for string keys and for 64-bit
// numbers. A key type such as this one supplies the bucket choice, the ordering and the storing
// and releasing of a key. position finds the link where a key is or belongs, and set, get and
// remove act on what that link points at. The extern "C" functions at the end turn null arguments
// away first, because those three use the table unchecked; destroy and startIterate test it
// themselves.
struct StringKeys {
    using Table = hashtable;
    using Entry = hashentry;
    using Key = const char *;
    using OutKey = char *;

    static int bucket(Key key, int size) { return hashtableBucket(key, size); }
    static int compare(const char *stored, Key key) { return std::strcmp(stored, key); }
    static bool store(Entry *e, Key key)
    {
        e->key = strdup(key);
        return e->key != nullptr;
    }
    static void release(Entry *e) { std::free(e->key); }
    static OutKey none() { return nullptr; }
};

// A number lives in the entry itself, so storing it cannot fail and releasing it has nothing to
// free.
struct NumberKeys {
    using Table = nHtable;
    using Entry = nHentry;
    using Key = uint64_t;
    using OutKey = uint64_t;

    // The remainder is below size and so fits an int: key 205 with size 101 gives bucket 3.
    static int bucket(Key key, int size) { return static_cast<int>(key % static_cast<unsigned>(size)); }
    // Compared, not subtracted: an unsigned 64-bit difference would wrap and could not be returned
    // as an int.
    static int compare(uint64_t stored, Key key) { return stored < key ? -1 : stored > key ? 1 : 0; }
    static bool store(Entry *e, Key key)
    {
        e->key = key;
        return true;
    }
    static void release(Entry *) {}
    static OutKey none() { return 0; }
};

template <class K>
typename K::Table *create(int size)
{
    // Without at least one bucket, the modulo in bucket would divide by zero.
    if (size < 1)
        return nullptr;
    auto *tab = static_cast<typename K::Table *>(std::malloc(sizeof(typename K::Table)));
    if (tab == nullptr)
        return nullptr;
    // The zeroed array makes each chain empty, which position and seek read as a null link.
    tab->table = static_cast<typename K::Entry **>(std::calloc(size, sizeof(typename K::Entry *)));
    if (tab->table == nullptr) {
        std::free(tab);
        return nullptr;
    }
    tab->size = size;
    return tab;
}

// The link that points at the first entry whose key is not below `key`
// (or at the chain's end).
template <class K>
typename K::Entry **position(typename K::Table *tab, typename K::Key key)
{
    // Walking the address of the link, not the entry, lets set and remove splice at the head of a
    // bucket just as in the middle. With size 2 and keys 3 and 7 in bucket 1, a search for 5 ends
    // on the next field of 3, which points at 7.
    typename K::Entry **link = &tab->table[K::bucket(key, tab->size)];
    while (*link != nullptr && K::compare((*link)->key, key) < 0)
        link = &(*link)->next;
    return link;
}

template <class K>
void set(typename K::Table *tab, typename K::Key key, void *value)
{
    typename K::Entry **link = position<K>(tab, key);
    if (*link != nullptr && K::compare((*link)->key, key) == 0) {
        (*link)->value = value;
        return;
    }
    auto *e = static_cast<typename K::Entry *>(std::malloc(sizeof(typename K::Entry)));
    if (e == nullptr)
        return;
    // The entry is linked in only after its key is stored, so a failure up to here leaves the
    // chain as it was.
    if (!K::store(e, key)) {
        std::free(e);
        return;
    }
    e->value = value;
    // Going in ahead of the first greater key keeps the chain ascending, which position needs in
    // order to stop early.
    e->next = *link;
    *link = e;
}

template <class K>
void *get(typename K::Table *tab, typename K::Key key)
{
    typename K::Entry *e = *position<K>(tab, key);
    // position may stop at a greater key or at the chain's end, so equality has to be checked
    // again here.
    return e != nullptr && K::compare(e->key, key) == 0 ? e->value : nullptr;
}

template <class K>
void *remove(typename K::Table *tab, typename K::Key key)
{
    typename K::Entry **link = position<K>(tab, key);
    typename K::Entry *e = *link;
    if (e == nullptr || K::compare(e->key, key) != 0)
        return nullptr;
    *link = e->next;
    // The value is read before the entry is freed; only the entry and its key are released, not
    // the value.
    void *value = e->value;
    K::release(e);
    std::free(e);
    return value;
}

template <class K>
void destroy(typename K::Table *tab, void (*fn)(void *))
{
    if (tab == nullptr)
        return;
    for (int i = 0; i < tab->size; i++) {
        typename K::Entry *e = tab->table[i];
        while (e != nullptr) {
            // The successor is saved first, since the entry is gone by the time the loop moves on.
            typename K::Entry *next = e->next;
            if (fn != nullptr)
                fn(e->value);
            K::release(e);
            std::free(e);
            e = next;
        }
    }
    std::free(tab->table);
    std::free(tab);
}

// Moves the cursor to the first entry of the first non-empty bucket from
// `from` on; at the end the entry stays null.
template <class K, class It>
void seek(It *it, int from)
{
    it->e = nullptr;
    for (int i = from; i < it->tab->size; i++) {
        if (it->tab->table[i] != nullptr) {
            it->e = it->tab->table[i];
            it->listn = i;
            return;
        }
    }
}

template <class K, class It>
void startIterate(typename K::Table *tab, It *it)
{
    it->e = nullptr;
    it->listn = 0;
    if (tab == nullptr || tab->table == nullptr || tab->size <= 0) {
        it->tab = nullptr;
        return;
    }
    it->tab = tab;
    seek<K>(it, 0);
}

template <class K, class It>
void *iterate(It *it, typename K::OutKey *key)
{
    if (it == nullptr || it->e == nullptr) {
        if (key != nullptr)
            *key = K::none();
        return nullptr;
    }
    typename K::Entry *e = it->e;
    // Moved past the entry before it is handed out, so that the caller may
    // remove it.
    if (e->next != nullptr)
        it->e = e->next;
    else
        seek<K>(it, it->listn + 1);
    // Strings are handed out as the table's own pointer, which is valid only until that entry is
    // removed.
    if (key != nullptr)
        *key = e->key;
    return e->value;
}

}  // namespace

// Reads the key as a base-256 number modulo 2^64, then takes it modulo size: "ab" is 97 * 256 + 98
// = 24930, which for 101 buckets gives 84. Keys that share a bucket are still told apart by
// strcmp.
int hashtableBucket(const char *key, int size)
{
    uint64_t v = 0;
    for (const char *p = key; *p != '\0'; p++) {
        // The cast through signed char makes a byte of 0x80 or more count as negative, whatever
        // the platform's plain char is.
        v = (v << 8) + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
        // Once all bits are set the rest of the key no longer counts; a key starting with byte
        // 0xff stops here at once.
        if (v == ~uint64_t{0})
            break;
    }
    return static_cast<int>(v % static_cast<uint64_t>(size));
}

}  // namespace vorn

using vorn::NumberKeys;
using vorn::StringKeys;

extern "C" {

hashtable *ht_create(int size)
{
    return vorn::create<StringKeys>(size);
}

void ht_set(hashtable *tab, const char *key, void *value)
{
    // A null value is refused because ht_get uses null to mean that the key is absent.
    if (tab == nullptr || key == nullptr || value == nullptr)
        return;
    vorn::set<StringKeys>(tab, key, value);
}

void *ht_get(hashtable *tab, const char *key)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    return vorn::get<StringKeys>(tab, key);
}

void *ht_rm(hashtable *tab, const char *key)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    return vorn::remove<StringKeys>(tab, key);
}

void ht_destroy(hashtable *tab, void (*fn)(void *))
{
    vorn::destroy<StringKeys>(tab, fn);
}

void ht_free(hashtable *tab)
{
    vorn::destroy<StringKeys>(tab, nullptr);
}

void ht_walk(hashtable *tab, void (*fn)(const char *key, void *value))
{
    if (tab == nullptr || tab->table == nullptr || tab->size <= 0 || fn == nullptr)
        return;
    // The next link is read after fn returns, so fn must not remove the entry it is given;
    // ht_iterate allows that.
    for (int i = 0; i < tab->size; i++)
        for (hashentry *e = tab->table[i]; e != nullptr; e = e->next)
            fn(e->key, e->value);
}

void ht_start_iterate(hashtable *tab, hashtable_it *it)
{
    vorn::startIterate<StringKeys>(tab, it);
}

void *ht_iterate(hashtable_it *it, char **key)
{
    return vorn::iterate<StringKeys>(it, key);
}

nHtable *nht_create(int size)
{
    return vorn::create<NumberKeys>(size);
}

void nht_set(nHtable *tab, uint64_t key, void *value)
{
    // Only the value is checked, as 0 is a valid key here.
    if (tab == nullptr || value == nullptr)
        return;
    vorn::set<NumberKeys>(tab, key, value);
}

void *nht_get(nHtable *tab, uint64_t key)
{
    if (tab == nullptr)
        return nullptr;
    return vorn::get<NumberKeys>(tab, key);
}

void *nht_rm(nHtable *tab, uint64_t key)
{
    if (tab == nullptr)
        return nullptr;
    return vorn::remove<NumberKeys>(tab, key);
}

void nht_destroy(nHtable *tab, void (*fn)(void *))
{
    vorn::destroy<NumberKeys>(tab, fn);
}

void nht_start_iterate(nHtable *tab, nHtable_it *it)
{
    vorn::startIterate<NumberKeys>(tab, it);
}

// Key 0 may be a stored key, so the null return value, not the key, marks the end.
void *nht_iterate(nHtable_it *it, uint64_t *key)
{
    return vorn::iterate<NumberKeys>(it, key);
}

}  // extern "C"
