#pragma once
// One browser's HTTP connection: reads a request within the limits, hands it
// to a handler thread, writes the answer, and keeps the connection for the
// next request; a WebSocket upgrade turns it into a TWebSocketLink.
//
// The request is read in parts, so that what its head and body hold while
// they arrive is counted in the process's TInputBudget as it grows. Past that
// bound the connection is closed as at its own limits (431 while the head
// arrives, 413 once the body does), and what it held is freed at once.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http_ws_server/held_input.h"
#include "platform/http_ws_server/http_answer.h"
#include "platform/http_ws_server/request_processing.h"

namespace sorvane {

class TServerCore;

class THTTPConnection : public std::enable_shared_from_this<THTTPConnection> {
public:
    THTTPConnection(TServerCore& core, boost::asio::ip::tcp::socket socket);
    ~THTTPConnection();

    void Start();
    // Closes the socket; any thread.
    void Close();
    // For the process's budget of unfinished input; any thread.
    THeldInput::Look HeldInput() const { return held_input_.Now(); }
    // Ends the request that `input` names, when it is still arriving, as one
    // over the limits, and gives back what it held; any thread.
    void CloseOverInputBudget(THeldInput::InputId input);

private:
    void read_request();
    void read_more();
    void on_read(boost::system::error_code ec, std::size_t size);
    void advance();
    void parse_buffered(boost::system::error_code& ec);
    void on_header();
    void send_continue();
    void on_request();
    std::size_t input_cost() const;
    void count_input();
    void end_input();
    void refuse_over_input_budget();
    void handle(THttpRequest request);
    void write(THttpAnswer answer);
    void on_write(boost::system::error_code ec, bool keep_alive);
    void refuse(int status, const std::string& text);
    bool from_foreign_origin(const THttpRequest& request);
    void refuse_websocket(const THttpRequest& request);
    void drain();
    void read_away();

    TServerCore& core_;
    // The connection's strand. Kept apart from the stream, which a WebSocket
    // upgrade moves away while other threads may still post to the strand.
    const boost::asio::any_io_executor strand_;
    boost::beast::tcp_stream stream_;
    // The stream went to a WebSocket link; on the strand.
    bool upgraded_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    // The request under way; on the strand, like everything below but held_input_.
    bool reading_request_ = false;
    bool header_checked_ = false;
    bool over_input_budget_ = false;
    std::size_t head_cost_ = 0;
    THeldInput held_input_;
    std::shared_ptr<THttpAnswer> answer_;
    std::string remote_ip_;
    std::string drain_buffer_;
};

}  // namespace sorvane
