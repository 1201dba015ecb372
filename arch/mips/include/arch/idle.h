// The idle wait of the processors.
#pragma once

// "nowait": never use the wait instruction; the idle loop polls.
extern bool wait_disabled;

// The routine the idle loop waits with, chosen once by check_wait before the
// exception vectors are installed (the interrupt entry depends on it).
extern void (*cpu_wait)();
void check_wait();
