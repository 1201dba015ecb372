// The stopper, for tests of code that asks a processor's stopper to run a
// function and waits for it: the simulated processors have no stopper threads,
// so the function runs at once, here.
#include <vorna/compiler.h>
#include <vorna/stop_machine.h>

__weak int stop_one_cpu(unsigned int, cpu_stop_fn_t fn, void *arg)
{
	return fn(arg);
}
