#pragma once
// One browser's HTTP connection: reads a request within the limits, hands it
// to a handler thread, writes the answer, and keeps the connection for the
// next request; a WebSocket upgrade turns it into a TWebSocketLink.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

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

private:
    void read_header();
    void on_header(boost::system::error_code ec);
    void send_continue();
    void read_body();
    void on_body(boost::system::error_code ec);
    void handle(THttpRequest request);
    void write(THttpAnswer answer);
    void on_write(boost::system::error_code ec, bool keep_alive);
    void refuse(int status, const std::string& text);
    bool from_foreign_origin(const THttpRequest& request);
    void refuse_websocket(const THttpRequest& request);
    void drain();
    void read_away();

    TServerCore& core_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<THttpAnswer> answer_;
    std::string remote_ip_;
    std::string drain_buffer_;
};

}  // namespace sorvane
