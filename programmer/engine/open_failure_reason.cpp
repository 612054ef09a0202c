#include "programmer/engine/open_failure_reason.h"

#include "programmer/library_binding/library_error_messages.h"
#include "protocol/error_words.h"

namespace vrdmon {
namespace {

OpenFailureExplainer& Installed() {
    static OpenFailureExplainer explainer;
    return explainer;
}

}  // namespace

void SetOpenFailureExplainer(OpenFailureExplainer explainer) { Installed() = std::move(explainer); }

std::string OpenFailureReason(uint32_t errorWord, uint32_t deviceNumber) {
    if (errorWord == protocol::usb::kOpenOrMutex) {
        const std::string reported = FirstLibraryErrorMessage();
        return reported.empty() ? std::string() : "the interface library reports: " + reported;
    }
    if (errorWord != protocol::usb::kDeviceNotFound) return {};
    // The library could not run at all: its own words, not where a camera could be.
    if (const std::string reported = FirstLibraryErrorMessage();
        reported.rfind(protocol::usb::kLibraryCannotRun, 0) == 0) {
        return reported;
    }
    if (!Installed()) return {};
    return Installed()(deviceNumber);
}

}  // namespace vrdmon
