// Generic interrupt chips: ready-made operations for banks of one-bit-per-line
// registers, plain chips on a range of interrupt numbers and chips created by a
// domain on demand.
#include <arch/io.h>
#include <vorna/bitops.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irq_generic_chip.h>
#include <vorna/irqdomain.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/syscore_ops.h>

#include "internals.h"

static LIST_HEAD(gc_list);
static DEFINE_RAW_SPINLOCK(gc_lock);

static irq_chip_type *irq_data_get_chip_type(irq_data *d)
{
	return container_of(d->chip, &irq_chip_type::chip);
}

static irq_chip_generic *irq_data_get_gc(irq_data *d)
{
	return static_cast<irq_chip_generic *>(irq_data_get_irq_chip_data(d));
}

static void *gc_reg(irq_chip_generic *gc, unsigned long offset)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(gc->reg_base) + offset);
}

// The default registers are little-endian, as most such controllers are.
static void irq_reg_writel(irq_chip_generic *gc, u32 val, unsigned long offset)
{
	if (gc->reg_writel) {
		gc->reg_writel(val, gc_reg(gc, offset));
	} else {
		wmb();
		writel_le(val, gc_reg(gc, offset));
	}
}

static u32 irq_reg_readl(irq_chip_generic *gc, unsigned long offset)
{
	if (gc->reg_readl)
		return gc->reg_readl(gc_reg(gc, offset));
	u32 val = readl_le(gc_reg(gc, offset));
	rmb();
	return val;
}

u32 irq_readl_be(void *addr)
{
	u32 val = readl(addr);
	rmb();
	return val;
}

void irq_writel_be(u32 val, void *addr)
{
	wmb();
	writel(val, addr);
}

void irq_gc_noop(irq_data *) {}

void irq_gc_mask_disable_reg(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, mask, ct->regs.disable);
	*ct->mask_cache &= ~mask;
	raw_spin_unlock(&gc->lock);
}

void irq_gc_unmask_enable_reg(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, mask, ct->regs.enable);
	*ct->mask_cache |= mask;
	raw_spin_unlock(&gc->lock);
}

// The set and clear forms write the whole cached register: the other lines'
// bits must not change, and the hardware is never read back.
void irq_gc_mask_set_bit(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	*ct->mask_cache |= mask;
	irq_reg_writel(gc, *ct->mask_cache, ct->regs.mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_mask_clr_bit(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	*ct->mask_cache &= ~mask;
	irq_reg_writel(gc, *ct->mask_cache, ct->regs.mask);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_ack_set_bit(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, mask, ct->regs.ack);
	raw_spin_unlock(&gc->lock);
}

void irq_gc_mask_disable_and_ack_set(irq_data *d)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = irq_data_get_chip_type(d);
	u32 mask = d->mask;

	raw_spin_lock(&gc->lock);
	irq_reg_writel(gc, mask, ct->regs.disable);
	*ct->mask_cache &= ~mask;
	irq_reg_writel(gc, mask, ct->regs.ack);
	raw_spin_unlock(&gc->lock);
}

int irq_gc_set_wake(irq_data *d, unsigned int on)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	u32 mask = d->mask;

	if (!(mask & gc->wake_enabled))
		return -EINVAL;

	raw_spin_lock(&gc->lock);
	if (on)
		gc->wake_active |= mask;
	else
		gc->wake_active &= ~mask;
	raw_spin_unlock(&gc->lock);
	return 0;
}

void irq_init_generic_chip(irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
			   void *reg_base, irq_flow_handler_t handler)
{
	raw_spin_lock_init(&gc->lock);
	gc->num_ct = static_cast<unsigned int>(num_ct);
	gc->irq_base = irq_base;
	gc->reg_base = reg_base;
	for (int i = 0; i < num_ct; i++)
		gc->chip_types[i].chip.name = name;
	gc->chip_types[0].handler = handler;
}

static size_t gc_size(unsigned int num_ct)
{
	return sizeof(irq_chip_generic) + num_ct * sizeof(irq_chip_type);
}

irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base,
					 void *reg_base, irq_flow_handler_t handler)
{
	auto *gc = static_cast<irq_chip_generic *>(kzalloc(gc_size(static_cast<unsigned int>(num_ct)), GFP_KERNEL));

	if (gc)
		irq_init_generic_chip(gc, name, num_ct, irq_base, reg_base, handler);
	return gc;
}

static void irq_gc_init_mask_cache(irq_chip_generic *gc, irq_gc_flags flags)
{
	bool mskperct = flags & IRQ_GC_MASK_CACHE_PER_TYPE;
	u32 *mskptr = &gc->mask_cache;
	unsigned long mskreg = gc->chip_types[0].regs.mask;

	for (unsigned int i = 0; i < gc->num_ct; i++) {
		irq_chip_type *ct = &gc->chip_types[i];
		if (mskperct) {
			mskptr = &ct->mask_cache_priv;
			mskreg = ct->regs.mask;
		}
		ct->mask_cache = mskptr;
		if (flags & IRQ_GC_INIT_MASK_CACHE)
			*mskptr = irq_reg_readl(gc, mskreg);
	}
}

// The line's bit: the chip's own calculation, or its position in the bank.
static void irq_gc_set_line_mask(irq_chip_type *ct, irq_data *d, unsigned int idx)
{
	if (ct->chip.irq_calc_mask)
		ct->chip.irq_calc_mask(d);
	else
		d->mask = 1u << idx;
}

void irq_setup_generic_chip(irq_chip_generic *gc, u32 msk, irq_gc_flags flags, unsigned int clr,
			    unsigned int set)
{
	irq_chip_type *ct = gc->chip_types;

	raw_spin_lock(&gc_lock);
	list_add_tail(&gc->list, &gc_list);
	raw_spin_unlock(&gc_lock);

	irq_gc_init_mask_cache(gc, flags);

	for (unsigned int i = 0; i < 32; i++) {
		if (!(msk & (1u << i)))
			continue;
		unsigned int irq = gc->irq_base + i;
		if (!(flags & IRQ_GC_NO_MASK)) {
			irq_data *d = irq_get_irq_data(irq);
			if (d)
				irq_gc_set_line_mask(ct, d, i);
		}
		irq_set_chip_and_handler(irq, &ct->chip, ct->handler);
		irq_set_chip_data(irq, gc);
		irq_modify_status(irq, clr, set);
		gc->irq_cnt = i + 1;
	}
}

int irq_setup_alt_chip(irq_data *d, unsigned int type)
{
	irq_chip_generic *gc = irq_data_get_gc(d);
	irq_chip_type *ct = gc->chip_types;

	for (unsigned int i = 0; i < gc->num_ct; i++, ct++) {
		if (ct->type & type) {
			d->chip = &ct->chip;
			irq_to_desc(d->irq)->handle_irq = ct->handler;
			return 0;
		}
	}
	return -EINVAL;
}

void irq_remove_generic_chip(irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set)
{
	raw_spin_lock(&gc_lock);
	list_del(&gc->list);
	raw_spin_unlock(&gc_lock);

	for (unsigned int i = 0; i < 32; i++) {
		if (!(msk & (1u << i)))
			continue;
		unsigned int virq;
		if (gc->domain) {
			virq = irq_find_mapping(gc->domain, gc->irq_base + i);
			if (!virq)
				continue;
		} else {
			virq = gc->irq_base + i;
		}
		irq_set_handler(virq, nullptr);
		irq_set_chip(virq, &no_irq_chip);
		irq_set_chip_data(virq, nullptr);
		irq_modify_status(virq, clr, set);
	}
}

// Domain chips.

static irq_domain_chip_generic *domain_gc(irq_domain *d)
{
	return static_cast<irq_domain_chip_generic *>(d->gc);
}

