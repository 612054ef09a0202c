#include "camsim/fault_plan.h"

namespace camsim {

std::optional<FaultRule> FaultPlan::Next(uint16_t code) {
    if (rules_.empty()) return std::nullopt;
    const uint32_t count = ++counts_[code];
    for (const FaultRule& rule : rules_) {
        if (rule.code == code && (rule.nth == 0 || rule.nth == count)) return rule;
    }
    return std::nullopt;
}

}  // namespace camsim
