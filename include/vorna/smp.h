#pragma once

#include <vorna/types.h>

void setup_nr_cpu_ids();
void call_function_init();
void smp_prepare_boot_cpu();
