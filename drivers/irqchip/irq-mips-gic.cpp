// The MIPS Global Interrupt Controller: up to 256 shared interrupts, each routed
// to one VP and pin, seven local interrupts per VP, and software-raised shared
// interrupts as IPIs. Set-up from the device tree, the GIC and IPI domains,
// dispatch, the chip operations and each processor's local start-up.
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/irq.h>
#include <arch/mips-cm.h>
#include <arch/mips-gic.h>
#include <arch/traps.h>
#include <vorna/bitmap.h>
#include <vorna/bitops.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/irq.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/of.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

volatile void *mips_gic_base;

namespace {

unsigned int gic_shared_intrs;
// The GIC output pin every interrupt is routed to (0 = IP2; 0 in EIC mode).
unsigned int gic_cpu_pin;
irq_domain *gic_irq_domain;
// Routing, trigger and affinity changes, the all-VP local records and start-up.
DEFINE_RAW_SPINLOCK(gic_lock);

DECLARE_BITMAP(ipi_resrv, GIC_MAX_INTRS);
DECLARE_BITMAP(ipi_available, GIC_MAX_INTRS);

// Per processor: the shared interrupts unmasked and routed to it. Dispatch
// delivers only these, so a line pending for another VP is left to that VP.
struct gic_pcpu_mask {
	DECLARE_BITMAP(pcpu_mask, GIC_MAX_INTRS);
};
gic_pcpu_mask pcpu_masks[NR_CPUS];

// The timer, performance counter and fast debug channel are programmed on every
// VP alike: their routing and whether they are unmasked live here and are
// applied to each VP as it starts.
struct gic_all_vpes_chip_data {
	u32 map;
	bool unmasked;
};
gic_all_vpes_chip_data gic_all_vpes_chip_data_table[GIC_NUM_LOCAL_INTRS];
// The processors whose local registers gic_cpu_startup has programmed; an
// all-VP mask or unmask reaches exactly these (under gic_lock).
cpumask gic_started_cpus;

// Bitmap registers: bit n of a map is bit n % 32 of word n / 32.
void gic_set_bitmap_bit(unsigned int reg, unsigned int n)
{
	write_gic(reg + 4 * (n / 32), 1u << (n % 32));
}

bool gic_test_bitmap_bit(unsigned int reg, unsigned int n)
{
	return read_gic(reg + 4 * (n / 32)) & (1u << (n % 32));
}

void gic_change_bitmap_bit(unsigned int reg, unsigned int n, bool val)
{
	unsigned int off = reg + 4 * (n / 32);
	u32 v = read_gic(off);
	u32 bit = 1u << (n % 32);
	write_gic(off, val ? v | bit : v & ~bit);
}

// Reads a whole register bitmap of `nbits` bits into `map`.
void gic_read_bitmap(unsigned int reg, unsigned long *map, unsigned int nbits)
{
	constexpr unsigned int words_per_long = BITS_PER_LONG / 32;

	bitmap_zero(map, nbits);
	for (unsigned int w = 0; w < DIV_ROUND_UP(nbits, 32u); w++)
		map[w / words_per_long] |= static_cast<unsigned long>(read_gic(reg + 4 * w))
					   << (32 * (w % words_per_long));
}

// The n-th 32-bit cell of a property, false when the property is shorter.
bool gic_read_cell(const device_node *node, const char *name, unsigned int n, u32 *out)
{
	int len;
	auto *cells = static_cast<const u8 *>(of_get_property(node, name, &len));

	if (!cells || len < 0 || static_cast<unsigned int>(len) / 4 <= n)
		return false;
	const u8 *c = cells + 4 * n;
	*out = u32(c[0]) << 24 | u32(c[1]) << 16 | u32(c[2]) << 8 | c[3];
	return true;
}

// The first address range of the node's "reg", in its parent's cell sizes.
bool gic_node_range(const device_node *node, phys_addr_t *base, u32 *size)
{
	u32 na = 2, ns = 1;
	const device_node *parent = node->parent;

	if (parent) {
		gic_read_cell(parent, "#address-cells", 0, &na);
		gic_read_cell(parent, "#size-cells", 0, &ns);
	}
	if (na < 1 || na > 2 || ns < 1 || ns > 2)
		return false;
	u32 cells[4];
	for (unsigned int i = 0; i < na + ns; i++)
		if (!gic_read_cell(node, "reg", i, &cells[i]))
			return false;
	// Physical addresses here are 32 bits wide: a range above them is unusable.
	if ((na == 2 && cells[0]) || (ns == 2 && cells[na]))
		return false;
	*base = cells[na - 1];
	*size = cells[na + ns - 1];
	return *size != 0;
}

bool gic_local_irq_is_routable(unsigned int intr)
{
	// In EIC mode every local interrupt can be routed.
	if (cpu_has_veic)
		return true;
	u32 ctl = read_gic(GIC_VL_CTL);
	switch (intr) {
	case GIC_LOCAL_INT_TIMER:
		return ctl & GIC_VX_CTL_TIMER_ROUTABLE;
	case GIC_LOCAL_INT_PERFCTR:
		return ctl & GIC_VX_CTL_PERFCNT_ROUTABLE;
	case GIC_LOCAL_INT_FDC:
		return ctl & GIC_VX_CTL_FDC_ROUTABLE;
	case GIC_LOCAL_INT_SWINT0:
	case GIC_LOCAL_INT_SWINT1:
		return ctl & GIC_VX_CTL_SWINT_ROUTABLE;
	default:
		return true;
	}
}

unsigned int gic_effective_cpu(const irq_data *d)
{
	unsigned int cpu = cpumask_first(irq_data_get_effective_affinity(d));
	return cpu < NR_CPUS ? cpu : 0;
}

void gic_clear_pcpu_masks(unsigned int intr)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		clear_bit(intr, pcpu_masks[cpu].pcpu_mask);
}

