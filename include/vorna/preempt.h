// The execution context of the running code and the preemption count.
#pragma once

#include <vorna/types.h>

bool in_task();		// task context: not in an interrupt or NMI handler
bool in_nmi();
void preempt_disable();
void preempt_enable();
