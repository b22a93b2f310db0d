#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

// Slots kept by Mode S address (24 bits) in one flat array, open addressing with linear probing:
// a lookup is a multiplication and a shift to the home slot, then a short run of neighbouring
// slots, mostly within one cache line; no division, no node per entry, no chain of loads.
// `Slot` is any default-constructible, movable struct whose member `Key` holds the address;
// 0xFFFFFFFF there marks a free slot. Slots move when the table grows or shrinks or an erase
// closes a gap, so a pointer to one lasts until the next insert or erase.
template <typename Slot, uint32_t Slot::*Key>
class AddressSlots {
  public:
    static constexpr uint32_t kFree = 0xFFFFFFFFu;  // no address has more than 24 bits

    template <typename S>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Slot;
        using difference_type = std::ptrdiff_t;
        using pointer = S*;
        using reference = S&;

        Iterator() = default;
        Iterator(S* at, S* last) : at(at), last(last) { skipFree(); }
        // A const iterator from a plain one.
        template <typename Other>
        Iterator(const Iterator<Other>& other) : at(other.at), last(other.last) {}

        S& operator*() const { return *at; }
        S* operator->() const { return at; }
        Iterator& operator++() {
            ++at;
            skipFree();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at == b.at; }
        friend bool operator!=(const Iterator& a, const Iterator& b) { return a.at != b.at; }

      private:
        template <typename>
        friend class Iterator;
        friend class AddressSlots;

        void skipFree() {
            while (at != last && (*at).*Key == kFree) ++at;
        }

        S* at = nullptr;
        S* last = nullptr;
    };
    using iterator = Iterator<Slot>;
    using const_iterator = Iterator<const Slot>;

    // No slots until the first insert, unless a size is asked for.
    AddressSlots() = default;
    explicit AddressSlots(std::size_t expected) { reserve(expected); }

    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }
    // Slots removed so far (erased or cleared): a pointer to a value kept outside the table is
    // still good while this has not moved since.
    uint64_t removals() const { return removed; }
    // Slots allocated, free ones included.
    std::size_t capacity() const { return slots.size(); }

    iterator begin() { return iterator(slots.data(), slots.data() + slots.size()); }
    iterator end() { return iterator(slots.data() + slots.size(), slots.data() + slots.size()); }
    const_iterator begin() const { return const_iterator(slots.data(), slots.data() + slots.size()); }
    const_iterator end() const {
        return const_iterator(slots.data() + slots.size(), slots.data() + slots.size());
    }

    // The slot of an address, or null.
    Slot* findSlot(uint32_t address) {
        if (used == 0 || address == kFree) return nullptr;
        for (std::size_t i = home(address);; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.*Key == address) return &slot;
            if (slot.*Key == kFree) return nullptr;
        }
    }
    const Slot* findSlot(uint32_t address) const {
        return const_cast<AddressSlots*>(this)->findSlot(address);
    }

    // The slot of an address, and true when it was free until now: its other members then hold
    // what a default-constructed Slot holds.
    std::pair<Slot*, bool> insertSlot(uint32_t address) {
        assert(address != kFree);
        if (slots.empty()) rehash(kMinSlots);
        for (std::size_t i = home(address);; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.*Key == address) return {&slot, false};
            if (slot.*Key != kFree) continue;
            if (tooFullFor(used + 1)) {
                rehash(slots.size() * 2);
                return insertSlot(address);
            }
            slot.*Key = address;
            ++used;
            return {&slot, true};
        }
    }

    // Removes the slot of an address; returns how many were removed (0 or 1).
    std::size_t eraseSlot(uint32_t address) {
        Slot* slot = findSlot(address);
        if (slot == nullptr) return 0;
        eraseAt(static_cast<std::size_t>(slot - slots.data()));
        shrinkIfSparse();
        return 1;
    }

    // Removes every slot for which drop(slot) is true, visiting each slot exactly once (drop may
    // change the slots it keeps, but must not insert or erase). Returns how many were removed.
    template <typename Drop>
    std::size_t eraseIf(Drop&& drop) {
        if (used == 0) return 0;
        // Start after a free slot: no probe run crosses it, so closing a gap moves only slots
        // not yet visited, and only into places not yet passed.
        std::size_t start = 0;
        while (slots[start].*Key != kFree) ++start;
        std::size_t dropped = 0;
        for (std::size_t i = (start + 1) & mask; i != start;) {
            Slot& slot = slots[i];
            if (slot.*Key != kFree && drop(slot)) {
                eraseAt(i);
                ++dropped;
                continue;  // the gap may have been filled from behind: look at this place again
            }
            i = (i + 1) & mask;
        }
        if (dropped > 0) shrinkIfSparse();
        return dropped;
    }

    void clear() {
        for (Slot& slot : slots) slot = freeSlot();
        removed += used;
        used = 0;
    }

    // Room for `count` addresses without growing.
    void reserve(std::size_t count) {
        std::size_t wanted = kMinSlots;
        while (tooFullFor(count, wanted)) wanted *= 2;
        if (wanted > slots.size()) rehash(wanted);
    }

  protected:
    iterator iteratorAt(Slot* slot) { return iterator(slot, slots.data() + slots.size()); }

    // A free slot: default members, the address marked free.
    static Slot freeSlot() {
        Slot slot{};
        slot.*Key = kFree;
        return slot;
    }

  private:
    static constexpr std::size_t kMinSlots = 16;

    // At most three quarters full: probe runs stay short; growing doubles, back to three eighths.
    static bool tooFullFor(std::size_t count, std::size_t slotCount) { return count * 4 > slotCount * 3; }
    bool tooFullFor(std::size_t count) const { return tooFullFor(count, slots.size()); }

    std::size_t home(uint32_t address) const {
        // Fibonacci hashing: the top bits of the product spread the neighbouring addresses of one
        // national block over the whole table.
        return static_cast<std::size_t>((uint64_t{address} * 0x9E3779B97F4A7C15ull) >> shift);
    }

    // A table left an eighth full or less goes back to a size that fits what it holds twice over:
    // a burst of many addresses does not keep its slots once they have gone.
    void shrinkIfSparse() {
        if (slots.size() <= kMinSlots || used * 8 > slots.size()) return;
        std::size_t wanted = kMinSlots;
        while (tooFullFor(used * 2, wanted)) wanted *= 2;
        if (wanted < slots.size()) rehash(wanted);
    }

    void eraseAt(std::size_t i) {
        slots[i] = freeSlot();
        --used;
        ++removed;
        // Moves later members of the probe run back into the gap, so that no search stops short.
        for (std::size_t j = (i + 1) & mask; slots[j].*Key != kFree; j = (j + 1) & mask) {
            const std::size_t wanted = home(slots[j].*Key);
            // The slot at j may fill the gap at i unless its home lies cyclically within (i, j].
            const bool homeBetween = i <= j ? (i < wanted && wanted <= j) : (i < wanted || wanted <= j);
            if (homeBetween) continue;
            slots[i] = std::move(slots[j]);
            slots[j] = freeSlot();
            i = j;
        }
    }

    void rehash(std::size_t slotCount) {
        std::vector<Slot> old;
        old.swap(slots);
        slots.reserve(slotCount);
        for (std::size_t i = 0; i < slotCount; ++i) slots.push_back(freeSlot());
        mask = slotCount - 1;
        shift = 64;
        for (std::size_t n = slotCount; n > 1; n >>= 1) --shift;
        for (Slot& slot : old) {
            if (slot.*Key == kFree) continue;
            std::size_t i = home(slot.*Key);
            while (slots[i].*Key != kFree) i = (i + 1) & mask;
            slots[i] = std::move(slot);
        }
    }

    std::vector<Slot> slots;  // empty, or a power of two of them
    std::size_t mask = 0;
    unsigned shift = 64;
    std::size_t used = 0;
    uint64_t removed = 0;
};