// Routes shared interrupt `intr` to processor `cpu`; gic_lock held.
void gic_route_shared_locked(irq_data *d, unsigned int intr, unsigned int cpu)
{
	irq_data_update_effective_affinity(d, cpumask_of(cpu));
	write_gic(GIC_SH_MAP_PIN(intr), GIC_MAP_PIN_MAP_TO_PIN | gic_cpu_pin);
	write_gic(GIC_SH_MAP_VP(intr), 1u << mips_gic_vp_id(cpu));
}

void gic_route_shared(irq_data *d, unsigned int intr, unsigned int cpu)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&gic_lock, flags);
	gic_route_shared_locked(d, intr, cpu);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
}

// Shared interrupt chips.

void gic_mask_irq(irq_data *d)
{
	unsigned int intr = GIC_HWIRQ_TO_SHARED(d->hwirq);

	gic_set_bitmap_bit(GIC_SH_RMASK, intr);
	gic_clear_pcpu_masks(intr);
}

void gic_unmask_irq(irq_data *d)
{
	unsigned int intr = GIC_HWIRQ_TO_SHARED(d->hwirq);

	gic_set_bitmap_bit(GIC_SH_SMASK, intr);
	gic_clear_pcpu_masks(intr);
	set_bit(intr, pcpu_masks[gic_effective_cpu(d)].pcpu_mask);
}

void gic_ack_irq(irq_data *d)
{
	write_gic(GIC_SH_WEDGE, GIC_HWIRQ_TO_SHARED(d->hwirq));
}

void gic_send_ipi(irq_data *d, unsigned int cpu)
{
	// The line is routed to its processor for good, so only raising it is left.
	write_gic(GIC_SH_WEDGE, GIC_WEDGE_RW | GIC_HWIRQ_TO_SHARED(d->hwirq));
}

int gic_set_type(irq_data *d, unsigned int type);
int gic_set_affinity(irq_data *d, const cpumask *mask, bool force);

