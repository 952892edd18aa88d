#pragma once
// What one WebSocket has handed to the event dispatcher and the dispatcher
// has not yet run: its message events and the bytes they carry. The link
// reads its next frame only while fewer than kMaxEvents of them wait and they
// hold fewer than kMaxBytes, so at most kMaxEvents events and kMaxBytes plus
// one message wait per link, however fast the peer sends.
//
// Threads: Charge on the link's strand, Release wherever the event ran (or was
// dropped); one lock orders them, so a release never slips in between a
// charge and the link's decision to stop.
#include <cstddef>
#include <mutex>

namespace sorvane {

class TInboundBudget {
public:
    static constexpr std::size_t kMaxEvents = 4;
    static constexpr std::size_t kMaxBytes = 256 * 1024;

    // Counts one waiting event; false when the link has to stop reading now.
    bool Charge(std::size_t bytes);
    // Uncounts one; true when the link had stopped and may read again.
    bool Release(std::size_t bytes);

private:
    bool over() const { return events_ >= kMaxEvents || bytes_ >= kMaxBytes; }

    std::mutex mutex_;
    std::size_t events_ = 0;
    std::size_t bytes_ = 0;
    bool stopped_ = false;
};

}  // namespace sorvane
