// The Hixie-76 handshake and framing: the pieces alone, then over a raw socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

#include "platform/websocket_server/hixie76_frame_parser.h"
#include "platform/websocket_server/hixie76_handshake.h"
#include "platform/websocket_server/md5.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

// Turns a 16-byte digest into 32 lowercase hex digits, high nibble first. A byte of 0xD4 becomes
// "d4".
std::string Hex(const std::array<std::uint8_t, 16>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const auto byte : digest) hex += {digits[byte >> 4], digits[byte & 15]};
    return hex;
}

TEST(Md5, KnownDigests) {
    // RFC 1321, appendix A.5, with lengths around the 56- and 64-byte padding edges.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each input is hashed and its hex compared with the published digest.
    for (const auto& [input, expected] : cases) EXPECT_EQ(Hex(Md5Digest(input)), expected) << input;
}

// The example exchange of the Hixie-76 draft.
constexpr const char* kKey1 = "18x 6]8vM;54 *(5:  {   U1]8  z [  8";
// The keys and the expected answer are used exactly as given by the draft example.
constexpr const char* kKey2 = "1_ tx7X d  <  nw  334J702) 7]o}` 0";
constexpr const char* kKey3 = "Tm[K T2u";
constexpr const char* kAnswer = "fQJ,fN/4F4!~K~MH";

TEST(Hixie76Handshake, KeyNumbers) {
    // The key numbers of the two draft keys.
    EXPECT_EQ(Hixie76KeyNumber(kKey1), 155712099u);
    EXPECT_EQ(Hixie76KeyNumber(kKey2), 173347027u);
    EXPECT_EQ(Hixie76KeyNumber("12345"), std::nullopt);                   // no blank
    EXPECT_EQ(Hixie76KeyNumber("1 2 3"), std::nullopt);                   // 123 / 2 leaves a rest
    EXPECT_EQ(Hixie76KeyNumber(" 99999999999999999999 "), std::nullopt);  // overflows
}

TEST(Hixie76Handshake, AnswerOfTheDraftExample) {
    // A third key that is not the eight bytes of kKey3 yields no answer. "short" has only five.
    EXPECT_EQ(Hixie76Answer(kKey1, kKey2, kKey3), std::string(kAnswer));
    EXPECT_EQ(Hixie76Answer(kKey1, kKey2, "short"), std::nullopt);
}

// Messages lists the frames expected in order, and last is the final event once feeding stops.
struct FrameCase {
    const char* name;
    std::string input;
    std::vector<std::string> messages;
    Hixie76FrameParser::Event last;
};

TEST(Hixie76FrameParser, SplitsFramesWhateverTheChunks) {
    using Event = Hixie76FrameParser::Event;
    // A frame is 0x00, its text and 0xFF. The pair 0xFF 0x00 is the closing handshake. 17 bytes of
    // text exceed the parser's limit of 16.
    const FrameCase cases[] = {
        {"two frames", std::string("\0ab\xFF\0cd\xFF", 8), {"ab", "cd"}, Event::need_more},
        {"empty frame", std::string("\0\xFF", 2), {""}, Event::need_more},
        {"closing", std::string("\0x\xFF\xFF\0", 5), {"x"}, Event::closing},
        {"unknown type", std::string("\x81\x01", 2), {}, Event::bad_frame},
        {"garbage after closing byte", std::string("\xFF\x05", 2), {}, Event::bad_frame},
        {"too big", std::string("\0", 1) + std::string(17, 'a') + "\xFF", {}, Event::too_big},
    };
    for (const auto& c : cases) {
        // Fed whole, and fed one byte at a time.
        for (const std::size_t chunk : {c.input.size(), std::size_t{1}}) {
            // Each run gets its own parser so nothing carries over between chunk sizes.
            Hixie76FrameParser parser(16);
            std::vector<std::string> messages;
            Event last = Event::need_more;
            for (std::size_t offset = 0; offset < c.input.size();) {
                const std::size_t size = std::min(chunk, c.input.size() - offset);
                std::size_t used = 0;
                std::string message;
                // Feed reports in used how many bytes it took. The offset advances by exactly
                // that, so bytes after a finished frame are fed again in the next call.
                last = parser.Feed(c.input.data() + offset, size, used, message);
                offset += used;
                if (last == Event::message) messages.push_back(message);
                // Closing, too_big and bad_frame end the stream, so nothing after them is fed.
                if (last == Event::closing || last == Event::too_big || last == Event::bad_frame) break;
                // Feeding the same bytes again after nothing was taken would loop forever.
                if (used == 0) break;
            }
            EXPECT_EQ(messages, c.messages) << c.name << " chunk " << chunk;
            // After a final message event the parser only waits for more, so that case is compared
            // as need_more.
            EXPECT_EQ(last == Event::message ? Event::need_more : last, c.last) << c.name << " chunk " << chunk;
        }
    }
}