irq_chip gic_level_irq_controller = {
	.name = "MIPS GIC",
	.irq_mask = gic_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_set_type = gic_set_type,
};

irq_chip gic_edge_irq_controller = {
	.name = "MIPS GIC",
	.irq_ack = gic_ack_irq,
	.irq_mask = gic_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_set_type = gic_set_type,
	.ipi_send_single = gic_send_ipi,
};

int gic_set_type(irq_data *d, unsigned int type)
{
	unsigned int intr = GIC_HWIRQ_TO_SHARED(d->hwirq);
	bool pol, trig, dual = false;

	switch (type & IRQ_TYPE_SENSE_MASK) {
	case IRQ_TYPE_EDGE_FALLING:
		pol = false, trig = true;
		break;
	case IRQ_TYPE_EDGE_RISING:
		pol = true, trig = true;
		break;
	case IRQ_TYPE_EDGE_BOTH:
		pol = false, trig = true, dual = true;
		break;
	case IRQ_TYPE_LEVEL_LOW:
		pol = false, trig = false;
		break;
	default:
		pol = true, trig = false;
		break;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&gic_lock, flags);
	gic_change_bitmap_bit(GIC_SH_POL, intr, pol);
	gic_change_bitmap_bit(GIC_SH_TRIG, intr, trig);
	gic_change_bitmap_bit(GIC_SH_DUAL, intr, dual);
	// The caller holds the descriptor's lock: switch chip and flow directly.
	d->chip = trig ? &gic_edge_irq_controller : &gic_level_irq_controller;
	irq_to_desc(d->irq)->handle_irq = trig ? handle_edge_irq : handle_level_irq;
	raw_spin_unlock_irqrestore(&gic_lock, flags);
	return 0;
}

int gic_set_affinity(irq_data *d, const cpumask *mask, bool force)
{
	unsigned int intr = GIC_HWIRQ_TO_SHARED(d->hwirq);
	unsigned int cpu = force ? cpumask_first(mask) : cpumask_first_and(mask, cpu_online_mask);

	if (cpu >= nr_cpu_ids)
		return -EINVAL;

	unsigned long flags;
	raw_spin_lock_irqsave(&gic_lock, flags);
	gic_route_shared_locked(d, intr, cpu);
	gic_clear_pcpu_masks(intr);
	if (gic_test_bitmap_bit(GIC_SH_MASK, intr))
		set_bit(intr, pcpu_masks[cpu].pcpu_mask);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
	return IRQ_SET_MASK_OK_DONE;
}

// Local interrupt chips.

void gic_mask_local_irq(irq_data *d)
{
	write_gic(GIC_VL_RMASK, 1u << d->hwirq);
}

void gic_unmask_local_irq(irq_data *d)
{
	write_gic(GIC_VL_SMASK, 1u << d->hwirq);
}

irq_chip gic_local_irq_controller = {
	.name = "MIPS GIC Local",
	.irq_mask = gic_mask_local_irq,
	.irq_unmask = gic_unmask_local_irq,
};

// Writes `bits` to local register `reg` of every started VP: the running one
// directly, the others through the other-VP section. gic_lock held, so the
// other-VP selector of this VP is ours until we are done.
void gic_write_local_all_vps(unsigned int reg, u32 bits)
{
	unsigned int self = smp_processor_id();
	unsigned int cpu;

	for_each_cpu(cpu, &gic_started_cpus) {
		if (cpu == self) {
			write_gic(reg, bits);
			continue;
		}
		write_gic(GIC_VL_OTHER_ADDR, mips_gic_vp_id(cpu));
		write_gic(reg + GIC_VO_OFFSET, bits);
	}
}

// The record says whether a VP starting later unmasks the interrupt; the VPs
// already started get the change at once.
void gic_mask_local_irq_all_vpes(irq_data *d)
{
	auto *cd = static_cast<gic_all_vpes_chip_data *>(irq_data_get_irq_chip_data(d));
	unsigned long flags;

	raw_spin_lock_irqsave(&gic_lock, flags);
	cd->unmasked = false;
	gic_write_local_all_vps(GIC_VL_RMASK, 1u << d->hwirq);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
}

