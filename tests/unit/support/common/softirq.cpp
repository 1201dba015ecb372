// Soft interrupts, for tests of code that registers a handler at boot: the
// simulated processors run no soft interrupts, so a registration is dropped.
#include <vorna/compiler.h>
#include <vorna/softirq.h>

__weak void open_softirq(int, void (*)()) {}
