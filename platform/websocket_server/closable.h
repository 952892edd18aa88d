#pragma once
// Anything the server must be able to end when it closes: an open connection
// or a socket still in its opening handshake.
namespace sorvane {

class Closable {
public:
    virtual ~Closable() = default;
    // Ends it politely: a connection sends its close frame.
    virtual void CloseForShutdown() = 0;
    // Ends it now: the socket is closed, pending operations are cancelled.
    virtual void HardClose() = 0;
};

}  // namespace sorvane