void gic_unmask_local_irq_all_vpes(irq_data *d)
{
	auto *cd = static_cast<gic_all_vpes_chip_data *>(irq_data_get_irq_chip_data(d));
	unsigned long flags;

	raw_spin_lock_irqsave(&gic_lock, flags);
	cd->unmasked = true;
	gic_write_local_all_vps(GIC_VL_SMASK, 1u << d->hwirq);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
}

irq_chip gic_all_vpes_local_irq_controller = {
	.name = "MIPS GIC Local",
	.irq_mask = gic_mask_local_irq_all_vpes,
	.irq_unmask = gic_unmask_local_irq_all_vpes,
};

// Dispatch.

void gic_deliver(unsigned int hwirq, bool chained)
{
	if (chained)
		generic_handle_domain_irq(gic_irq_domain, hwirq);
	else
		do_domain_IRQ(gic_irq_domain, hwirq);
}

void gic_handle_local_int(bool chained)
{
	unsigned long pending = read_gic(GIC_VL_PEND) & read_gic(GIC_VL_MASK);
	unsigned int intr;

	pending &= (1ul << GIC_NUM_LOCAL_INTRS) - 1;
	for_each_set_bit(intr, &pending, GIC_NUM_LOCAL_INTRS)
		gic_deliver(GIC_LOCAL_TO_HWIRQ(intr), chained);
}

void gic_handle_shared_int(bool chained)
{
	DECLARE_BITMAP(pending, GIC_MAX_INTRS);
	unsigned long *pcpu_mask = pcpu_masks[smp_processor_id()].pcpu_mask;
	unsigned int intr;

	gic_read_bitmap(GIC_SH_PEND, pending, gic_shared_intrs);
	bitmap_and(pending, pending, pcpu_mask, gic_shared_intrs);
	for_each_set_bit(intr, pending, gic_shared_intrs)
		gic_deliver(GIC_SHARED_TO_HWIRQ(intr), chained);
}

// Domains.

int gic_shared_irq_domain_map(irq_domain *d, unsigned int virq, u32 hwirq)
{
	unsigned int intr = GIC_HWIRQ_TO_SHARED(hwirq);

	// Reserved interrupts are handed out by the IPI domain only.
	if (test_bit(intr, ipi_resrv))
		return -EBUSY;
	irq_domain_set_info(d, virq, hwirq, &gic_level_irq_controller, nullptr, handle_level_irq, nullptr,
			    nullptr);
	irq_data *data = irq_domain_get_irq_data(d, virq);
	irqd_set(data, IRQST_SINGLE_TARGET);
	gic_route_shared(data, intr, 0);
	return 0;
}

int gic_irq_domain_map(irq_domain *d, unsigned int virq, u32 hwirq)
{
	if (hwirq >= GIC_SHARED_HWIRQ_BASE)
		return gic_shared_irq_domain_map(d, virq, hwirq);

	unsigned int intr = hwirq;
	if (!gic_local_irq_is_routable(intr))
		return -EPERM;

	switch (intr) {
	case GIC_LOCAL_INT_TIMER:
	case GIC_LOCAL_INT_PERFCTR:
	case GIC_LOCAL_INT_FDC: {
		gic_all_vpes_chip_data *cd = &gic_all_vpes_chip_data_table[intr];
		unsigned long flags;

		raw_spin_lock_irqsave(&gic_lock, flags);
		cd->map = GIC_MAP_PIN_MAP_TO_PIN | gic_cpu_pin;
		raw_spin_unlock_irqrestore(&gic_lock, flags);
		irq_domain_set_info(d, virq, hwirq, &gic_all_vpes_local_irq_controller, cd, handle_percpu_irq,
				    nullptr, nullptr);
		break;
	}
	default:
		irq_domain_set_info(d, virq, hwirq, &gic_local_irq_controller, nullptr, handle_percpu_devid_irq,
				    nullptr, nullptr);
		irq_set_percpu_devid(virq);
		break;
	}
	return 0;
}

