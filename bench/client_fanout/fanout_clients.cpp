// Client side of the fan-out benchmark: many minimal RFC 6455 clients on a few
// threads, against a server harness that speaks the line protocol of
// README.md on its stdin and stdout.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The environment of this process is handed to posix_spawn, so the harness starts with the same
// variables.
extern char** environ;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// This must read the same CLOCK_MONOTONIC as the server's "sent" line, because main subtracts the
// server's start time from the last arrival measured here.
long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Each client holds one socket, so the soft descriptor limit is raised to the hard limit before
// thousands of connects begin.
void RaiseOpenFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Shared by all clients: what has arrived in the current run.
struct Arrivals {
    // Each client adds exactly one to connected or failed, and main waits until their sum reaches
    // the client count.
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};
    std::atomic<int> frames{0};
    // This holds the latest arrival time of any counted frame in the current run; main sets it
    // back to 0 before each send.
    std::atomic<long long> last_ns{0};
    std::atomic<long long> bytes{0};

    // The compare-exchange loop only ever moves last_ns forward: a failed exchange reloads seen,
    // and the loop stops once another thread has stored a later time. last_ns is raised before
    // ++frames, so when main sees frames reach its target, last_ns already holds the last arrival.
    void FrameDone(std::uint64_t size) {
        const long long now = MonotonicNs();
        long long seen = last_ns.load();
        while (now > seen && !last_ns.compare_exchange_weak(seen, now)) {
        }
        bytes += static_cast<long long>(size);
        ++frames;
    }
};

// Counts whole server frames without keeping their payload.
class FrameCounter {
public:
    explicit FrameCounter(Arrivals& arrivals) : arrivals_(arrivals) {}

    // Frames may be split anywhere across reads, so parser state lives in the members between
    // calls. Payload bytes are skipped, not copied. Header bytes collect in header_ until need_ is
    // reached. For example, 0x81 0x7E 0x0D 0x48 gives need_ 4 and a length of 0x0D48 = 3400.
    void Feed(const std::uint8_t* p, std::size_t size) {
        const std::uint8_t* end = p + size;
        while (p < end) {
            if (payload_left_ > 0) {
                // The step takes the smaller of the payload still owed and the bytes left in this
                // buffer.
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, end - p));
                payload_left_ -= take;
                p += take;
                if (payload_left_ == 0) Done();
                continue;
            }
            header_[have_++] = *p++;
            // need_ is fixed once the second byte is known: 2 bytes, plus 2 or 8 for the extended
            // length, plus 4 if the mask bit is set.
            if (have_ == 2) {
                const int length7 = header_[1] & 0x7F;
                need_ = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
            }
            if (have_ >= 2 && have_ == need_) {
                const int length7 = header_[1] & 0x7F;
                std::uint64_t length = length7;
                // An extended length is big-endian: 2 bytes after the marker 126, 8 bytes after
                // 127.
                if (length7 >= 126) {
                    length = 0;
                    for (int i = 0; i < (length7 == 126 ? 2 : 8); ++i) length = length << 8 | header_[2 + i];
                }
                opcode_ = header_[0] & 0x0F;
                have_ = 0;
                need_ = 2;
                frame_size_ = length;
                payload_left_ = length;
                // A frame with no payload is finished here, because no payload byte will arrive to
                // reach Done.
                if (length == 0) Done();
            }
        }
    }

private:
    // Only text frames (opcode 1) count toward the run, with their payload length as the size.
    void Done() {
        if (opcode_ == 1) arrivals_.FrameDone(frame_size_);
    }

    Arrivals& arrivals_;
    // 14 is the longest header: 2 bytes, an 8-byte length and a 4-byte mask.
    std::uint8_t header_[14] = {};
    int have_ = 0;
    int need_ = 2;
    int opcode_ = 0;
    std::uint64_t frame_size_ = 0;
    std::uint64_t payload_left_ = 0;
};

