#pragma once
// Incoming Hixie-76 frames: a text frame is 0x00, UTF-8 text, 0xFF; the
// closing handshake is the two bytes 0xFF 0x00. Nothing else is accepted.
#include <cstddef>
#include <string>

namespace sorvane {

class Hixie76FrameParser {
public:
    enum class Event { need_more, message, closing, too_big, bad_frame };

    explicit Hixie76FrameParser(std::size_t max_message) : max_message_(max_message) {}

    // Consumes bytes from [data, data + size) up to and including the next
    // event; `used` tells how many. On `message` the text is in `message`.
    Event Feed(const char* data, std::size_t size, std::size_t& used, std::string& message);
    // A frame has begun and not ended: a text frame without its closing 0xFF
    // yet, or the first byte of the closing handshake alone.
    bool InMessage() const { return state_ == State::text || state_ == State::closing_zero; }
    // What the text of the frame under way takes, as allocated.
    std::size_t BufferBytes() const { return text_.capacity(); }
    // Lets go of that text, once nothing more is read; what it took.
    std::size_t DropText();

private:
    enum class State { frame_start, text, closing_zero, failed };

    std::size_t max_message_;
    State state_ = State::frame_start;
    std::string text_;
};

}  // namespace sorvane
