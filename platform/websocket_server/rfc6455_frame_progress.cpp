/*
 * Tracks frame boundaries byte by byte without reading any payload. Header bytes are collected
 * until the header length, known from the second byte, is reached; payload bytes are then counted
 * off. Data frames add their announced length to a running message size that is checked against
 * the limit. Control frames leave the message state untouched.
 */
#include "platform/websocket_server/rfc6455_frame_progress.h"

#include <algorithm>

namespace sorvane {

namespace {
constexpr unsigned char kFinalBit = 0x80;
constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kFirstControlOpcode = 0x08;
constexpr unsigned char kContinuationOpcode = 0x00;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kLengthBits = 0x7F;
constexpr unsigned char kTwoByteLength = 126;
constexpr unsigned char kEightByteLength = 127;
constexpr std::size_t kMaskBytes = 4;
}  // namespace

void Rfc6455FrameProgress::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && !too_big_) {
        if (payload_rest_ == 0) {
            // Header bytes are taken one at a time, because the header length is only known once
            // the second byte is in.
            if (TakeHeaderByte(static_cast<unsigned char>(data[used++]))) HeaderComplete();
            continue;
        }
        // Payload is skipped in bulk; example: payload_rest_ of 100 with 30 bytes left takes 30
        // and leaves 70.
        const std::uint64_t take = std::min<std::uint64_t>(payload_rest_, size - used);
        payload_rest_ -= take;
        used += static_cast<std::size_t>(take);
        if (payload_rest_ == 0) FrameEnded();
    }
}

bool Rfc6455FrameProgress::TakeHeaderByte(unsigned char byte) {
    header_[header_size_++] = byte;
    // HeaderLength reads the second byte, so it is consulted only after two bytes have arrived.
    return header_size_ >= 2 && header_size_ == HeaderLength();
}

std::size_t Rfc6455FrameProgress::HeaderLength() const {
    const unsigned char length = header_[1] & kLengthBits;
    // Example: a second byte of 0xFE has the mask bit set and length 126, so the header is 2 + 2 +
    // 4 = 8 bytes.
    const std::size_t extended = length == kTwoByteLength ? 2 : length == kEightByteLength ? 8 : 0;
    return 2 + extended + ((header_[1] & kMaskBit) ? kMaskBytes : 0);
}

std::uint64_t Rfc6455FrameProgress::PayloadLength() const {
    const unsigned char length = header_[1] & kLengthBits;
    if (length < kTwoByteLength) return length;
    const std::size_t bytes = length == kTwoByteLength ? 2 : 8;
    std::uint64_t value = 0;
    // The extended length is big-endian: the bytes 0x01 0x00 give 256.
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | header_[2 + i];
    return value;
}

void Rfc6455FrameProgress::HeaderComplete() {
    const unsigned char opcode = header_[0] & kOpcodeBits;
    const std::uint64_t length = PayloadLength();
    data_frame_ = opcode < kFirstControlOpcode;
    final_frame_ = (header_[0] & kFinalBit) != 0;
    header_size_ = 0;
    payload_rest_ = length;
    if (data_frame_) {
        // A continuation frame adds to the message so far, while any other data opcode starts a
        // new message.
        const std::uint64_t before = opcode == kContinuationOpcode ? message_size_ : 0;
        // Compared without adding, so that a length near 2^64 cannot wrap round.
        too_big_ = before > max_message_ || length > max_message_ - before;
        // Example: with a limit of 100, 60 so far and a continuation of 50, the check sees 50 > 40
        // and marks the message too big.
        message_size_ = before + (too_big_ ? 0 : length);
    }
    // A frame with an empty payload ends at once, since no payload byte will ever reach FrameEnded
    // through Feed.
    if (payload_rest_ == 0) FrameEnded();
}

void Rfc6455FrameProgress::FrameEnded() {
    if (!data_frame_) return;  // control frames may come between the frames of a message
    message_open_ = !final_frame_;
    if (final_frame_) message_size_ = 0;
}

}  // namespace sorvane
