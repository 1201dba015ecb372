// Execution domains: only the personality word is left of them.
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>

long sys_personality(unsigned int personality)
{
	unsigned int old = get_current()->personality;

	// All ones only asks.
	if (personality != 0xffffffffu)
		get_current()->personality = personality;
	return static_cast<long>(old);
}
