#pragma once
// What vrdmon.exe answers without opening a window: --help and --version, written to the
// standard output it was given (a pipe, a file) or else to the console of the program
// that started it.
namespace vrdmon::win32 {

// True when the command line asked for help or the version and it was answered.
bool AnswerCommandLine();

}  // namespace vrdmon::win32
