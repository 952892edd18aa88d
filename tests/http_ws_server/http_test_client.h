/*
 * Builds one HTTP/1.1 request per call as hand-written text, so a test controls every header and
 * the source address, and parses the answer with Beast into an HttpAnswer. send_request binds the
 * local end to a chosen loopback address before connecting, which lets a test appear as another
 * client, such as 127.0.0.2. get and post_form fill an HttpRequest for the common cases.
 * open_websocket binds the same way and runs a WebSocket handshake that carries a session cookie.
 */
#pragma once
// A plain HTTP/1.1 client for tests: one request per connection, sent as raw
// text from a chosen loopback address, the answer parsed by Beast.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace sorvane::testing {

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    // The IDHTTPSESSIONID value of a Set-Cookie header, or empty.
    std::string session_cookie() const {
        const std::string cookie = header("set-cookie");
        const std::string key = "IDHTTPSESSIONID=";
        // rfind with position 0 matches only at the start, so a Set-Cookie for any other name
        // gives empty.
        if (cookie.rfind(key, 0) != 0) return {};
        // With no ';' after the value, find gives npos, and npos minus the key length still
        // exceeds what is left, so substr takes the rest of the header.
        return cookie.substr(key.size(), cookie.find(';') - key.size());
    }
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::string content_type;
    std::string cookie;  // an IDHTTPSESSIONID value to send
    std::map<std::string, std::string> extra_headers;
    std::string from = "127.0.0.1";
    std::string host;  // the Host header; empty: 127.0.0.1 and the port
};

inline HttpAnswer send_request(int port, const HttpRequest& request) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace net = boost::asio;
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.socket().open(net::ip::tcp::v4());
    // Port 0 lets the system pick the local port; binding the source address before connecting is
    // what makes the server see request.from as the client's address.
    stream.socket().bind({net::ip::make_address(request.from), 0});
    stream.expires_after(std::chrono::seconds(30));
    stream.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const std::string host = request.host.empty() ? "127.0.0.1:" + std::to_string(port) : request.host;
    // Each request asks the server to close the connection afterwards, which fits the one request
    // per connection used here.
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + host +
                       "\r\nConnection: close\r\n";
    if (!request.cookie.empty()) text += "Cookie: IDHTTPSESSIONID=" + request.cookie + "\r\n";
    if (!request.content_type.empty()) text += "Content-Type: " + request.content_type + "\r\n";
    for (const auto& [name, value] : request.extra_headers) text += name + ": " + value + "\r\n";
    // A POST always gets Content-Length, even 0, so an empty form body still makes a complete
    // request; other methods get it only when they carry a body.
    if (!request.body.empty() || request.method == "POST")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "\r\n" + request.body;
    net::write(stream.socket(), net::buffer(text));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 16 MiB raises Beast's default body limit, so large answers are read whole.
    parser.body_limit(16 * 1024 * 1024);
    // A HEAD answer carries a Content-Length but no body; skip tells the parser not to wait for
    // those bytes.
    parser.skip(request.method == "HEAD");
    http::read(stream, buffer, parser);
    HttpAnswer answer;
    answer.status = parser.get().result_int();
    answer.body = parser.get().body();
    for (const auto& field : parser.get()) {
        // Names are lowered to match what HttpAnswer::header is asked for; a field that repeats
        // keeps only its last value.
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = std::string(field.value());
    }
    return answer;
}

inline HttpAnswer get(int port, const std::string& target, const std::string& cookie = {},
                      const std::string& from = "127.0.0.1") {
    HttpRequest request;
    request.target = target;
    request.cookie = cookie;
    request.from = from;
    return send_request(port, request);
}

inline HttpAnswer post_form(int port, const std::string& target, const std::string& body,
                            const std::string& cookie = {}) {
    HttpRequest request;
    request.method = "POST";
    request.target = target;
    request.body = body;
    request.content_type = "application/x-www-form-urlencoded; charset=UTF-8";
    request.cookie = cookie;
    return send_request(port, request);
}

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// A browser WebSocket to "/" that brings a session cookie, from a chosen address.
inline std::unique_ptr<WebSocket> open_websocket(boost::asio::io_context& io, int port, const std::string& cookie,
                                                 const std::string& from = "127.0.0.1") {
    namespace beast = boost::beast;
    namespace net = boost::asio;
    auto ws = std::make_unique<WebSocket>(io);
    auto& stream = beast::get_lowest_layer(*ws);
    stream.socket().open(net::ip::tcp::v4());
    stream.socket().bind({net::ip::make_address(from), 0});
    stream.expires_after(std::chrono::seconds(30));
    stream.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // The decorator sets the Cookie header on the upgrade request, so the link opens within the
    // named session, and from lets a test open it from another loopback address.
    ws->set_option(beast::websocket::stream_base::decorator([cookie](beast::websocket::request_type& request) {
        request.set(beast::http::field::cookie, "IDHTTPSESSIONID=" + cookie);
    }));
    ws->handshake("127.0.0.1", "/");
    return ws;
}

}  // namespace sorvane::testing
