// Context tracking: which context each processor runs in, as RCU needs to know.
#pragma once

void ct_irq_enter();
void ct_irq_exit();
// The idle loop's bracket around a wait: no RCU use in between.
void ct_idle_enter();
void ct_idle_exit();
