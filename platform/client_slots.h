#pragma once
// Small numbers for the clients that are connected now: a new client takes
// the most recently freed slot, so the slots never go beyond the most clients
// ever connected at once, however many come and go.
// What is kept per client and message (platform/delivery_list.h) is a bit at
// the client's slot. The owner serialises every call.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

class TClientSlots {
public:
    using Slot = std::uint32_t;

    // The client's slot, given it now when it has none.
    Slot Take(const std::string& client) {
        if (const auto found = slots_.find(client); found != slots_.end()) return found->second;
        Slot slot = next_;
        if (free_.empty()) {
            ++next_;
        } else {
            slot = free_.back();
            free_.pop_back();
        }
        slots_.emplace(client, slot);
        return slot;
    }
    std::optional<Slot> Find(const std::string& client) const {
        const auto found = slots_.find(client);
        if (found == slots_.end()) return std::nullopt;
        return found->second;
    }
    // The client has gone; its slot goes to the next client that comes. The
    // owner has first taken the slot out of everything that records it.
    void Give(const std::string& client) {
        const auto found = slots_.find(client);
        if (found == slots_.end()) return;
        free_.push_back(found->second);
        slots_.erase(found);
        if (slots_.empty()) {  // nobody holds a slot: start low again
            free_.clear();
            next_ = 0;
        }
    }
    // The client in that slot, or empty when it is free (a look through all).
    std::string ClientOf(Slot slot) const {
        for (const auto& [client, taken] : slots_)
            if (taken == slot) return client;
        return {};
    }
    std::size_t Size() const { return slots_.size(); }

private:
    boost::unordered_flat_map<std::string, Slot> slots_;
    std::vector<Slot> free_;  // freed slots, the most recent last
    Slot next_ = 0;           // never taken yet from here on
};

}  // namespace sorvane
