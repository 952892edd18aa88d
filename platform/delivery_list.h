#pragma once
// Insertion-ordered set of identifiers: each one at most once, in the order
// first added, with a constant-time membership test so that recording one
// report costs the same however many clients there are.
#include <string>
#include <unordered_set>
#include <vector>

namespace sorvane {

class TDeliveryList {
public:
    // False when the identifier was there already.
    bool Add(const std::string& id) {
        if (!index_.insert(id).second) return false;
        order_.push_back(id);
        return true;
    }
    bool Contains(const std::string& id) const { return index_.count(id) != 0; }
    std::size_t Count() const { return order_.size(); }
    const std::vector<std::string>& Items() const { return order_; }

private:
    std::unordered_set<std::string> index_;
    std::vector<std::string> order_;
};

}  // namespace sorvane