// Specifier cells: kind (0 shared, 1 local), number, trigger flags. A number
// the controller does not have is refused rather than aliased onto another line.
int gic_translate_cells(const u32 *intspec, unsigned int intsize, unsigned long *out_hwirq,
			unsigned int *out_type)
{
	if (intsize != 3)
		return -EINVAL;
	switch (intspec[0]) {
	case 0:
		if (intspec[1] >= gic_shared_intrs)
			return -EINVAL;
		*out_hwirq = GIC_SHARED_TO_HWIRQ(intspec[1]);
		break;
	case 1:
		if (intspec[1] >= GIC_NUM_LOCAL_INTRS)
			return -EINVAL;
		*out_hwirq = GIC_LOCAL_TO_HWIRQ(intspec[1]);
		break;
	default:
		return -EINVAL;
	}
	*out_type = intspec[2] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int gic_irq_domain_xlate(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			 unsigned long *out_hwirq, unsigned int *out_type)
{
	return gic_translate_cells(intspec, intsize, out_hwirq, out_type);
}

int gic_irq_domain_alloc(irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	auto *fwspec = static_cast<irq_firmware_spec *>(arg);
	unsigned long hwirq;
	unsigned int type;

	int ret = gic_translate_cells(fwspec->param, static_cast<unsigned int>(fwspec->param_count), &hwirq,
				      &type);
	if (ret)
		return ret;
	return gic_irq_domain_map(d, virq, static_cast<u32>(hwirq));
}

void gic_irq_domain_free(irq_domain *d, unsigned int virq, unsigned int nr_irqs)
{
}

const irq_domain_operations gic_irq_domain_ops = {
	.map = gic_irq_domain_map,
	.xlate = gic_irq_domain_xlate,
	.alloc = gic_irq_domain_alloc,
	.free = gic_irq_domain_free,
};

int gic_ipi_domain_xlate(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			 unsigned long *out_hwirq, unsigned int *out_type)
{
	// IPIs are allocated, never described by specifiers.
	*out_hwirq = 0;
	*out_type = IRQ_TYPE_EDGE_RISING;
	return 0;
}

// Hands out `nr_irqs` consecutive reserved interrupts, one per processor of the
// mask in `arg`, each routed to its processor for good.
int gic_ipi_domain_alloc(irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	auto *ipimask = static_cast<const cpumask *>(arg);
	unsigned int base = static_cast<unsigned int>(find_first_bit(ipi_available, gic_shared_intrs));
	unsigned long flags;

	if (base == gic_shared_intrs)
		return -ENOMEM;
	// The whole range must be available.
	if (nr_irqs > gic_shared_intrs - base)
		return -EBUSY;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (!test_bit(base + i, ipi_available))
			return -EBUSY;
	raw_spin_lock_irqsave(&gic_lock, flags);
	bitmap_clear(ipi_available, base, nr_irqs);
	raw_spin_unlock_irqrestore(&gic_lock, flags);

	int ret = 0;
	unsigned int i = 0, cpu;
	for_each_cpu(cpu, ipimask) {
		if (i == nr_irqs)
			break;
		u32 hwirq = GIC_SHARED_TO_HWIRQ(base + i);

		ret = irq_domain_set_hwirq_and_chip(d, virq + i, hwirq, &gic_edge_irq_controller, nullptr);
		if (ret)
			goto error;
		ret = irq_domain_set_hwirq_and_chip(d->parent, virq + i, hwirq, &gic_edge_irq_controller, nullptr);
		if (ret)
			goto error;
		irq_data *data = irq_get_irq_data(virq + i);
		irq_data_update_effective_affinity(data, cpumask_of(cpu));
		ret = irq_set_irq_type(virq + i, IRQ_TYPE_EDGE_RISING);
		if (ret)
			goto error;
		gic_route_shared(data, base + i, cpu);
		i++;
	}
	return 0;

error:
	raw_spin_lock_irqsave(&gic_lock, flags);
	bitmap_set(ipi_available, base, nr_irqs);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
	return ret;
}

void gic_ipi_domain_free(irq_domain *d, unsigned int virq, unsigned int nr_irqs)
{
	irq_data *data = irq_domain_get_irq_data(d, virq);
	unsigned long flags;

	if (!data)
		return;
	raw_spin_lock_irqsave(&gic_lock, flags);
	bitmap_set(ipi_available, GIC_HWIRQ_TO_SHARED(data->hwirq), nr_irqs);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
}

int gic_ipi_domain_match(irq_domain *d, device_node *node, irq_domain_bus_token bus_token)
{
	if (bus_token != DOMAIN_BUS_IPI || d->bus_token != bus_token)
		return false;
	return !node || d->fwnode == of_fwnode_handle(node);
}

const irq_domain_operations gic_ipi_domain_ops = {
	.match = gic_ipi_domain_match,
	.xlate = gic_ipi_domain_xlate,
	.alloc = gic_ipi_domain_alloc,
	.free = gic_ipi_domain_free,
};

// Set-up helpers.

// The first processor line neither reserved by the tree nor a software
// interrupt, or -1.
int gic_choose_cpu_vector(const device_node *node)
{
	unsigned long reserved = (1ul << 0) | (1ul << 1);
	u32 v;

	for (unsigned int i = 0; gic_read_cell(node, "mti,reserved-cpu-vectors", i, &v); i++)
		if (v < 8)
			reserved |= 1ul << v;
	for (int line = 0; line < 8; line++)
		if (!(reserved & (1ul << line)))
			return line;
	return -1;
}

// Every shared interrupt active high, level, masked.
void gic_reset_shared()
{
	for (unsigned int i = 0; i < gic_shared_intrs; i++) {
		gic_change_bitmap_bit(GIC_SH_POL, i, true);
		gic_change_bitmap_bit(GIC_SH_TRIG, i, false);
		gic_set_bitmap_bit(GIC_SH_RMASK, i);
	}
}

// Driver state back to its start, for a (re)probe.
void gic_reset_state()
{
	bitmap_zero(ipi_resrv, GIC_MAX_INTRS);
	bitmap_zero(ipi_available, GIC_MAX_INTRS);
	for (gic_pcpu_mask &m : pcpu_masks)
		bitmap_zero(m.pcpu_mask, GIC_MAX_INTRS);
	for (gic_all_vpes_chip_data &cd : gic_all_vpes_chip_data_table)
		cd = {};
	cpumask_clear(&gic_started_cpus);
}

}  // namespace

