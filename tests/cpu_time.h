#pragma once
// The processor time this test process has used. Tests that compare the cost of two inputs measure
// it instead of the wall clock, so that time the machine gives to other jobs (a parallel test run,
// a build) does not count against either side. Windows counts it in steps of 10 to 16 ms (Wine in
// the scheduler's ticks), so each side of a comparison should take tens of milliseconds.
double cpu_seconds();

// From here on, memory the process frees stays with it for its next use. A page the system hands out
// anew costs it tens of microseconds on a loaded machine, more than most work per entry that a cost
// comparison measures: where one side's large blocks would come anew each run and the other side's
// smaller ones would be reused, the comparison would weigh the system's paging instead of the work.
// Where the C runtime offers no such setting (Windows, sanitizers) both sides' large blocks come anew.
void keep_freed_memory();
