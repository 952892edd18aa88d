#pragma once
// Faults of the program's own storage (its data and log folders, its log
// file) cannot be told through the log, which may be the very thing that
// fails. They go to stderr instead, which the journal keeps under systemd:
// one line when a fault first happens and one when it has cleared, not one
// per failed attempt.
#include <functional>
#include <string>

namespace sorvane {

// Writes one line to stderr at once.
void WriteStderrLine(const std::string& line);

// The system's text for an errno value.
std::string SystemErrorText(int error);

// What is told about one thing that can fail, such as the log file.
// Not synchronised: each notice belongs to one thread.
class TFaultNotice {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit TFaultNotice(Sink sink = WriteStderrLine) : sink_(std::move(sink)) {}

    // Tells the fault, unless it is the very one told last and not cleared
    // since.
    void Failed(const std::string& fault);
    // Tells that the fault has cleared; nothing when no fault was told.
    void Cleared(const std::string& text);
    bool Failing() const { return !fault_.empty(); }

private:
    Sink sink_;
    std::string fault_;  // the fault told last; empty once cleared
};

}  // namespace sorvane
