#pragma once
// The stream under a WebSocket stream that is opened from an HTTP request read
// elsewhere. Reading that request may take in bytes past its end, the first
// frames of a client that writes them together with its request; this stream
// gives those bytes out first and only then reads from the layer below. It
// also shows every byte it reads to a watcher, so that its owner can follow
// the frames as they arrive, where the WebSocket stream tells nothing until a
// frame's payload comes.
//
// Threads: like the layer below, used on that layer's executor only.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace sorvane {

// Is shown the bytes an EarlyBytesStream reads; must outlive the stream's reads.
class BytesWatcher {
public:
    virtual void BytesArrived(const char* data, std::size_t size) = 0;

protected:
    ~BytesWatcher() = default;
};

// Every connection holds one, so what it keeps while idle is three words.
template <class NextLayer>
class EarlyBytesStream {
public:
    using executor_type = typename NextLayer::executor_type;
    using next_layer_type = NextLayer;

    explicit EarlyBytesStream(NextLayer&& next) : next_(std::move(next)) {}

    // Before the first read: the bytes that came in behind the request.
    void SetEarlyBytes(std::string bytes) {
        early_ = bytes.empty() ? nullptr : std::make_unique<std::string>(std::move(bytes));
        early_used_ = 0;
    }
    void SetWatcher(BytesWatcher* watcher) { watcher_ = watcher; }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return boost::asio::async_compose<ReadHandler, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBufferSequence>{*this, buffers}, handler, next_);
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

    // The WebSocket stream's closing ends the layer below as it would end it without this one.
    friend void teardown(boost::beast::role_type role, EarlyBytesStream& stream, boost::system::error_code& error) {
        using boost::beast::websocket::teardown;
        teardown(role, stream.next_, error);
    }
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, EarlyBytesStream& stream, TeardownHandler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_, std::forward<TeardownHandler>(handler));
    }

private:
    template <class MutableBufferSequence>
    struct ReadOp {
        enum class Step { start, early, below };
        EarlyBytesStream& stream;
        MutableBufferSequence buffers;
        Step step = Step::start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t size = 0) {
            switch (step) {
                case Step::start:
                    if (stream.early_) {
                        step = Step::early;
                        return boost::asio::post(std::move(self));  // a handler is never called inside its initiation
                    }
                    step = Step::below;
                    return stream.next_.async_read_some(buffers, std::move(self));
                case Step::early: size = stream.TakeEarly(buffers); break;
                case Step::below: break;
            }
            if (!error) stream.Watch(buffers, size);
            self.complete(error, size);
        }
    };

    template <class MutableBufferSequence>
    std::size_t TakeEarly(const MutableBufferSequence& buffers) {
        const std::size_t size = boost::asio::buffer_copy(buffers, boost::asio::buffer(early_->data() + early_used_,
                                                                                       early_->size() - early_used_));
        early_used_ += size;
        if (early_used_ == early_->size()) SetEarlyBytes({});  // given back once all are out
        return size;
    }

    template <class MutableBufferSequence>
    void Watch(const MutableBufferSequence& buffers, std::size_t size) {
        if (!watcher_ || size == 0) return;
        for (const auto buffer : boost::beast::buffers_prefix(size, buffers)) {
            const boost::asio::const_buffer bytes(buffer);
            watcher_->BytesArrived(static_cast<const char*>(bytes.data()), bytes.size());
        }
    }

    NextLayer next_;
    std::unique_ptr<std::string> early_;  // null once all are out, as for most connections
    std::size_t early_used_ = 0;
    BytesWatcher* watcher_ = nullptr;
};

}  // namespace sorvane
