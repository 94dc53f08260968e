// The fatal path: failed BOOST_ASSERTs, exceptions handed to
// boost::throw_exception and fatal signals end here; it never returns. It
// logs what happened and the calling thread's stack (level 2, "General"),
// stops the scheduler so no further voice-protocol work runs, and kills the
// process by its own id.
// Thread rules: any thread, at any time after start-up; no lock. Several
// threads may enter at once; each logs its own stack.
#pragma once

#include <exception>

// The scheduler installs its stop operation here, so that the fatal path can
// halt all voice-protocol work without the foundation's lower layers
// depending on the scheduler. Null removes it.
void FCSetSchedulerStopHook(void (*hook)());

// Logs the calling thread's stack, stops the scheduler and kills the process
// (through platform::KillOwnProcess, whose test hook makes death tests work).
[[noreturn]] void twfc_print_stack_trace();

// The row of 111 '*' that frames the fatal path's reports.
extern const char* const kFCStarRow;