int irq_domain_alloc_generic_chips(irq_domain *d, const irq_domain_chip_generic_info *info)
{
	irq_domain_chip_generic *dgc;
	size_t gc_sz, dgc_sz;
	unsigned int numchips, i;
	int ret;

	if (d->gc)
		return -EBUSY;

	numchips = DIV_ROUND_UP(d->revmap_size, info->irqs_per_chip);
	if (!numchips)
		return -EINVAL;

	gc_sz = gc_size(info->num_ct);
	dgc_sz = sizeof(irq_domain_chip_generic) + numchips * sizeof(irq_chip_generic *);
	// The chips follow the pointer array; keep them aligned for their lock.
	dgc_sz = (dgc_sz + alignof(irq_chip_generic) - 1) & ~(alignof(irq_chip_generic) - 1);

	dgc = static_cast<irq_domain_chip_generic *>(kzalloc(dgc_sz + numchips * gc_sz, GFP_KERNEL));
	if (!dgc)
		return -ENOMEM;
	dgc->irqs_per_chip = info->irqs_per_chip;
	dgc->num_chips = numchips;
	dgc->irq_flags_to_set = info->irq_flags_to_set;
	dgc->irq_flags_to_clear = info->irq_flags_to_clear;
	dgc->gc_flags = info->gc_flags;
	dgc->exit = info->exit;
	d->gc = dgc;

	u8 *tmp = reinterpret_cast<u8 *>(dgc) + dgc_sz;
	for (i = 0; i < numchips; i++) {
		auto *gc = reinterpret_cast<irq_chip_generic *>(tmp);
		dgc->gc[i] = gc;
		irq_init_generic_chip(gc, info->name, static_cast<int>(info->num_ct), i * dgc->irqs_per_chip, nullptr,
				      info->handler);
		gc->domain = d;
		if (dgc->gc_flags & IRQ_GC_BE_IO) {
			gc->reg_readl = irq_readl_be;
			gc->reg_writel = irq_writel_be;
		}
		if (info->init) {
			ret = info->init(gc);
			if (ret)
				goto err;
		}

		unsigned long flags;
		raw_spin_lock_irqsave(&gc_lock, flags);
		list_add_tail(&gc->list, &gc_list);
		raw_spin_unlock_irqrestore(&gc_lock, flags);
		tmp += gc_sz;
	}
	return 0;

err:
	while (i--) {
		if (dgc->exit)
			dgc->exit(dgc->gc[i]);
		irq_remove_generic_chip(dgc->gc[i], ~0u, 0, 0);
	}
	d->gc = nullptr;
	kfree(dgc);
	return ret;
}

int __irq_alloc_domain_generic_chips(irq_domain *d, int irqs_per_chip, int num_ct, const char *name,
				     irq_flow_handler_t handler, unsigned int clr, unsigned int set,
				     irq_gc_flags gcflags)
{
	irq_domain_chip_generic_info info = {
		.name = name,
		.handler = handler,
		.irqs_per_chip = static_cast<unsigned int>(irqs_per_chip),
		.num_ct = static_cast<unsigned int>(num_ct),
		.irq_flags_to_clear = clr,
		.irq_flags_to_set = set,
		.gc_flags = gcflags,
		.init = nullptr,
		.exit = nullptr,
	};

	return irq_domain_alloc_generic_chips(d, &info);
}

void irq_domain_remove_generic_chips(irq_domain *d)
{
	irq_domain_chip_generic *dgc = domain_gc(d);

	if (!dgc)
		return;
	for (unsigned int i = 0; i < dgc->num_chips; i++) {
		if (dgc->exit)
			dgc->exit(dgc->gc[i]);
		irq_remove_generic_chip(dgc->gc[i], ~0u, 0, 0);
	}
	d->gc = nullptr;
	kfree(dgc);
}

static irq_chip_generic *__irq_get_domain_generic_chip(irq_domain *d, unsigned int hw_irq)
{
	irq_domain_chip_generic *dgc = domain_gc(d);

	if (!dgc)
		return ERR_PTR<irq_chip_generic>(-ENODEV);
	unsigned int idx = hw_irq / dgc->irqs_per_chip;
	if (idx >= dgc->num_chips)
		return ERR_PTR<irq_chip_generic>(-EINVAL);
	return dgc->gc[idx];
}

