// The processor's own interrupt controller: lines IP0 to IP7 as interrupts 16
// to 23, masked in Status and pending in Cause. On an MT core the two software
// lines are handed out as inter-processor interrupts between sibling VPEs.
#include <arch/cpu-features.h>
#include <arch/irq.h>
#include <arch/irqflags.h>
#include <arch/mipsmtregs.h>
#include <arch/mipsregs.h>
#include <arch/smp.h>
#include <arch/traps.h>
#include <vorna/bitops.h>
#include <vorna/errno.h>
#include <vorna/irq.h>
#include <vorna/irqchip.h>
#include <vorna/irqdomain.h>
#include <vorna/of.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

constexpr u32 CAUSEF_IP = 0xff00;
constexpr unsigned int CAUSEB_IP = 8;
constexpr unsigned int STATUSB_IP0 = 8;

static irq_domain *mips_cpu_domain;
static irq_domain *ipi_domain;

static inline void set_c0_status_bits(u32 set) { write_c0_status(read_c0_status() | set); }
static inline void clear_c0_status_bits(u32 clr) { write_c0_status(read_c0_status() & ~clr); }
static inline void clear_c0_cause_bits(u32 clr) { __write_c0(13, 0, read_c0_cause() & ~clr); }

void unmask_mips_irq(irq_data *d)
{
	set_c0_status_bits(1u << (STATUSB_IP0 + d->hwirq));
}

void mask_mips_irq(irq_data *d)
{
	clear_c0_status_bits(1u << (STATUSB_IP0 + d->hwirq));
}

static irq_chip mips_cpu_irq_controller = {
	.name = "MIPS",
	.irq_enable = unmask_mips_irq,
	.irq_disable = mask_mips_irq,
	.irq_ack = mask_mips_irq,
	.irq_mask = mask_mips_irq,
	.irq_mask_ack = mask_mips_irq,
	.irq_unmask = unmask_mips_irq,
	.irq_eoi = unmask_mips_irq,
};

// A sibling may set our software bits at the same moment, so the core's
// other VPEs stop while a request is set or dropped. Two VPEs that each stop
// the other at once (the emulator runs them on separate host threads) would
// both be left stopped, so the stops take turns under one lock.
static DEFINE_RAW_SPINLOCK(sw_request_lock);

static void clear_sw_request(irq_data *d)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sw_request_lock, flags);
	u32 vpflags = dvpe();
	clear_c0_cause_bits(1u << (CAUSEB_IP + d->hwirq));
	if (vpflags & MVPCONTROL_EVP)
		__raw_evpe();
	raw_spin_unlock_irqrestore(&sw_request_lock, flags);
}

void mips_mt_cpu_irq_ack(irq_data *d)
{
	clear_sw_request(d);
	mask_mips_irq(d);
}

unsigned int mips_mt_cpu_irq_startup(irq_data *d)
{
	clear_sw_request(d);
	unmask_mips_irq(d);
	return 0;
}

// A software line reaches only the VPEs of the sender's own core.
void mips_mt_send_ipi(irq_data *d, unsigned int cpu)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sw_request_lock, flags);
	WARN_ON(!cpus_are_siblings(smp_processor_id(), cpu));
	u32 vpflags = dvpe();
	write_c0_vpecontrol((read_c0_vpecontrol() & ~VPECONTROL_TARGTC) | (cpu_data[cpu].global_number & 0xff));
	write_tc_c0_cause(read_tc_c0_cause() | (1u << (CAUSEB_IP + d->hwirq)));
	if (vpflags & MVPCONTROL_EVP)
		__raw_evpe();
	raw_spin_unlock_irqrestore(&sw_request_lock, flags);
}

static irq_chip mips_mt_cpu_irq_controller = {
	.name = "MIPS",
	.irq_startup = mips_mt_cpu_irq_startup,
	.irq_enable = unmask_mips_irq,
	.irq_disable = mask_mips_irq,
	.irq_ack = mips_mt_cpu_irq_ack,
	.irq_mask = mask_mips_irq,
	.irq_mask_ack = mips_mt_cpu_irq_ack,
	.irq_unmask = unmask_mips_irq,
	.irq_eoi = unmask_mips_irq,
	.ipi_send_single = mips_mt_send_ipi,
};