// A hash map from Mode S addresses to values in an AddressSlots table, with the familiar map
// interface: an element is a pair of the address (`first`) and the value (`second`).
template <typename V>
class AddressMap : public AddressSlots<std::pair<uint32_t, V>, &std::pair<uint32_t, V>::first> {
    using Base = AddressSlots<std::pair<uint32_t, V>, &std::pair<uint32_t, V>::first>;

  public:
    using value_type = std::pair<uint32_t, V>;
    using iterator = typename Base::iterator;
    using const_iterator = typename Base::const_iterator;

    using Base::Base;
    using Base::begin;
    using Base::end;

    iterator find(uint32_t address) { return at(this->findSlot(address)); }
    const_iterator find(uint32_t address) const { return const_cast<AddressMap*>(this)->find(address); }
    std::size_t count(uint32_t address) const { return this->findSlot(address) != nullptr ? 1 : 0; }
    // The value of an address, or null.
    V* get(uint32_t address) {
        value_type* slot = this->findSlot(address);
        return slot != nullptr ? &slot->second : nullptr;
    }

    // The element of an address, its value built from `args` when there was none (true).
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(uint32_t address, Args&&... args) {
        const auto [slot, created] = this->insertSlot(address);
        if (created && sizeof...(Args) > 0) slot->second = V(std::forward<Args>(args)...);
        return {at(slot), created};
    }
    std::pair<iterator, bool> emplace(uint32_t address, V value) {
        return try_emplace(address, std::move(value));
    }

    std::size_t erase(uint32_t address) { return this->eraseSlot(address); }

  private:
    iterator at(value_type* slot) { return slot != nullptr ? this->iteratorAt(slot) : Base::end(); }
};
