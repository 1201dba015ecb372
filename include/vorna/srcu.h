#pragma once

#include <vorna/types.h>

// A sleepable RCU domain: readers in any context, writers wait for the readers
// that started before them.
struct srcu_struct {
	u32 reserved;
};

#define DEFINE_STATIC_SRCU(name) static srcu_struct name = { 0 }

void srcu_init();
int init_srcu_struct(srcu_struct *ssp);
int __srcu_read_lock_nmisafe(srcu_struct *ssp);
void __srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx);
void synchronize_srcu(srcu_struct *ssp);

static inline int srcu_read_lock_nmisafe(srcu_struct *ssp) { return __srcu_read_lock_nmisafe(ssp); }
static inline void srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx)
{
	__srcu_read_unlock_nmisafe(ssp, idx);
}
