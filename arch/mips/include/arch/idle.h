// The idle wait of the processors.
#pragma once

// "nowait": never use the wait instruction; the idle loop polls.
extern bool wait_disabled;

// The routine the idle loop waits with, chosen once by check_wait before the
// exception vectors are installed (the interrupt entry depends on it); null
// when the processor must not wait.
extern void (*cpu_wait)();
void check_wait();

// The wait routines. Each is entered and left with interrupts disabled.
// r4k_wait enables them for the wait; the interrupt entry moves an interrupt
// taken in its first eight bytes to r4k_wait_exit, so no wake-up is lost.
extern "C" void r4k_wait();
extern "C" char r4k_wait_exit[];
extern "C" void r4k_wait_irqoff();
extern "C" void rm7k_wait_irqoff();
extern "C" void au1k_wait();
