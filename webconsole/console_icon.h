#pragma once
// An icon as the ICO file that holds it.
#include <string>

namespace sorvane {

class TIcon {
public:
    explicit TIcon(std::string ico_file) : ico_file_(std::move(ico_file)) {}
    // The icon written as an ICO file.
    const std::string& SaveToStream() const { return ico_file_; }

private:
    std::string ico_file_;
};

// The program's main icon, built into the program as "MAINICON".
const TIcon& program_main_icon();

}  // namespace sorvane