unsigned int mips_gic_vp_id(unsigned int cpu)
{
	u32 gn = cpu_data[cpu].global_number;
	unsigned int core = (gn & MIPS_GLOBALNUMBER_CORE) >> MIPS_GLOBALNUMBER_CORE_SHIFT;
	unsigned int vp = gn & MIPS_GLOBALNUMBER_VP;
	unsigned int width;

	if (mips_cm_revision() >= CM_REV_CM3)
		width = read_gcr(GCR_SYS_CONFIG2) & GCR_SYS_CONFIG2_MAXVPW;
	else if (mips_cm_present())
		width = (read_gcr(GCR_CL_CONFIG) & GCR_CL_CONFIG_PVPE) + 1;
	else
		width = 1;	// without a manager, cores are not numbered apart from VPs
	if (!width)
		width = 1;
	return core * width + vp;
}

int gic_register_ipi_domain(device_node *node)
{
	irq_domain_info info = {};
	info.fwnode = node ? of_fwnode_handle(node) : nullptr;
	info.domain_flags = IRQ_DOMAIN_FLAG_IPI_PER_CPU;
	info.size = GIC_NUM_LOCAL_INTRS + gic_shared_intrs;
	info.hwirq_max = info.size;
	info.ops = &gic_ipi_domain_ops;
	info.parent = gic_irq_domain;

	irq_domain *d = irq_domain_instantiate(&info);
	if (IS_ERR(d)) {
		pr_err("irq-mips-gic: Failed to add IPI domain");
		return -ENXIO;
	}
	irq_domain_update_bus_token(d, DOMAIN_BUS_IPI);

	u32 first, count;
	if (node && gic_read_cell(node, "mti,reserved-ipi-vectors", 0, &first) &&
	    gic_read_cell(node, "mti,reserved-ipi-vectors", 1, &count)) {
		// The range comes from the tree: it must lie inside the controller.
		if (first >= gic_shared_intrs || count > gic_shared_intrs - first) {
			pr_err("irq-mips-gic: Reserved IPI vectors %u+%u exceed %u shared interrupts\n", first,
			       count, gic_shared_intrs);
			irq_domain_remove(d);
			return -EINVAL;
		}
	} else {
		count = 2 * num_possible_cpus();
		if (count > gic_shared_intrs) {
			pr_err("irq-mips-gic: %u shared interrupts cannot hold %u IPIs\n", gic_shared_intrs, count);
			irq_domain_remove(d);
			return -ENXIO;
		}
		first = gic_shared_intrs - count;
	}
	bitmap_set(ipi_resrv, first, count);
	bitmap_copy(ipi_available, ipi_resrv, GIC_MAX_INTRS);
	return 0;
}

