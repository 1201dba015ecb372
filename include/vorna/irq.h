#pragma once

#include <vorna/types.h>

int early_irq_init();
void init_IRQ();
