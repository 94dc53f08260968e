// Home and pattern of the board's device stand-ins (display, keys and
// encoders, PCM, sysfs LED and haptic files, ADCs, watchdog, flash banks).
// This header holds no code; it says how every device of the platform is
// built, so that each one added later looks like the others.
//
// One device, three parts:
//
//   src/platform/<device>.h      The interface: a small abstract class with
//                                the operations the station needs of the
//                                device (not a copy of the driver's ioctl
//                                list), each saying what it requires and
//                                guarantees and which threads may call it;
//                                failures as return values. Plus the accessor
//                                of the instance in force and a setter for
//                                tests, as Runner()/SetRunnerForTests do:
//                                  IFoo& Foo();
//                                  void SetFooForTests(IFoo* foo);  // nullptr restores
//
//   src/platform/sim/<device>_sim.cpp (and a sim/<device>_sim.h when tests
//                                need more than the interface)
//                                The simulated device. It keeps its state in
//                                memory, guarded by one mutex; mirrors it
//                                into the board root under the path the board
//                                uses (BoardPath("/dev/..."), "/sys/...",
//                                "/run/...") so that people and tools can
//                                watch it; and lets tests inspect and drive
//                                it (what was written, inject input, advance
//                                it with the platform clock instead of
//                                sleeping). It never opens a device of the PC.
//
//   src/platform/board/<device>_board.cpp
//                                The real device of the board, opened at its
//                                board path.
//
// Only the implementation of the configured platform is compiled (the
// folders are globbed by ZEL_PLATFORM), so code above the platform includes
// only the interface and never knows which one it runs on. Tests of the sim
// implementation go to tests/platform/<device>_test.cpp, on a root made by
// tests/support/sim_root.h.
#pragma once
