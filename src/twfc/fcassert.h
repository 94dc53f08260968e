// The fatal path: failed BOOST_ASSERTs, exceptions handed to
// boost::throw_exception and fatal signals end here; it never returns.
// Thread rules: any thread, at any time after start-up; no lock.
#pragma once

// The scheduler installs its stop operation here, so that the fatal path can
// halt all voice-protocol work without the foundation's lower layers
// depending on the scheduler.
void FCSetSchedulerStopHook(void (*hook)());

// Logs the calling thread's stack, stops the scheduler and kills the process.
[[noreturn]] void twfc_print_stack_trace();
