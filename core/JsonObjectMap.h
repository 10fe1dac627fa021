// The object type of the project's JSON values: members keep the order they were written in (files
// are written back in the order they came), like nlohmann::ordered_map, but a large object also keeps
// a hash index of its members, so reading or building an object of n members costs O(n) instead of
// O(n²). Small objects (most records) are searched in place, as before.
//
// The index holds positions only, never pointers into the members, so it survives the member vector
// growing. Every change made through this class keeps it right; lookups only read it, and fall
// back to a linear search if the members were changed behind its back, so a shared const object may
// be read from several threads at once. Names are hashed with a per-process random key (below).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvant {

namespace jsonobject {

// SipHash-1-3 of the text under a key drawn at random once per process: member names come from files,
// and with a fixed, public hash anyone could write an object whose names all collide, which would make
// the index no better than a linear search.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

inline const std::array<std::uint64_t, 2>& hashKey() {
    static const std::array<std::uint64_t, 2> key = [] {
        std::random_device device;
        const auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
        return std::array<std::uint64_t, 2>{word(), word()};
    }();
    return key;
}

inline std::uint64_t keyedHash(std::string_view text) {
    const auto& [k0, k1] = hashKey();
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    const std::size_t whole = text.size() - text.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(text[i + static_cast<std::size_t>(b)]);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
    for (std::size_t i = text.size(); i > whole; --i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i - 1])) << (8 * (i - 1 - whole));
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace jsonobject

template <class Key, class T, class IgnoredLess = std::less<Key>, class Allocator = std::allocator<std::pair<const Key, T>>>
struct JsonObjectMap : std::vector<std::pair<const Key, T>, Allocator> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    // Objects with fewer members are searched in place.
    static constexpr size_type kIndexFrom = 24;

    JsonObjectMap() noexcept(noexcept(Container())) : Container{} {}
    explicit JsonObjectMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(init.begin(), init.end());
    }
    JsonObjectMap(const JsonObjectMap& other) : Container(other) { rebuildIndex(); }
    JsonObjectMap(JsonObjectMap&& other) noexcept
        : Container(std::move(other)), slots_(std::move(other.slots_)), indexed_(other.indexed_) {
        other.slots_.clear();
        other.indexed_ = 0;
    }
    JsonObjectMap& operator=(const JsonObjectMap& other) {
        if (this != &other) {
            Container::operator=(other);
            rebuildIndex();
        }
        return *this;
    }
    JsonObjectMap& operator=(JsonObjectMap&& other) noexcept {
        if (this != &other) {
            Container::operator=(std::move(other));
            slots_ = std::move(other.slots_);
            indexed_ = other.indexed_;
            other.slots_.clear();
            other.indexed_ = 0;
        }
        return *this;
    }
    ~JsonObjectMap() = default;

    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        syncIndex();
        if (const size_type at = locate(key); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        noteAppended();
        return {std::prev(this->end()), true};
    }

    template <class KeyType>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    template <class KeyType>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    template <class KeyType>
    T& at(KeyType&& key) {
        const size_type found = locate(key);
        if (found == npos) throw std::out_of_range("key not found");
        return Container::operator[](found).second;
    }
    template <class KeyType>
    const T& at(KeyType&& key) const {
        const size_type found = locate(key);
        if (found == npos) throw std::out_of_range("key not found");
        return Container::operator[](found).second;
    }

    template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator>, int> = 0>
    size_type erase(KeyType&& key) {
        syncIndex();
        const size_type found = locate(key);
        if (found == npos) return 0;
        erase(this->begin() + static_cast<std::ptrdiff_t>(found));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        // The keys are const, so the members after the gap are rebuilt in place one step forward.
        const auto removed = std::distance(first, last);
        const auto offset = std::distance(this->begin(), first);
        for (auto it = first; std::next(it, removed) != this->end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(this->size() - static_cast<size_type>(removed));
        rebuildIndex();
        return this->begin() + offset;
    }

    void clear() noexcept {
        Container::clear();
        slots_.clear();
        indexed_ = 0;
    }

    template <class KeyType>
    size_type count(KeyType&& key) const {
        return locate(key) == npos ? 0 : 1;
    }
    template <class KeyType>
    iterator find(KeyType&& key) {
        const size_type found = locate(key);
        return found == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(found);
    }
    template <class KeyType>
    const_iterator find(KeyType&& key) const {
        const size_type found = locate(key);
        return found == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(found);
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) {
        syncIndex();
        if (const size_type at = locate(value.first); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::push_back(value);
        noteAppended();
        return {std::prev(this->end()), true};
    }
    template <typename InputIt, typename = std::enable_if_t<std::is_convertible_v<
                                    typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }

private:
    static constexpr size_type npos = static_cast<size_type>(-1);

    template <class KeyType>
    static std::size_t hashOf(const KeyType& key) {
        return static_cast<std::size_t>(jsonobject::keyedHash(std::string_view(key)));
    }

    // The member's position, or npos. Uses the index when it covers every member.
    template <class KeyType>
    size_type locate(const KeyType& key) const {
        if (!slots_.empty() && indexed_ == this->size()) {
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
                const std::uint32_t entry = slots_[slot];
                if (entry == 0) return npos;
                if (Container::operator[](entry - 1).first == key) return entry - 1;
            }
        }
        for (size_type i = 0; i < this->size(); ++i) {
            if (Container::operator[](i).first == key) return i;
        }
        return npos;
    }

    // Brings the index up to date after members were added or removed without it.
    void syncIndex() {
        if (this->size() < kIndexFrom) {
            if (!slots_.empty()) {
                slots_.clear();
                indexed_ = 0;
            }
            return;
        }
        if (slots_.empty() || indexed_ > this->size()) {
            rebuildIndex();
            return;
        }
        while (indexed_ < this->size()) noteAppended(indexed_);
    }

    void noteAppended() {
        if (this->size() < kIndexFrom) return;
        if (slots_.empty() || indexed_ + 1 != this->size()) {
            rebuildIndex();
            return;
        }
        noteAppended(this->size() - 1);
    }

    // Adds the member at `position` (the next one not yet indexed) to the index, growing it first when
    // it would be more than half full.
    void noteAppended(size_type position) {
        if ((position + 1) * 2 > slots_.size()) {
            rebuildIndex();
            return;
        }
        put(position);
        indexed_ = position + 1;
    }

    void rebuildIndex() {
        slots_.clear();
        indexed_ = 0;
        if (this->size() < kIndexFrom) return;
        std::size_t capacity = 64;
        while (capacity < this->size() * 4) capacity *= 2;
        slots_.assign(capacity, 0);
        for (size_type i = 0; i < this->size(); ++i) put(i);
        indexed_ = this->size();
    }

    void put(size_type position) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hashOf(Container::operator[](position).first) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(position + 1);
    }

    std::vector<std::uint32_t> slots_;  // member position + 1; 0 = free
    size_type indexed_ = 0;             // the members [0, indexed_) are in the index
};

}  // namespace quorvant
