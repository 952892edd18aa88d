#pragma once
// Insertion-ordered set of identifiers: each one at most once, in the order
// first added, with a constant-time membership test so that recording one
// report costs the same however many clients there are. A send to all
// clients adds every client to every message, so an add must be cheap: the
// texts are copied into blocks that never move, and both the order and the
// open-addressing index hold views of them.
#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

class TDeliveryList {
public:
    TDeliveryList() = default;
    TDeliveryList(const TDeliveryList&) = delete;
    TDeliveryList& operator=(const TDeliveryList&) = delete;

    // False when the identifier was there already.
    bool Add(std::string_view id) {
        const std::string_view stored = store(id);
        if (!index_.insert(stored).second) {
            unstore(stored);  // there already: give the copy back
            return false;
        }
        order_.push_back(stored);
        return true;
    }
    bool Contains(std::string_view id) const { return index_.contains(id); }
    std::size_t Count() const { return order_.size(); }
    std::vector<std::string> Items() const { return {order_.begin(), order_.end()}; }

private:
    static constexpr std::size_t kBlockSize = 4096;

    std::string_view store(std::string_view id) {
        if (id.size() > block_left_) {
            const std::size_t size = std::max(kBlockSize, id.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            block_next_ = blocks_.back().get();
            block_left_ = size;
        }
        if (!id.empty()) std::memcpy(block_next_, id.data(), id.size());
        const std::string_view stored(block_next_, id.size());
        block_next_ += id.size();
        block_left_ -= id.size();
        return stored;
    }

    // Only the newest copy is ever given back, so it is the last in its block.
    void unstore(std::string_view stored) {
        block_next_ -= stored.size();
        block_left_ += stored.size();
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_next_ = nullptr;
    std::size_t block_left_ = 0;
    std::vector<std::string_view> order_;
    boost::unordered_flat_set<std::string_view> index_;
};

}  // namespace sorvane
