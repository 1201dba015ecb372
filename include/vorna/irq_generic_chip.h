// Generic interrupt chips: a bank of up to 32 lines driven through a few 32-bit
// registers, one bit per line, described by register offsets instead of an
// irq_chip of its own. The ready-made operations keep a cached copy of the mask
// register so that changing one bit needs no hardware read.
#pragma once

#include <vorna/irq.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct irq_domain;
struct irq_domain_operations;

// Register offsets from the bank's base.
struct irq_chip_regs {
	unsigned long enable;
	unsigned long disable;
	unsigned long mask;
	unsigned long ack;
	unsigned long eoi;
	unsigned long type;
};

// One variant of the bank, for example one per trigger mode.
struct irq_chip_type {
	irq_chip chip;
	irq_chip_regs regs;
	irq_flow_handler_t handler;
	u32 type;		// the trigger types it serves
	u32 mask_cache_priv;
	u32 *mask_cache;	// the bank's shared cache or mask_cache_priv
};

struct irq_chip_generic {
	raw_spinlock_t lock;
	void *reg_base;
	u32 (*reg_readl)(void *addr);		// null: little-endian with barriers
	void (*reg_writel)(u32 val, void *addr);
	void (*suspend)(irq_chip_generic *gc);
	void (*resume)(irq_chip_generic *gc);
	unsigned int irq_base;		// first line; for domain chips a hardware number
	unsigned int irq_cnt;
	u32 mask_cache;
	u32 wake_enabled;		// lines that may wake the system (set by the driver)
	u32 wake_active;
	unsigned int num_ct;
	void *private_data;
	unsigned long installed;	// lines mapped through the domain
	unsigned long excluded;		// lines never to be mapped (set by the driver)
	irq_domain *domain;
	list_head list;
	irq_chip_type chip_types[];
};

// Set-up flags.
enum irq_gc_flags : u32 {
	IRQ_GC_INIT_MASK_CACHE = 1 << 0,	// read the mask register into the cache
	IRQ_GC_INIT_NESTED_LOCK = 1 << 1,
	IRQ_GC_MASK_CACHE_PER_TYPE = 1 << 2,	// each chip type its own cache
	IRQ_GC_NO_MASK = 1 << 3,		// leave the line's mask bit alone
	IRQ_GC_BE_IO = 1 << 4,			// big-endian registers
};

// The chips of a domain; the record, the pointer array and the chips are one
// allocation.
struct irq_domain_chip_generic {
	unsigned int irqs_per_chip;
	unsigned int num_chips;
	unsigned int irq_flags_to_clear;
	unsigned int irq_flags_to_set;
	irq_gc_flags gc_flags;
	void (*exit)(irq_chip_generic *gc);
	irq_chip_generic *gc[];
};

// A domain's request for generic chips.
struct irq_domain_chip_generic_info {
	const char *name;
	irq_flow_handler_t handler;
	unsigned int irqs_per_chip;
	unsigned int num_ct;
	unsigned int irq_flags_to_clear;
	unsigned int irq_flags_to_set;
	irq_gc_flags gc_flags;
	int (*init)(irq_chip_generic *gc);
	void (*exit)(irq_chip_generic *gc);
};

// Ready-made chip operations; the line's bit is its irq_data mask.
void irq_gc_noop(irq_data *d);
void irq_gc_mask_disable_reg(irq_data *d);
void irq_gc_unmask_enable_reg(irq_data *d);
void irq_gc_mask_set_bit(irq_data *d);
void irq_gc_mask_clr_bit(irq_data *d);
void irq_gc_ack_set_bit(irq_data *d);
void irq_gc_mask_disable_and_ack_set(irq_data *d);
int irq_gc_set_wake(irq_data *d, unsigned int on);

// Big-endian register access, with barriers.
u32 irq_readl_be(void *addr);
void irq_writel_be(u32 val, void *addr);

[[nodiscard]] irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base,
							void *reg_base, irq_flow_handler_t handler);
void irq_init_generic_chip(irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
			   void *reg_base, irq_flow_handler_t handler);
void irq_setup_generic_chip(irq_chip_generic *gc, u32 msk, irq_gc_flags flags, unsigned int clr,
			    unsigned int set);
void irq_remove_generic_chip(irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set);
int irq_setup_alt_chip(irq_data *d, unsigned int type);

[[nodiscard]] int irq_domain_alloc_generic_chips(irq_domain *d, const irq_domain_chip_generic_info *info);
[[nodiscard]] int __irq_alloc_domain_generic_chips(irq_domain *d, int irqs_per_chip, int num_ct, const char *name,
						   irq_flow_handler_t handler, unsigned int clr, unsigned int set,
						   irq_gc_flags gcflags);
void irq_domain_remove_generic_chips(irq_domain *d);
irq_chip_generic *irq_get_domain_generic_chip(irq_domain *d, unsigned int hw_irq);

int irq_map_generic_chip(irq_domain *d, unsigned int virq, u32 hw_irq);
void irq_unmap_generic_chip(irq_domain *d, unsigned int virq);
extern const irq_domain_operations irq_generic_chip_ops;

// The system shut-down hook: each chip's first line through type 0's
// power-management shut-down operation.
void irq_gc_shutdown();
