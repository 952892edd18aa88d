// Frame boundaries of an incoming RFC 6455 byte stream, whatever the chunks it comes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/websocket_server/rfc6455_frame_progress.h"

namespace sorvane {
namespace {

// A masked client frame header; the payload is left to the case.
std::string Header(unsigned char first, std::uint64_t length) {
    // The first byte is passed through unchanged, so it carries the final-fragment bit and the
    // opcode that the case chose.
    std::string header(1, static_cast<char>(first));
    if (length < 126) {
        // Lengths under 126 fit the seven-bit field, and 0x80 sets the mask bit. A length of 3
        // gives the byte 0x83, so the header is 6 bytes with the key.
        header += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        header += static_cast<char>(0x80 | 126);
        // 126 announces a 16-bit length in two big-endian bytes. For example, 1000 becomes 0xFE,
        // 0x03, 0xE8, which gives an 8-byte header.
        for (int shift = 8; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xFF);
    } else {
        header += static_cast<char>(0x80 | 127);
        // 127 announces a 64-bit length in eight big-endian bytes. 70000 therefore gives 2 + 8 + 4
        // = 14 header bytes, which is what the "ten of fourteen" case cuts short.
        for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xFF);
    }
    // The four masking-key bytes end every header, and the payload bytes the cases append are not
    // masked with them.
    return header + "MASK";
}

// kText is a text frame without the final bit, so it opens a fragmented message. The other three
// have the final bit set, for text, continuation and ping.
constexpr unsigned char kText = 0x01;
constexpr unsigned char kFinalText = 0x81;
constexpr unsigned char kFinalContinuation = 0x80;
constexpr unsigned char kFinalPing = 0x89;

TEST(Rfc6455FrameProgress, TellsBegunFramesAndOversizedHeadersWhateverTheChunks) {
    struct Case {
        const char* what;
        std::string bytes;
        // Whether a frame or a fragmented message has begun and not yet ended once all bytes are
        // fed.
        bool midway;
        bool too_big;
    };
    const std::vector<Case> cases = {
        {"nothing", "", false, false},
        {"one header byte", Header(kFinalText, 1000).substr(0, 1), true, false},
        {"ten of fourteen header bytes", Header(kFinalText, 70000).substr(0, 10), true, false},
        {"whole header, no payload", Header(kFinalText, 1000), true, false},
        {"whole frame", Header(kFinalText, 3) + "abc", false, false},
        {"empty final frame", Header(kFinalText, 0), false, false},
        {"frame and the next header begun", Header(kFinalText, 2) + "ab" + Header(kFinalText, 5).substr(0, 3), true,
         false},
        {"first fragment ended", Header(kText, 2) + "ab", true, false},
        {"ping between fragments", Header(kText, 2) + "ab" + Header(kFinalPing, 1) + "p", true, false},
        {"fragments ended", Header(kText, 2) + "ab" + Header(kFinalContinuation, 1) + "c", false, false},
        {"exactly the limit", Header(kFinalText, 1000), true, false},
        {"one over the limit", Header(kFinalText, 1001), false, true},
        {"fragments over the limit", Header(kText, 600) + std::string(600, 'x') + Header(kFinalContinuation, 401),
         false, true},
        {"length near 2^64", Header(kFinalText, ~std::uint64_t{0}), false, true},
        {"big control frame is not a message", Header(kFinalPing, 120) + std::string(120, 'p'), false, false},
    };
    for (const auto& c : cases) {
        // Feeding byte by byte, in threes across field boundaries, and all at once must agree. For
        // an empty case the inner loop never runs.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            // With a limit of 1000, a 1000-byte frame is allowed but 1001 is not. Fragments of 600
            // and 401 also reach 1001 in total.
            Rfc6455FrameProgress progress(1000);
            for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
                const std::string part = c.bytes.substr(at, chunk);
                progress.Feed(part.data(), part.size());
            }
            EXPECT_EQ(progress.TooBig(), c.too_big);
            // Midway is checked only where the message stays within the limit.
            if (!c.too_big) {
                EXPECT_EQ(progress.Midway(), c.midway);
            }
        }
    }
}

}  // namespace
}  // namespace sorvane
