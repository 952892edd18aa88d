/*
 * Stores each text in one buffer behind a base-128 length prefix, low seven bits first, and reads
 * the texts back in order. push_back writes the prefix and then the bytes; dereferencing and
 * incrementing an iterator both decode the prefix at the iterator's position with EntryAt.
 * Dereferencing copies the text out, and incrementing jumps past it.
 */
#include "service/received_ids.h"

namespace sorvane {
namespace {

constexpr unsigned char kMore = 0x80;
constexpr unsigned char kBits = 0x7F;

struct Entry {
    std::size_t text_start;
    std::size_t length;
};

Entry EntryAt(const std::string& buffer, std::size_t position) {
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(buffer[position++]);
        length |= static_cast<std::size_t>(byte & kBits) << shift;
        if (!(byte & kMore)) break;
    }
    return {position, length};
}

}  // namespace

void TReceivedIds::push_back(std::string_view text) {
    std::size_t length = text.size();
    // A length of 300 is written as 0xAC (44 with the continuation bit set), then 0x02; any length
    // up to 127 takes a single byte.
    while (length > kBits) {
        buffer_.push_back(static_cast<char>((length & kBits) | kMore));
        length >>= 7;
    }
    buffer_.push_back(static_cast<char>(length));
    buffer_.append(text);
    ++count_;
}

std::string TReceivedIds::const_iterator::operator*() const {
    const Entry entry = EntryAt(*buffer_, position_);
    return buffer_->substr(entry.text_start, entry.length);
}

TReceivedIds::const_iterator& TReceivedIds::const_iterator::operator++() {
    const Entry entry = EntryAt(*buffer_, position_);
    position_ = entry.text_start + entry.length;
    return *this;
}

TReceivedIds::const_iterator TReceivedIds::const_iterator::operator++(int) {
    const const_iterator before = *this;
    ++*this;
    return before;
}

}  // namespace sorvane
