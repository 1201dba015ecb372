// Context tracking: which context each processor runs in, as RCU needs to know.
#pragma once

void ct_irq_enter();
void ct_irq_exit();