extern "C" void plat_irq_dispatch()
{
	unsigned long pending = ((read_c0_cause() & read_c0_status()) & CAUSEF_IP) >> CAUSEB_IP;

	if (!pending) {
		spurious_interrupt();
		return;
	}
	// Read once: lines raised meanwhile wait for the next exception. IP7 first.
	while (pending) {
		unsigned int line = __fls(pending);
		if (line < 2 && ipi_domain)
			do_domain_IRQ(ipi_domain, line);
		else
			do_domain_IRQ(mips_cpu_domain, line);
		pending &= ~(1ul << line);
	}
}

static int mips_cpu_intc_map(irq_domain *d, unsigned int irq, u32 hw)
{
	irq_chip *chip = hw < 2 && cpu_has_mipsmt ? &mips_mt_cpu_irq_controller : &mips_cpu_irq_controller;

	if (cpu_has_vint)
		set_vi_handler(int(hw), plat_irq_dispatch);
	irq_set_chip_and_handler(irq, chip, handle_percpu_irq);
	return 0;
}

static const irq_domain_operations mips_cpu_intc_irq_domain_ops = {
	.map = mips_cpu_intc_map,
	.xlate = irq_domain_xlate_onecell,
};

static int mips_cpu_ipi_alloc(irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	unsigned long *allocated = static_cast<unsigned long *>(domain->host_data);

	for (unsigned int i = 0; i < nr_irqs; i++) {
		unsigned int hwirq = 0;
		while (hwirq < 2 && (*allocated & (1ul << hwirq)))
			hwirq++;
		if (hwirq == 2)
			return -EBUSY;
		*allocated |= 1ul << hwirq;

		int ret = irq_domain_set_hwirq_and_chip(domain, virq + i, hwirq, &mips_mt_cpu_irq_controller, nullptr);
		if (ret)
			return ret;
		ret = irq_domain_set_hwirq_and_chip(domain->parent, virq + i, hwirq, &mips_mt_cpu_irq_controller,
						    nullptr);
		if (ret)
			return ret;
		ret = irq_set_irq_type(virq + i, IRQ_TYPE_LEVEL_HIGH);
		if (ret)
			return ret;
	}
	return 0;
}

static int mips_cpu_ipi_match(irq_domain *d, device_node *node, irq_domain_bus_token bus_token)
{
	bool is_ipi = bus_token == DOMAIN_BUS_IPI && d->bus_token == DOMAIN_BUS_IPI;
	return is_ipi && (!node || of_fwnode_handle(node) == d->fwnode);
}

static const irq_domain_operations mips_cpu_ipi_chip_ops = {
	.match = mips_cpu_ipi_match,
	.alloc = mips_cpu_ipi_alloc,
};

static void mips_cpu_register_ipi_domain(device_node *of_node)
{
	void *ipi_domain_state = kzalloc(sizeof(unsigned long), GFP_KERNEL);
	irq_domain_info info = {};
	info.fwnode = of_node ? of_fwnode_handle(of_node) : nullptr;
	info.domain_flags = IRQ_DOMAIN_FLAG_IPI_SINGLE;
	info.size = 2;
	info.hwirq_max = 2;
	info.ops = &mips_cpu_ipi_chip_ops;
	info.host_data = ipi_domain_state;
	info.parent = mips_cpu_domain;

	irq_domain *d = ipi_domain_state ? irq_domain_instantiate(&info) : nullptr;
	if (!d || IS_ERR(d))
		panic("Failed to add MIPS CPU IPI domain");
	irq_domain_update_bus_token(d, DOMAIN_BUS_IPI);
	ipi_domain = d;
}

static void __mips_cpu_irq_init(device_node *of_node)
{
	// Nothing enabled and no software request left over from the firmware.
	clear_c0_status_bits(ST0_IM);
	clear_c0_cause_bits(CAUSEF_IP);

	mips_cpu_domain = irq_domain_create_legacy(of_node ? of_fwnode_handle(of_node) : nullptr, 8,
						   MIPS_CPU_IRQ_BASE, 0, &mips_cpu_intc_irq_domain_ops, nullptr);
	if (!mips_cpu_domain)
		panic("Failed to add irqdomain for MIPS CPU");

	ipi_domain = nullptr;
	if (cpu_has_mipsmt)
		mips_cpu_register_ipi_domain(of_node);
}

void mips_cpu_irq_init()
{
	__mips_cpu_irq_init(nullptr);
}

int mips_cpu_irq_of_init(device_node *of_node, device_node *parent)
{
	(void)parent;
	__mips_cpu_irq_init(of_node);
	return 0;
}
