#pragma once
// The one error type of the data-access layer; its text is SQLite's message.
#include <stdexcept>
#include <string>

namespace sorvane {

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sorvane
