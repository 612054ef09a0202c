#pragma once
// Problems of the emulated camera's own files (a flash folder it cannot write, a trace
// file it will not use): always written to standard error, and handed to the sink that
// the camera's host installed, so that they also reach the host's log.
#include <string>

namespace camsim {

using ProblemSink = void (*)(const char* text);

// One sink per process; nullptr removes it.
void SetProblemSink(ProblemSink sink);
void ReportProblem(const std::string& text);

}  // namespace camsim
