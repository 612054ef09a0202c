#pragma once
// Names parameterised cases after their table row's `name` field.
#include <gtest/gtest.h>

#include <string>

namespace vrdmon::testing_support {

struct ByName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

}  // namespace vrdmon::testing_support