void gic_irq_dispatch(irq_desc *desc)
{
	gic_handle_local_int(true);
	gic_handle_shared_int(true);
}

void __gic_irq_dispatch()
{
	gic_handle_local_int(false);
	gic_handle_shared_int(false);
}

void gic_bind_eic_interrupt(int irq, int set)
{
	// Vector numbers start at 1.
	write_gic(GIC_VL_EIC_SHADOW_SET(static_cast<unsigned int>(irq)), static_cast<u32>(set));
}

int gic_get_c0_compare_int()
{
	if (!gic_local_irq_is_routable(GIC_LOCAL_INT_TIMER))
		return static_cast<int>(MIPS_CPU_IRQ_BASE) + cp0_compare_irq;
	return static_cast<int>(irq_create_mapping(gic_irq_domain, GIC_LOCAL_TO_HWIRQ(GIC_LOCAL_INT_TIMER)));
}

int gic_get_c0_perfcount_int()
{
	if (!gic_local_irq_is_routable(GIC_LOCAL_INT_PERFCTR)) {
		if (cp0_perfcount_irq < 0)
			return -1;
		return static_cast<int>(MIPS_CPU_IRQ_BASE) + cp0_perfcount_irq;
	}
	return static_cast<int>(irq_create_mapping(gic_irq_domain, GIC_LOCAL_TO_HWIRQ(GIC_LOCAL_INT_PERFCTR)));
}

int gic_cpu_startup(unsigned int cpu)
{
	u32 ctl = read_gic(GIC_VL_CTL);
	write_gic(GIC_VL_CTL, cpu_has_veic ? ctl | GIC_VX_CTL_EIC : ctl & ~GIC_VX_CTL_EIC);

	// Every local interrupt of this VP masked until its owner unmasks it.
	write_gic(GIC_VL_RMASK, ~0u);

	unsigned long flags;
	raw_spin_lock_irqsave(&gic_lock, flags);
	constexpr unsigned int all_vp_intrs[] = {GIC_LOCAL_INT_TIMER, GIC_LOCAL_INT_PERFCTR, GIC_LOCAL_INT_FDC};
	for (unsigned int intr : all_vp_intrs) {
		const gic_all_vpes_chip_data &cd = gic_all_vpes_chip_data_table[intr];

		if (!gic_local_irq_is_routable(intr))
			continue;
		write_gic(GIC_VL_MAP(intr), cd.map);
		if (cd.unmasked)
			write_gic(GIC_VL_SMASK, 1u << intr);
	}
	cpumask_set_cpu(cpu, &gic_started_cpus);
	raw_spin_unlock_irqrestore(&gic_lock, flags);
	return 0;
}

