#pragma once
// A text that many connections' queues hold at once, such as the list that
// one send hands to every client. Made by MakeSharedText, it carries the count
// of the queue entries that hold it in its own control block, so that a
// holder more or less is one atomic step on that text, not a lock that every
// connection thread shares.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace sorvane {

using SharedText = std::shared_ptr<const std::string>;

// The text's deleter, which the control block keeps, and the count beside it.
class SharedTextHolders {
public:
    SharedTextHolders() = default;
    // Moved only into the control block while the text is made: nothing holds it yet.
    SharedTextHolders(SharedTextHolders&&) noexcept {}
    void operator()(const std::string* text) const { delete text; }
    std::atomic<std::size_t>& Count() { return count_; }

private:
    std::atomic<std::size_t> count_{0};
};

SharedText MakeSharedText(std::string text);

// The count of holders of a text made by MakeSharedText; null for any other.
std::atomic<std::size_t>* HoldersOf(const SharedText& text);

}  // namespace sorvane
