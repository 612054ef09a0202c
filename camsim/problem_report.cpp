#include "camsim/problem_report.h"

#include <atomic>
#include <cstdio>

namespace camsim {
namespace {

std::atomic<ProblemSink> g_sink{nullptr};

}  // namespace

void SetProblemSink(ProblemSink sink) { g_sink.store(sink); }

void ReportProblem(const std::string& text) {
    std::fprintf(stderr, "camsim: %s\n", text.c_str());
    if (ProblemSink sink = g_sink.load()) sink(("camsim: " + text).c_str());
}

}  // namespace camsim
