#pragma once
// Fault injection: counts the telegrams of each code a camera received (per process,
// across reboots) and tells which rule, if any, the latest one falls under.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "camsim/settings.h"

namespace camsim {

class FaultPlan {
public:
    explicit FaultPlan(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

    // Counts one telegram of `code`; the first rule that matches it, if any.
    std::optional<FaultRule> Next(uint16_t code);

private:
    std::vector<FaultRule> rules_;
    std::unordered_map<uint16_t, uint32_t> counts_;
};

}  // namespace camsim
