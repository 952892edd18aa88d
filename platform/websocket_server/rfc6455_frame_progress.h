#pragma once
// Follows an incoming RFC 6455 byte stream as far as its frame boundaries:
// whether a frame or a fragmented message has begun and not ended, and
// whether a frame header announces more than a message may hold. The
// WebSocket stream reads and checks the frames itself, but tells nothing
// before a frame's payload arrives, so a peer that sends a header alone would
// otherwise hold its connection unseen.
//
// Threads: fed on the connection's own thread only.
#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvane {

class Rfc6455FrameProgress {
public:
    explicit Rfc6455FrameProgress(std::size_t max_message) : max_message_(max_message) {}

    // The bytes as they arrive, in order. Once too big, further bytes are not looked at.
    void Feed(const char* data, std::size_t size);
    // A frame has begun and not ended, or a fragmented message waits for its next frame.
    bool Midway() const { return header_size_ > 0 || payload_rest_ > 0 || message_open_; }
    // A complete header announced a message longer than the limit.
    bool TooBig() const { return too_big_; }

private:
    // Consumes header bytes; true once the header is complete.
    bool TakeHeaderByte(unsigned char byte);
    void HeaderComplete();
    void FrameEnded();
    std::size_t HeaderLength() const;
    std::uint64_t PayloadLength() const;

    static constexpr std::size_t kLongestHeader = 14;  // 2, 8 bytes of length, 4 of mask

    // Ordered so that an idle connection carries as few padding bytes as it can.
    const std::size_t max_message_;
    std::uint64_t payload_rest_ = 0;  // payload bytes of the current frame still to come
    std::uint64_t message_size_ = 0;  // announced payload of the message so far
    std::array<unsigned char, kLongestHeader> header_{};
    std::uint8_t header_size_ = 0;  // header bytes of the current frame so far
    bool data_frame_ = false;       // the current frame carries message data, not control
    bool final_frame_ = false;      // the current frame ends its message
    bool message_open_ = false;     // a data frame without its final bit has ended
    bool too_big_ = false;
};

}  // namespace sorvane
