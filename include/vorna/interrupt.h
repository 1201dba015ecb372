#pragma once

#include <vorna/types.h>

void softirq_init();

// The preemption count's unit for one bottom-half disable.
constexpr int SOFTIRQ_DISABLE_OFFSET = 0x200;

// Lowers the preemption count by cnt, re-enabling bottom halves; ip is the
// caller's return address.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
