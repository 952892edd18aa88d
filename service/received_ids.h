#pragma once
// The texts of one report's "received" array, in order, kept in one buffer:
// a report may hold hundreds of thousands of tiny elements, and a string object
// each would cost many times the report's own size.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace sorvane {

// Owned by the one thread that reads the report; not shared.
class TReceivedIds {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator() = default;
        // A copy of the text: what records it takes a whole string anyway.
        std::string operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator& other) const { return position_ == other.position_; }

    private:
        friend class TReceivedIds;
        const_iterator(const std::string* buffer, std::size_t position) : buffer_(buffer), position_(position) {}

        const std::string* buffer_ = nullptr;
        std::size_t position_ = 0;
    };

    void push_back(std::string_view text);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const_iterator begin() const { return {&buffer_, 0}; }
    const_iterator end() const { return {&buffer_, buffer_.size()}; }

private:
    // Each text as its length, seven bits to a byte with the high bit set on
    // all but the last, followed by its bytes: an empty element costs one byte.
    std::string buffer_;
    std::size_t count_ = 0;
};

}  // namespace sorvane