irq_chip_generic *irq_get_domain_generic_chip(irq_domain *d, unsigned int hw_irq)
{
	irq_chip_generic *gc = __irq_get_domain_generic_chip(d, hw_irq);

	return IS_ERR(gc) ? nullptr : gc;
}

int irq_map_generic_chip(irq_domain *d, unsigned int virq, u32 hw_irq)
{
	irq_data *data = irq_domain_get_irq_data(d, virq);
	irq_domain_chip_generic *dgc = domain_gc(d);
	irq_chip_generic *gc = __irq_get_domain_generic_chip(d, hw_irq);

	if (IS_ERR(gc))
		return static_cast<int>(PTR_ERR(gc));

	unsigned int idx = hw_irq % dgc->irqs_per_chip;

	if (test_bit(idx, &gc->excluded))
		return -ENOTSUPP;
	if (test_bit(idx, &gc->installed))
		return -EBUSY;

	irq_chip_type *ct = gc->chip_types;

	// The caches start at the first line mapped, when the driver has set the
	// registers up.
	if (!gc->installed) {
		raw_spin_lock(&gc->lock);
		irq_gc_init_mask_cache(gc, dgc->gc_flags);
		raw_spin_unlock(&gc->lock);
	}

	set_bit(idx, &gc->installed);

	if (!(dgc->gc_flags & IRQ_GC_NO_MASK) && data)
		irq_gc_set_line_mask(ct, data, idx);

	irq_domain_set_info(d, virq, hw_irq, &ct->chip, gc, ct->handler, nullptr, nullptr);
	irq_modify_status(virq, dgc->irq_flags_to_clear, dgc->irq_flags_to_set);
	return 0;
}

void irq_unmap_generic_chip(irq_domain *d, unsigned int virq)
{
	irq_data *data = irq_domain_get_irq_data(d, virq);

	if (!data)
		return;
	unsigned int hw_irq = data->hwirq;
	irq_chip_generic *gc = irq_get_domain_generic_chip(d, hw_irq);
	if (!gc)
		return;

	clear_bit(hw_irq % domain_gc(d)->irqs_per_chip, &gc->installed);
	irq_domain_set_info(d, virq, hw_irq, &no_irq_chip, nullptr, nullptr, nullptr, nullptr);
}

const irq_domain_operations irq_generic_chip_ops = {
	.map = irq_map_generic_chip,
	.unmap = irq_unmap_generic_chip,
	.xlate = irq_domain_xlate_onetwocell,
};

// The first line of a chip: for a domain chip the lowest one mapped.
static irq_data *irq_gc_get_irq_data(irq_chip_generic *gc)
{
	unsigned int virq;

	if (!gc->domain)
		return irq_get_irq_data(gc->irq_base);

	if (!gc->installed)
		return nullptr;
	virq = irq_find_mapping(gc->domain, gc->irq_base + __ffs(gc->installed));
	return virq ? irq_get_irq_data(virq) : nullptr;
}

void irq_gc_shutdown()
{
	raw_spin_lock(&gc_lock);
	for (irq_chip_generic *gc : list_entries<&irq_chip_generic::list>(&gc_list)) {
		irq_chip_type *ct = gc->chip_types;
		if (ct->chip.irq_pm_shutdown) {
			irq_data *data = irq_gc_get_irq_data(gc);
			if (data)
				ct->chip.irq_pm_shutdown(data);
		}
	}
	raw_spin_unlock(&gc_lock);
}

static const syscore_ops irq_gc_syscore_ops = {
	.shutdown = [](void *) { irq_gc_shutdown(); },
};

static syscore irq_gc_syscore = { .ops = &irq_gc_syscore_ops };

static int __init irq_gc_init_ops()
{
	register_syscore(&irq_gc_syscore);
	return 0;
}
device_initcall(irq_gc_init_ops);
