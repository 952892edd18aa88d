/*
 * Makes texts whose control block holds a holder count next to the deleter, and finds that count
 * again through std::get_deleter.
 */
#include "platform/shared_text.h"

namespace sorvane {

SharedText MakeSharedText(std::string text) {
    return SharedText(new const std::string(std::move(text)), SharedTextHolders());
}

std::atomic<std::size_t>* HoldersOf(const SharedText& text) {
    auto* holders = std::get_deleter<SharedTextHolders>(text);
    return holders ? &holders->Count() : nullptr;
}

}  // namespace sorvane
