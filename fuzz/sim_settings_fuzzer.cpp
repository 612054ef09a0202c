// TZ3_USB_SIM values and fault rules as a user may type them, and the fault plan that
// the parsed rules drive.
#include <cstdint>
#include <string>
#include <string_view>

#include "camsim/fault_plan.h"
#include "camsim/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto settings = camsim::ParseSettings(text, &error)) {
        camsim::FaultPlan plan(settings->faults);
        for (const camsim::FaultRule& rule : settings->faults) {
            (void)plan.Next(rule.code);
            (void)plan.Next(rule.code);
        }
        (void)settings->RebootMs();
    }
    (void)camsim::ParseFaultRule(text, &error);
    return 0;
}
