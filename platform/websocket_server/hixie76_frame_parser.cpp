/*
 * Parses Hixie-76 frames with a state machine that lasts across Feed calls, so a frame may arrive
 * split over any number of reads. Text builds up in text_ until its closing 0xFF. Any error moves
 * the parser to a failed state, which reports bad_frame from then on.
 */
#include "platform/websocket_server/hixie76_frame_parser.h"

#include <cstring>

namespace sorvane {

Hixie76FrameParser::Event Hixie76FrameParser::Feed(const char* data, std::size_t size, std::size_t& used,
                                                   std::string& message) {
    used = 0;
    while (used < size) {
        const auto byte = static_cast<unsigned char>(data[used]);
        switch (state_) {
            // A failed parser consumes nothing more.
            case State::failed: return Event::bad_frame;
            case State::frame_start:
                ++used;
                if (byte == 0x00) {
                    state_ = State::text;
                } else if (byte == 0xFF) {
                    state_ = State::closing_zero;
                } else {
                    state_ = State::failed;
                    return Event::bad_frame;
                }
                break;
            case State::closing_zero:
                ++used;
                state_ = State::failed;  // nothing may follow a closing handshake
                return byte == 0x00 ? Event::closing : Event::bad_frame;
            case State::text: {
                // memchr finds the frame's end in one scan; without it, all the remaining input is
                // text.
                const void* end = std::memchr(data + used, 0xFF, size - used);
                const std::size_t chunk = end ? static_cast<const char*>(end) - (data + used) : size - used;
                // The limit covers the text held so far plus this chunk: with 100 allowed, 60 held
                // and 50 more, it fails.
                if (text_.size() + chunk > max_message_) {
                    state_ = State::failed;
                    return Event::too_big;  // its text goes with the connection
                }
                text_.append(data + used, chunk);
                used += chunk;
                if (!end) break;
                ++used;  // the 0xFF that ends the frame
                state_ = State::frame_start;
                message = std::move(text_);
                // The moved-from string is replaced with a fresh empty one, so the next message
                // starts from nothing.
                text_ = std::string();
                return Event::message;
            }
        }
    }
    // Input ran out mid-frame; the state and the partial text wait for the next call.
    return Event::need_more;
}

std::size_t Hixie76FrameParser::DropText() {
    // Reports capacity rather than size, since that is what the buffer had allocated.
    const std::size_t dropped = text_.capacity();
    text_ = std::string();
    return dropped;
}

}  // namespace sorvane
