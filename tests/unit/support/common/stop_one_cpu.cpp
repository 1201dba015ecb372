// The stopper, for tests of code that asks a processor's stopper to run a
// function: the simulated processors have no stopper threads, so the function
// runs at once, here, whether or not the caller waits for it.
#include <vorna/compiler.h>
#include <vorna/stop_machine.h>

__weak int stop_one_cpu(unsigned int, cpu_stop_fn_t fn, void *arg)
{
	return fn(arg);
}

__weak bool stop_one_cpu_nowait(unsigned int, cpu_stop_fn_t fn, void *arg, cpu_stop_request *)
{
	fn(arg);
	return true;
}