int gic_of_init(device_node *node, device_node *parent)
{
	int cpu_vec = gic_choose_cpu_vector(node);
	if (cpu_vec < 0) {
		pr_err("irq-mips-gic: No CPU vectors available\n");
		return -ENODEV;
	}

	phys_addr_t gic_base;
	u32 gic_len;
	if (!gic_node_range(node, &gic_base, &gic_len)) {
		if (!mips_cm_present()) {
			pr_err("irq-mips-gic: Failed to get memory range\n");
			return -ENODEV;
		}
		// Firmware left the base in the coherence manager.
		gic_base = read_gcr(GCR_GIC_BASE) & ~GCR_GIC_BASE_GICEN;
		gic_len = 0x20000;
		pr_warn("irq-mips-gic: Using inherited base address %pa\n", &gic_base);
	}

	if (mips_cm_present()) {
		write_gcr64(GCR_GIC_BASE, u64(gic_base) | GCR_GIC_BASE_GICEN);
		// The GIC answers at its base only once the enable has taken effect.
		mb();
	}

	void *regs = ioremap_prot(gic_base, gic_len, _CACHE_UNCACHED);
	if (!regs) {
		pr_err("irq-mips-gic: Failed to ioremap gic_base\n");
		return -ENOMEM;
	}
	mips_gic_base = regs;
	gic_reset_state();

	u32 config = read_gic(GIC_SH_CONFIG);
	gic_shared_intrs = (((config & GIC_SH_CONFIG_NUMINTRS) >> GIC_SH_CONFIG_NUMINTRS_SHIFT) + 1) * 8;
	if (gic_shared_intrs > GIC_MAX_INTRS) {
		pr_warn("irq-mips-gic: Using only the first %u of %u shared interrupts\n", GIC_MAX_INTRS,
			gic_shared_intrs);
		gic_shared_intrs = GIC_MAX_INTRS;
	}

	unsigned int chained_irq = 0;
	if (cpu_has_veic) {
		gic_cpu_pin = 0;
		set_vi_handler(1, __gic_irq_dispatch);
	} else {
		gic_cpu_pin = static_cast<unsigned int>(cpu_vec) - 2;
		chained_irq = MIPS_CPU_IRQ_BASE + static_cast<unsigned int>(cpu_vec);
		irq_set_chained_handler_and_data(chained_irq, gic_irq_dispatch, nullptr);
	}

	int ret;
	gic_irq_domain = irq_domain_create_simple(of_fwnode_handle(node), GIC_NUM_LOCAL_INTRS + gic_shared_intrs,
						  0, &gic_irq_domain_ops, nullptr);
	if (!gic_irq_domain) {
		pr_err("irq-mips-gic: Failed to add IRQ domain");
		ret = -ENXIO;
		goto err_dispatch;
	}

	ret = gic_register_ipi_domain(node);
	if (ret)
		goto err_domain;

	board_bind_eic_interrupt = gic_bind_eic_interrupt;
	gic_reset_shared();
	return __cpuhp_setup_state(CPUHP_AP_IRQ_MIPS_GIC_STARTING, "irqchip/mips/gic:starting", true,
				   gic_cpu_startup, nullptr, false);

	// A failed set-up leaves no trace: board code takes a null base for "no GIC".
err_domain:
	irq_domain_remove(gic_irq_domain);
	gic_irq_domain = nullptr;
err_dispatch:
	if (chained_irq)
		irq_set_chained_handler_and_data(chained_irq, nullptr, nullptr);
	else
		set_vi_handler(1, nullptr);
	mips_gic_base = nullptr;
	return ret;
}
