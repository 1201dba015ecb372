// Kernel-thread queries for code under test: the running task is never a kernel
// thread asked to stop or park.
#include <vorna/compiler.h>
#include <vorna/kthread.h>

__weak bool kthread_should_stop_or_park() { return false; }