// A client connects, writes the upgrade request, reads up to the blank line, checks for status 101
// and then reads frames forever. Every handler captures shared_from_this, so the object stays
// alive while an operation is pending. on_ready_ runs exactly once per client, on success or on
// failure, and that call starts the next client.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context& io, Arrivals& arrivals, std::function<void()> on_ready)
        : socket_(io), arrivals_(arrivals), counter_(arrivals), on_ready_(std::move(on_ready)) {}

    void Start(const tcp::endpoint& server) {
        socket_.async_connect(server, [self = shared_from_this(), server](const boost::system::error_code& error) {
            if (error) return self->Fail(error);
            // request_ is a member because async_write needs the buffer to stay alive until the
            // write completes. Only the status line of the answer is checked later.
            self->request_ = "GET / HTTP/1.1\r\nHost: " + server.address().to_string() + ":" +
                             std::to_string(server.port()) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
            asio::async_write(self->socket_, asio::buffer(self->request_),
                              [self](const boost::system::error_code& error, std::size_t) {
                                  if (error) return self->Fail(error);
                                  self->ReadResponse();
                              });
        });
    }

    // Closing makes the pending read complete with an error, and Read's handler then returns
    // without starting another read.
    void Close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    // Sends one masked text frame (the mask key is zero, so the payload stays as it is).
    void SendText(const std::string& text) {
        auto frame = std::make_shared<std::string>();
        frame->push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            frame->push_back(static_cast<char>(0x80 | text.size()));
        } else {
            frame->push_back(static_cast<char>(0x80 | 126));
            frame->push_back(static_cast<char>((text.size() >> 8) & 0xFF));
            frame->push_back(static_cast<char>(text.size() & 0xFF));
        }
        frame->append(4, '\0');
        frame->append(text);
        asio::async_write(socket_, asio::buffer(*frame), [frame](const boost::system::error_code&, std::size_t) {});
    }

private:
    // async_read_until can read past the delimiter. n ends just after "\r\n\r\n", and any bytes
    // beyond it are the start of server frames, so they go to the counter. A reply that arrives
    // but is not 101 fails with connection_refused.
    void ReadResponse() {
        asio::async_read_until(socket_, asio::dynamic_buffer(response_), "\r\n\r\n",
                               [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                   if (error || self->response_.rfind("HTTP/1.1 101", 0) != 0) {
                                       return self->Fail(error ? error : asio::error::connection_refused);
                                   }
                                   const std::string early = self->response_.substr(n);
                                   // Both strings are replaced by empty ones, since neither is
                                   // needed once the upgrade has succeeded.
                                   self->response_ = std::string();
                                   self->request_ = std::string();
                                   ++self->arrivals_.connected;
                                   self->on_ready_();
                                   self->counter_.Feed(reinterpret_cast<const std::uint8_t*>(early.data()),
                                                       early.size());
                                   self->Read();
                               });
    }

    // Each completed read feeds the counter and starts the next read. An error ends the loop,
    // after which no pending handler holds the client.
    void Read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                    if (error) return;  // the end of the run or of the server
                                    self->counter_.Feed(self->buffer_.data(), n);
                                    self->Read();
                                });
    }

    // failed++ yields the old value, so only failures 0 to 4 are printed. on_ready_ is still
    // called, so a failed connect frees its slot for the next client.
    void Fail(const boost::system::error_code& error) {
        if (arrivals_.failed++ < 5) std::cerr << "client failed: " << error.message() << '\n';
        on_ready_();
    }

    tcp::socket socket_;
    Arrivals& arrivals_;
    FrameCounter counter_;
    std::function<void()> on_ready_;
    std::string request_, response_;
    // This one receive buffer is reused by every read of the client, and the counter parses it in
    // place.
    std::array<std::uint8_t, 16384> buffer_{};
};

// The server harness as a child process, spoken to line by line.
class Harness {
public:
    // The child's stdin is in[0] and its stdout is out[1]. The child closes the parent's ends, and
    // the parent closes the child's ends after the spawn. Closing to_ then gives the child
    // end-of-file, and fgets sees end-of-file once the child exits. Running through /bin/sh -c
    // lets the command carry arguments.
    explicit Harness(const std::string& command) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start the server harness");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    // Early returns from main, such as a connect timeout, still stop and reap the child.
    ~Harness() { Quit(); }

