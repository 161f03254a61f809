#pragma once
// A line on the standard output as each test case starts, and as a step of a
// long case starts (CaseStep): the time of day and the time since the program
// started, so that a slow run shows where it is and where its time went.
// Linked in with the object library tandrix_case_lines.
#include <string>

namespace tellmar::testing {

// "[ step     ] +<seconds> s <hh:mm:ss> <what>", flushed at once.
void CaseStep(const std::string& what);

} // namespace tellmar::testing
