#pragma once

#include <arch/thread_info.h>
#include <vorna/types.h>

// The processor the caller runs on, from the running thread's record.
#define raw_smp_processor_id() (current_thread_info()->cpu)
#define smp_processor_id() raw_smp_processor_id()

void setup_nr_cpu_ids();
void call_function_init();
void smp_prepare_boot_cpu();

// Stops every other online CPU for good, without waiting.
void smp_send_stop();