    // Closes the server while the clients are still connected, and waits for its end.
    void Quit() {
        // pid_ -1 marks a harness that has already quit, so the explicit call followed by the
        // destructor's call runs once.
        if (pid_ < 0) return;
        // The server answers nothing to quit, so no line is read. Closing the streams then waitpid
        // reaps the exited child.
        Ask("quit", false);
        fclose(to_);
        fclose(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Without the flush the command could stay in the stdio buffer of the pipe, and Line would
    // block forever.
    std::string Ask(const std::string& command, bool answer = true) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        return answer ? Line() : std::string();
    }

    // A line longer than 511 characters is returned in pieces. End-of-file throws, so a crashed
    // harness ends main with an exception rather than a hang.
    std::string Line() {
        char line[512];
        if (!std::fgets(line, sizeof line, from_)) throw std::runtime_error("the server harness ended");
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

struct Options {
    std::string server = "./fanout_server";
    int clients = 10000;
    int threads = 8;
    int runs = 9;
    int in_flight = 256;  // connects under way at once
    // Zero skips the report phase unless it is asked for.
    int reports = 0;      // runs of every client reporting received and confirm
};

// Arguments go in name and value pairs. A trailing name with no value is ignored by the loop
// bound, and a non-numeric value makes stoi throw.
Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--server")
            options.server = value;
        else if (name == "--clients")
            options.clients = std::stoi(value);
        else if (name == "--threads")
            options.threads = std::stoi(value);
        else if (name == "--runs")
            options.runs = std::stoi(value);
        else if (name == "--in-flight")
            options.in_flight = std::stoi(value);
        else if (name == "--reports")
            options.reports = std::stoi(value);
        else
            throw std::runtime_error("unknown option " + name);
    }
    return options;
}

// Words are counted from 0, the command word, so Field("count 9998", 1) is 9998.
long Field(const std::string& line, int index) {
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i <= index; ++i) words >> word;
    return std::stol(word);
}

