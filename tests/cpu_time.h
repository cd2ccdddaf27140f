#pragma once
// The processor time this test process has used. Tests that compare the cost of two inputs measure
// it instead of the wall clock, so that time the machine gives to other jobs (a parallel test run,
// a build) does not count against either side. Where std::clock is the wall clock (Windows), it is
// as good as the clock it replaces.
#include <ctime>

inline double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
