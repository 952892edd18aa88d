#pragma once
// The message list as the clients get it, built once per version of the
// current message list: its text, shared by every client it goes to, and the
// messages it holds, so that a client is recorded as sent for exactly those.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

struct TClientList {
    struct Entry {
        std::string id;
        bool active = true;  // the kind the client got, which decides the delivery list
    };
    // Taken under the message list's lock together with the content, so a
    // higher version always holds the later state.
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> text;
    std::vector<Entry> messages;  // in list order
};

using TClientListPtr = std::shared_ptr<const TClientList>;

}  // namespace sorvane
