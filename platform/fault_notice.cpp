#include "platform/fault_notice.h"

#include <cstdio>
#include <cstring>

namespace sorvane {

void WriteStderrLine(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

void TFaultNotice::Failed(const std::string& fault) {
    if (fault == fault_) return;
    fault_ = fault;
    if (sink_) sink_(fault);
}

void TFaultNotice::Cleared(const std::string& text) {
    if (fault_.empty()) return;
    fault_.clear();
    if (sink_) sink_(text);
}

}  // namespace sorvane