class Hixie76ConnectionTest : public ServerFixture {
protected:
    static int Connect(int port, int receive_buffer = 0) {
        const int fd = ConnectLoopback(port, receive_buffer);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // returning a value.
        EXPECT_GE(fd, 0);
        return fd;
    }

    static void Send(int fd, const std::string& bytes) {
        // A short write fails the test, so later reads never wait for bytes that were never sent.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // A connection stalled for the time-out of 300 ms gets the closing
    // handshake, then the end, and its close is logged.
    void ExpectClosedForStalling(int fd) {
        // 0xFF 0x00 is the server's closing handshake. An empty read of one byte afterwards means
        // the server closed the socket.
        EXPECT_EQ(Receive(fd, 2), std::string("\xFF\0", 2));
        EXPECT_EQ(Receive(fd, 1), "");
        close(fd);
        ASSERT_TRUE(events.WaitFor("disconnect "));
        const auto logs = events.Starting("log ");
        // Exactly one log line is expected, naming the stalled connection's close.
        ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(logs);
        EXPECT_NE(logs[0].find(") closed: its unfinished message got no byte for 300 ms"), std::string::npos)
            << logs[0];
    }

    // Reads until `count` bytes arrived, the peer closed or 60 s passed.
    static std::string Receive(int fd, std::size_t count) {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Polling for 100 ms at a time keeps the deadline checked while no data comes.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            // Reading no more than the bytes still wanted leaves any later bytes in the socket for
            // the next Receive.
            const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - data.size()));
            // A read of 0 means the peer closed, and anything negative is an error. Either way the
            // bytes so far are returned.
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        return data;
    }

    // A connection to `port` past its handshake.
    static int OpenHandshaken(int port, int receive_buffer = 0) {
        const int fd = Connect(port, receive_buffer);
        Send(fd, std::string("GET / HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key1: ") +
                     kKey1 + "\r\nSec-WebSocket-Key2: " + kKey2 + "\r\n\r\n" + kKey3);
        Hixie76Request fields;
        fields.host = "h";
        fields.resource = "/";
        // The expected handshake response for host "h", resource "/" and the draft answer.
        const std::string response = Hixie76Response(fields, kAnswer);
        EXPECT_EQ(Receive(fd, response.size()), response);
        return fd;
    }
};

TEST_F(Hixie76ConnectionTest, HandshakeFramingAndClosingOverARawSocket) {
    GreetOnConnect();
    // Each message is logged and echoed back with an "echo:" prefix.
    server.OnMessage = [this](const TWebSocketConnectionPtr& c, const std::string& text) {
        events.Add("message " + text);
        c->WriteData("echo:" + text);
    };
    const int fd = Connect(Open());
    // The headers come out of order, with Key2 before Key1 and Upgrade near the end, so the server
    // must not rely on their order.
    const std::string request = std::string(
                                    "GET /demo HTTP/1.1\r\n"
                                    "Host: example.com\r\n"
                                    "Connection: Upgrade\r\n"
                                    "Sec-WebSocket-Key2: ") +
                                kKey2 +
                                "\r\n"
                                "Sec-WebSocket-Protocol: sample\r\n"
                                "Upgrade: WebSocket\r\n"
                                "Sec-WebSocket-Key1: " +
                                kKey1 +
                                "\r\n"
                                "Origin: http://example.com\r\n"
                                "\r\n" +
                                kKey3;
    // The first frame rides in the same packet as the key bytes.
    Send(fd, request + std::string("\0hello\xFF", 7));

    // The response names the origin, a location built from Host and the path, and the echoed
    // protocol, followed by the 16 answer bytes.
    const std::string expected_response =
        "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
        "Upgrade: WebSocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Origin: http://example.com\r\n"
        "Sec-WebSocket-Location: ws://example.com/demo\r\n"
        "Sec-WebSocket-Protocol: sample\r\n"
        "\r\n" +
        Hixie76Answer(kKey1, kKey2, kKey3).value();
    EXPECT_EQ(Receive(fd, expected_response.size()), expected_response);

    ASSERT_TRUE(events.WaitFor("connect "));
    // The 32-character guid follows the 8 characters of "connect " in the event line.
    const std::string guid = events.Starting("connect ")[0].substr(8, 32);
    // The greeting arrives as one frame: 0x00, the guid, 0xFF.
    EXPECT_EQ(Receive(fd, guid.size() + 2), std::string("\0", 1) + guid + "\xFF");
    // 12 bytes are 0x00, the ten of "echo:hello", and 0xFF.
    EXPECT_EQ(Receive(fd, 12), std::string("\0echo:hello\xFF", 12));

    // A message in two pieces, then the closing handshake, which is answered.
    Send(fd, std::string("\0wor", 4));
    // The two writes must be joined into the single message "world".
    Send(fd, std::string("ld\xFF", 3));
    EXPECT_EQ(Receive(fd, 12), std::string("\0echo:world\xFF", 12));
    Send(fd, std::string("\xFF\0", 2));
    EXPECT_EQ(Receive(fd, 2), std::string("\xFF\0", 2));
    EXPECT_EQ(Receive(fd, 1), "");  // then the server closes
    close(fd);
    ASSERT_TRUE(events.WaitFor("disconnect "));
    // Both messages arrive once each, in the order sent.
    EXPECT_EQ(events.Starting("message "), (std::vector<std::string>{"message hello", "message world"}));
    // Once closed, the connection leaves the server's count.
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
}

