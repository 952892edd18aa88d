#pragma once
// The texts waiting to go out on one connection, in order, with the number of
// bytes not yet written. The owner locks around every call.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

using SharedText = std::shared_ptr<const std::string>;

class SendQueue {
public:
    explicit SendQueue(std::size_t max_unsent) : max_unsent_(max_unsent) {}

    enum class Push { queued, start_writer, over_limit };
    // Over the limit the text is not queued: the reader is too slow.
    Push Add(SharedText text);

    // The next text for the writer, or null when the writer may stop.
    SharedText Next();
    // The writer's current text has gone out.
    void Written();

    // Drops everything; the connection is gone.
    void Clear();

    std::size_t Unsent() const { return unsent_; }

private:
    std::size_t max_unsent_;
    std::size_t unsent_ = 0;
    bool writing_ = false;
    // Two vectors instead of a deque: an idle connection keeps no block.
    std::vector<SharedText> waiting_;
    std::vector<SharedText> taken_;
    std::size_t taken_pos_ = 0;
};

}  // namespace sorvane
