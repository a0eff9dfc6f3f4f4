// An index by key over entries that the caller holds at positions 0, 1, 2,
// and so on: the host table of the cluster collector and a sink's table of
// descriptor kinds.
#ifndef QEL_EXPORTER_POSITION_INDEX_H
#define QEL_EXPORTER_POSITION_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

// Open addressing over a table at most half full; a slot holds a position
// plus 1, 0 being an empty slot. The caller gives each look-up the key's
// hash and how to tell whether the entry at a position is the one looked
// for, and a rebuild the hash of the entry at each position.
class PositionIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Forgets every position; the table keeps its size.
    void clear() { std::fill(slots_.begin(), slots_.end(), 0); }

    // Makes room for room entries in all, when the table has less: the
    // count entries at positions [0, count) are placed again, entry i by
    // hashOf(i).
    template <typename HashOf>
    void reserve(size_t room, size_t count, HashOf hashOf)
    {
        if (2 * room <= slots_.size())
            return;
        while ((size_t{1} << bits_) < std::max<size_t>(2 * room, 16))
            ++bits_;
        slots_.assign(size_t{1} << bits_, 0);
        for (size_t i = 0; i < count; ++i)
            slots_[slotOf(hashOf(i), [](uint32_t) { return false; })] = static_cast<uint32_t>(i + 1);
    }

    // The position of the entry that matches, or kNone.
    template <typename Matches>
    uint32_t find(uint64_t hash, Matches matches) const
    {
        if (slots_.empty())
            return kNone;
        const uint32_t slot = slots_[slotOf(hash, matches)];
        return slot == 0 ? kNone : slot - 1;
    }

    // The slot of the entry that matches, or else the empty slot where it
    // goes: set it to the new entry's position plus 1. Reserve room for the
    // new entry first.
    template <typename Matches>
    uint32_t &slot(uint64_t hash, Matches matches)
    {
        return slots_[slotOf(hash, matches)];
    }

    // The bytes the table takes.
    size_t bytes() const { return slots_.capacity() * sizeof(uint32_t); }

private:
    template <typename Matches>
    size_t slotOf(uint64_t hash, Matches matches) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - bits_)) & mask;
        while (slots_[i] != 0 && !matches(slots_[i] - 1))
            i = (i + 1) & mask;
        return i;
    }

    unsigned bits_ = 0;
    std::vector<uint32_t> slots_;
};

}  // namespace qel

#endif