TEST_F(Hixie76ConnectionTest, KeyBytesArrivingApartFromTheHeaders) {
    GreetOnConnect();
    const int fd = Connect(Open());
    Send(fd, std::string("GET / HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key1: ") +
                 kKey1 + "\r\nSec-WebSocket-Key2: " + kKey2 + "\r\n\r\n");
    // Three bytes, a pause, then the rest: the server must wait for all eight.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first three of the eight key bytes.
    Send(fd, std::string(kKey3).substr(0, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(fd, std::string(kKey3).substr(3));
    Hixie76Request fields;
    fields.host = "h";
    fields.resource = "/";
    const std::string expected = Hixie76Response(fields, kAnswer);
    // The response comes only once all eight key bytes are in.
    EXPECT_EQ(Receive(fd, expected.size()), expected);
    close(fd);
    EXPECT_TRUE(events.WaitFor("connect "));
}

TEST_F(Hixie76ConnectionTest, WrongKeyGetsNoConnection) {
    const int fd = Connect(Open());
    Send(fd, std::string("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key1: 1 2 3\r\nSec-WebSocket-Key2: 4 4\r\n\r\n12345678"));
    // The server closes without sending a byte and without firing any event.
    EXPECT_EQ(Receive(fd, 1), "");
    close(fd);
    EXPECT_TRUE(events.Lines().empty());
}

// A time-out so long against the gaps between bytes that only a fault misses
// it, on a machine however busy; the bytes still come for longer than it.
TEST_F(Hixie76ConnectionTest, FrameWhoseBytesKeepComingStaysOpenPastTheTimeOut) {
    constexpr std::chrono::milliseconds kTimeOut{5000};
    server.SetUnfinishedMessageTimeout(kTimeOut);
    const int fd = OpenHandshaken(Open());
    Send(fd, std::string("\0he", 3));
    for (int i = 0; i < 4; ++i) {  // together longer than the time-out
        // Gaps of 1500 ms stay under the 5000 ms time-out, yet four of them take 6000 ms. The
        // time-out must therefore count from the last byte, not from the start of the frame.
        std::this_thread::sleep_for(kTimeOut * 3 / 10);
        Send(fd, "l");
    }
    Send(fd, std::string("o\xFF", 2));
    ASSERT_TRUE(events.WaitFor("message "));
    // "he", four "l" and "o" join to "hellllo".
    EXPECT_EQ(events.Starting("message "), std::vector<std::string>{"message hellllo"});
    // No log line means no stall was reported.
    EXPECT_TRUE(events.Starting("log ").empty());
    close(fd);
}

TEST_F(Hixie76ConnectionTest, FrameWithoutItsEndIsClosedOnceNoByteComesForTheTimeOut) {
    server.SetUnfinishedMessageTimeout(std::chrono::milliseconds(300));
    const int fd = OpenHandshaken(Open());
    // The frame's bytes stop before its closing 0xFF.
    Send(fd, std::string("\0stuck", 6));  // the frame stops short of its 0xFF
    ExpectClosedForStalling(fd);
    EXPECT_TRUE(events.Starting("message ").empty());
}

TEST_F(Hixie76ConnectionTest, FirstByteOfTheClosingHandshakeAloneIsTimedOutToo) {
    server.SetUnfinishedMessageTimeout(std::chrono::milliseconds(300));
    const int fd = OpenHandshaken(Open());
    // A lone 0xFF, the start of the closing handshake, counts as unfinished input too.
    Send(fd, "\xFF");  // its 0x00 never comes
    ExpectClosedForStalling(fd);
}

// A client that closes while a large list is being written to it: the frame
// under way still ends whole, then comes the closing frame, then the end. One
// that stops reading as it closes holds the connection no longer than the
// closing time-out.
struct ClosingWhileWrittenCase {
    const char* name;
    std::size_t list_bytes;
    int clients;
    bool reads_on;
};

TEST_F(Hixie76ConnectionTest, ClosingWhileAListIsWritten) {
    // Pieces of 100,000 bytes, a first read of 65,536 bytes, and a 16 KiB receive buffer ensure
    // the list is still being written when the client closes.
    constexpr std::size_t kPiece = 100 * 1000;
    constexpr std::size_t kReadFirst = 64 * 1024;
    constexpr int kSmallReceiveBuffer = 16 * 1024;
    constexpr auto kClosingTimeout = std::chrono::milliseconds(1000);  // the server's
    // The first case writes 4,000,000 bytes to five clients in turn. The second writes 16,000,000
    // bytes to one.
    const ClosingWhileWrittenCase cases[] = {
        {"reads on after closing: 40 messages of 100 KB", 40 * kPiece, 5, true},
        // More than the sockets' buffers hold, so that the write cannot end.
        {"stops reading as it closes", 160 * kPiece, 1, false},
    };
    std::mutex mutex;
    std::shared_ptr<const std::string> list;
    std::weak_ptr<TWebSocketConnection> connection;
    // The newest connection is kept only weakly, so the test can see the server release it without
    // holding it alive.
    server.OnConnect = [&](const TWebSocketConnectionPtr& c) {
        std::lock_guard lock(mutex);
        connection = c;
        c->WriteState(list, 1);  // as the message list goes, never refused for its size
    };
    const int port = Open();
    for (const ClosingWhileWrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Each piece repeats one letter, cycling through a to z, so lost or reordered bytes change
        // the comparison.
        for (std::size_t i = 0; text.size() < c.list_bytes; ++i) text.append(kPiece, static_cast<char>('a' + i % 26));
        {
            std::lock_guard lock(mutex);
            list = std::make_shared<const std::string>(text);
        }
        // A client that keeps reading gets the whole list frame, then the closing 0xFF 0x00.
        const std::string whole = std::string("\0", 1) + text + "\xFF" + std::string("\xFF\0", 2);
        for (int i = 0; i < c.clients; ++i) {
            const int fd = OpenHandshaken(port, kSmallReceiveBuffer);
            std::string got = Receive(fd, kReadFirst);
            ASSERT_EQ(got.size(), kReadFirst);
            // The moment of closing, against which the wait for release is measured.
            const auto closed = std::chrono::steady_clock::now();
            Send(fd, std::string("\xFF\0", 2));
            if (c.reads_on) {
                got += Receive(fd, whole.size() - got.size());
                EXPECT_EQ(Receive(fd, 1), "");  // then the end
                EXPECT_TRUE(got == whole)
                    << "client " << i << ": " << got.size() << " of " << whole.size() << " bytes, ending in "
                    << ::testing::PrintToString(got.substr(got.size() - 2));
            } else {
                std::weak_ptr<TWebSocketConnection> held;
                {
                    std::lock_guard lock(mutex);
                    // Copied under the lock, because OnConnect assigns connection from the
                    // server's side.
                    held = connection;
                }
                EXPECT_TRUE(WaitUntil([&] { return held.expired(); }, std::chrono::seconds(30)));
                // Release must wait at least the server's closing time-out from when the client
                // sent its close.
                EXPECT_GE(std::chrono::steady_clock::now() - closed, kClosingTimeout);
                got += Receive(fd, whole.size() - got.size());
                // The list frame never finishes, because the client stopped reading.
                EXPECT_LT(got.size(), whole.size());  // cut
            }
            close(fd);
        }
    }
}

}  // namespace
}  // namespace sorvane::testing
