#pragma once
// The clients that one message was sent to, or that reported it received or
// confirmed, each counted once. A client that is connected is a bit at its
// slot (platform/client_slots.h), so recording it is cheap and a client costs
// the list one bit. A client that has gone can never be recorded again (a
// client that reconnects is a new one), so once it has gone it is only
// counted: what the list keeps does not grow with the number of connects.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/client_slots.h"

namespace sorvane {

class TDeliveryList {
public:
    using Slot = TClientSlots::Slot;

    TDeliveryList() = default;
    TDeliveryList(const TDeliveryList&) = delete;
    TDeliveryList& operator=(const TDeliveryList&) = delete;

    // The connected client in that slot; false when it was there already.
    bool Add(Slot slot) {
        const std::size_t word = slot / kBits;
        if (word >= bits_.size()) bits_.resize(word + 1);
        const std::uint64_t bit = std::uint64_t{1} << (slot % kBits);
        if (bits_[word] & bit) return false;
        bits_[word] |= bit;
        ++open_;
        return true;
    }
    bool Contains(Slot slot) const {
        const std::size_t word = slot / kBits;
        return word < bits_.size() && (bits_[word] >> (slot % kBits) & 1) != 0;
    }
    // The client in that slot has gone: it stays counted, and the slot may be
    // given to another client.
    void Release(Slot slot) {
        const std::size_t word = slot / kBits;
        if (word >= bits_.size()) return;
        const std::uint64_t bit = std::uint64_t{1} << (slot % kBits);
        if (!(bits_[word] & bit)) return;
        bits_[word] &= ~bit;
        --open_;
        ++gone_;
    }

    // Every client recorded, connected or gone.
    std::size_t Count() const { return open_ + gone_; }
    // The slots of the connected clients recorded, in slot order.
    std::vector<Slot> OpenSlots() const {
        std::vector<Slot> slots;
        slots.reserve(open_);
        for (std::size_t word = 0; word < bits_.size(); ++word)
            for (std::uint64_t rest = bits_[word]; rest != 0; rest &= rest - 1)
                slots.push_back(static_cast<Slot>(word * kBits + static_cast<std::size_t>(std::countr_zero(rest))));
        return slots;
    }

private:
    static constexpr std::size_t kBits = 64;

    std::vector<std::uint64_t> bits_;
    std::uint32_t open_ = 0;  // no more than there are slots
    std::uint64_t gone_ = 0;
};

}  // namespace sorvane
