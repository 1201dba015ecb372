// The stopper's queue-and-go request, for tests of code that hands work to a
// processor's stopper: there are no stopper threads, so nothing takes it.
#include <vorna/compiler.h>
#include <vorna/stop_machine.h>

__weak bool stop_one_cpu_nowait(unsigned int, cpu_stop_fn_t, void *, cpu_stop_request *)
{
	return false;
}