// The condition is polled every 200 µs, and the function returns false once the deadline has
// passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    RaiseOpenFileLimit();
    Harness harness(options.server);
    // The server's first line is "port <n>".
    const std::string port_line = harness.Line();
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Field(port_line, 1)));
    const long rss_before = Field(harness.Ask("rss"), 1);

    Arrivals arrivals;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<Client>> clients;
    // There is one single-threaded io_context per thread. Client i lives on context i % threads,
    // the same context start_next posts its Start to.
    for (int t = 0; t < options.threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
    // The guards keep run() from returning while a context has nothing pending, before connects
    // and between runs. Resetting the pointer drops them all at once.
    auto work = std::make_unique<std::vector<asio::executor_work_guard<asio::io_context::executor_type>>>();
    for (auto& io : contexts) work->push_back(asio::make_work_guard(*io));
    for (auto& io : contexts) threads.emplace_back([&io] { io->run(); });

    // Connect with a bounded number under way, so the listen backlog never overflows.
    std::atomic<int> next{0};
    // on_ready_ runs on any io thread, so next is atomic and each call claims one index. The
    // lambda reads clients by reference, which works because every client is created before the
    // first call.
    std::function<void()> start_next = [&] {
        const int i = next++;
        if (i >= options.clients) return;
        const auto index = static_cast<std::size_t>(i);
        asio::post(*contexts[index % contexts.size()], [&, index] { clients[index]->Start(server); });
    };
    for (int i = 0; i < options.clients; ++i) {
        clients.push_back(std::make_shared<Client>(*contexts[static_cast<std::size_t>(i % options.threads)], arrivals,
                                                   [&] { start_next(); }));
    }
    const auto connect_start = std::chrono::steady_clock::now();
    // These calls prime the in-flight connects. For example, with 10000 clients and 256 in flight,
    // 256 start now and each completion starts one of the remaining 9744.
    for (int i = 0; i < std::min(options.in_flight, options.clients); ++i) start_next();
    if (!WaitFor([&] { return arrivals.connected + arrivals.failed >= options.clients; }, std::chrono::seconds(120))) {
        std::cerr << "only " << arrivals.connected << " clients connected\n";
        return 1;
    }
    const double connect_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - connect_start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the server settle
    const long server_count = Field(harness.Ask("count"), 1);
    const long rss_after = Field(harness.Ask("rss"), 1);
    std::printf("clients: %d connected (%d failed) in %.2f s; server counts %ld\n", arrivals.connected.load(),
                arrivals.failed.load(), connect_s, server_count);
    std::printf("server RSS: %ld KB before, %ld KB with the clients: %.2f KB per idle connection\n", rss_before,
                rss_after, double(rss_after - rss_before) / std::max(1, arrivals.connected.load()));

    // The exit code says whether every client connected and every run completed,
    // so that a short run in the test suite notices a harness that broke.
    bool complete = arrivals.failed == 0;
    std::vector<double> fanout_ms;
    for (int run = 0; run < options.runs; ++run) {
        // The counters are reset before the send, so only this run's frames count.
        arrivals.frames = 0;
        arrivals.last_ns = 0;
        arrivals.bytes = 0;
        const std::string sent = harness.Ask("send");
        // In "sent 100 250 9998", substr(5) skips "sent " and stoll stops at the space, giving
        // start 100. The next space gives loop end 250, and word 3 gives 9998.
        const long long start_ns = std::stoll(sent.substr(5));
        const long long loop_end_ns = std::stoll(sent.substr(sent.find(' ', 5) + 1));
        // The wait is for the frames the server actually wrote, which may be fewer than the
        // connected clients.
        const long written = Field(sent, 3);
        if (!WaitFor([&] { return arrivals.frames >= written; }, std::chrono::seconds(60))) {
            std::printf("run %d: only %d of %ld frames arrived\n", run + 1, arrivals.frames.load(), written);
            complete = false;
            continue;
        }
        const double ms = double(arrivals.last_ns - start_ns) / 1e6;
        fanout_ms.push_back(ms);
        std::printf("run %d: %ld clients, %lld bytes, write loop %.2f ms, all arrived after %.2f ms\n", run + 1,
                    written, arrivals.bytes.load(), double(loop_end_ns - start_ns) / 1e6, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!fanout_ms.empty()) {
        std::sort(fanout_ms.begin(), fanout_ms.end());
        // The element at size/2 of the sorted times is used: index 4 of 9 runs, or the upper
        // middle for an even count.
        std::printf("fan-out median: %.2f ms (min %.2f, max %.2f, %zu runs)\n", fanout_ms[fanout_ms.size() / 2],
                    fanout_ms.front(), fanout_ms.back(), fanout_ms.size());
    }

    // Every client reports received and confirm for one fresh message; the
    // time is from the first report sent until the harness has recorded all.
    std::vector<double> report_ms;
    for (int run = 0; run < options.reports; ++run) {
        // "target <id>": substr(7) drops "target ".
        const std::string id = harness.Ask("target").substr(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the new list has gone out
        const std::string report = "{\"received\":[\"" + id + "\"],\"confirm\":\"" + id + "\"}";
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            // Each send is posted to the client's own context, so the socket is only touched by
            // its thread. The client and the report are copied into the handler.
            asio::post(*contexts[i % contexts.size()], [client = clients[i], report] { client->SendText(report); });
        }
        bool all = false;
        // This polls up to 20000 times with 2 ms between polls, until both counts of "recorded
        // <received> <confirmed>" reach the connected clients. The time includes the last round
        // trip.
        for (int poll = 0; poll < 20000 && !all; ++poll) {
            const std::string recorded = harness.Ask("recorded");
            all = Field(recorded, 1) >= arrivals.connected && Field(recorded, 2) >= arrivals.connected;
            if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("reports run %d: %s after %.2f ms\n", run + 1, all ? "all recorded" : "NOT all recorded", ms);
        if (all)
            report_ms.push_back(ms);
        else
            complete = false;
    }
    if (!report_ms.empty()) {
        std::sort(report_ms.begin(), report_ms.end());
        std::printf("reports median: %.2f ms (min %.2f, max %.2f, %zu runs)\n", report_ms[report_ms.size() / 2],
                    report_ms.front(), report_ms.back(), report_ms.size());
    }

    // The server is closed first, so it closes with every client still connected. Then each socket
    // is closed on its own thread.
    harness.Quit();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        asio::post(*contexts[i % contexts.size()], [client = clients[i]] { client->Close(); });
    }
    // With the guards gone, each run() returns once its ended reads have finished, and the joins
    // can complete.
    work.reset();
    for (auto& thread : threads) thread.join();
    return complete ? 0 : 1;
}
