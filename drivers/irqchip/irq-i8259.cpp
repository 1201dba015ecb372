// The PIIX4's i8259 pair: masking, acknowledging and polling its lines, the
// spurious-interrupt check, and delivery as a cascade of the parent line.
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/ioport.h>
#include <vorna/irq.h>
#include <vorna/irqdomain.h>
#include <vorna/of_irq.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/spinlock.h>
#include <vorna/syscore_ops.h>

constexpr unsigned long PIC_MASTER_CMD = 0x20;
constexpr unsigned long PIC_MASTER_IMR = 0x21;
constexpr unsigned long PIC_SLAVE_CMD = 0xa0;
constexpr unsigned long PIC_SLAVE_IMR = 0xa1;

// OCW3: poll, read the in-service register, read the request register.
constexpr u8 OCW3_POLL = 0x0c;
constexpr u8 OCW3_READ_ISR = 0x0b;
constexpr u8 OCW3_READ_IRR = 0x0a;
// OCW2: specific end-of-interrupt for the line in the low bits.
constexpr u8 OCW2_SPECIFIC_EOI = 0x60;

static DEFINE_RAW_SPINLOCK(i8259A_lock);

// Bit n set: line n masked; low byte master, high byte slave.
static unsigned int cached_irq_mask = 0xffff;
static int i8259A_auto_eoi = -1;
static unsigned int spurious_irq_mask;
static int (*i8259_poll)() = i8259_irq;

static inline u8 cached_master_mask() { return u8(cached_irq_mask); }
static inline u8 cached_slave_mask() { return u8(cached_irq_mask >> 8); }

static inline u8 pic_in(unsigned long port)
{
	rmb();
	u8 v = inb(port);
	rmb();
	return v;
}

static inline void pic_out(u8 v, unsigned long port)
{
	mb();
	outb(v, port);
}

static irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

void i8259_set_poll(int (*poll)())
{
	i8259_poll = poll;
}

void disable_8259A_irq(irq_data *d)
{
	unsigned int irq = d->irq - I8259A_IRQ_BASE;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask |= 1u << irq;
	if (irq & 8)
		pic_out(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		pic_out(cached_master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void enable_8259A_irq(irq_data *d)
{
	unsigned int irq = d->irq - I8259A_IRQ_BASE;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask &= ~(1u << irq);
	if (irq & 8)
		pic_out(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		pic_out(cached_master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

// Whether the line's in-service bit is set; the command port is left reading
// the request register again.
static bool i8259A_irq_real(unsigned int irq)
{
	unsigned int mask = 1u << irq;
	bool value;

	if (irq < 8) {
		pic_out(OCW3_READ_ISR, PIC_MASTER_CMD);
		value = pic_in(PIC_MASTER_CMD) & mask;
		pic_out(OCW3_READ_IRR, PIC_MASTER_CMD);
		return value;
	}
	pic_out(OCW3_READ_ISR, PIC_SLAVE_CMD);
	value = pic_in(PIC_SLAVE_CMD) & (mask >> 8);
	pic_out(OCW3_READ_IRR, PIC_SLAVE_CMD);
	return value;
}

// The line stays masked until the flow handler unmasks it after the action;
// the controllers get a specific end-of-interrupt at once.
void mask_and_ack_8259A(irq_data *d)
{
	unsigned int irq = d->irq - I8259A_IRQ_BASE;
	unsigned int irqmask = 1u << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	// A masked line that arrives anyway may be spurious: IR7 and IR15 are
	// raised even when masked.
	if ((cached_irq_mask & irqmask) && !i8259A_irq_real(irq)) {
		if (!(spurious_irq_mask & irqmask)) {
			printk(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
			spurious_irq_mask |= irqmask;
		}
		atomic_inc(&irq_error_count);
		// Acknowledged like a real one below.
	}
	cached_irq_mask |= irqmask;
	if (irq & 8) {
		pic_in(PIC_SLAVE_IMR);	// dummy read
		pic_out(cached_slave_mask(), PIC_SLAVE_IMR);
		pic_out(u8(OCW2_SPECIFIC_EOI + (irq & 7)), PIC_SLAVE_CMD);
		pic_out(u8(OCW2_SPECIFIC_EOI + PIC_CASCADE_IR), PIC_MASTER_CMD);
	} else {
		pic_in(PIC_MASTER_IMR);	// dummy read
		pic_out(cached_master_mask(), PIC_MASTER_IMR);
		pic_out(u8(OCW2_SPECIFIC_EOI + irq), PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	i8259A_auto_eoi = auto_eoi;

	pic_out(0xff, PIC_MASTER_IMR);
	pic_out(0xff, PIC_SLAVE_IMR);

	// ICW1 to ICW4: edge-triggered cascade, vectors 0 and 8, the slave on
	// master IR2, 8086 mode.
	pic_out(0x11, PIC_MASTER_CMD);
	pic_out(I8259A_IRQ_BASE + 0, PIC_MASTER_IMR);
	pic_out(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	pic_out(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);

	pic_out(0x11, PIC_SLAVE_CMD);
	pic_out(I8259A_IRQ_BASE + 8, PIC_SLAVE_IMR);
	pic_out(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	pic_out(0x01, PIC_SLAVE_IMR);

	// With automatic end-of-interrupt the controllers need no acknowledge.
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;

	udelay(100);

	pic_out(cached_master_mask(), PIC_MASTER_IMR);
	pic_out(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

// Called from the parent's handler with interrupts off.
int i8259_irq()
{
	int irq;

	raw_spin_lock(&i8259A_lock);
	pic_out(OCW3_POLL, PIC_MASTER_CMD);
	irq = pic_in(PIC_MASTER_CMD) & 7;
	if (irq == int(PIC_CASCADE_IR)) {
		pic_out(OCW3_POLL, PIC_SLAVE_CMD);
		irq = (pic_in(PIC_SLAVE_CMD) & 7) + 8;
	}
	if (irq == 7) {
		// The master answers 7 when nothing is pending: only a set
		// in-service bit makes it real.
		pic_out(OCW3_READ_ISR, PIC_MASTER_CMD);
		if (!(pic_in(PIC_MASTER_CMD) & 0x80))
			irq = -1;
	}
	raw_spin_unlock(&i8259A_lock);
	return irq < 0 ? irq : int(I8259A_IRQ_BASE) + irq;
}

void i8259A_resume()
{
	if (i8259A_auto_eoi >= 0)
		init_8259A(i8259A_auto_eoi);
}

void i8259A_shutdown()
{
	// No line may interrupt a restart.
	if (i8259A_auto_eoi >= 0) {
		pic_out(0xff, PIC_MASTER_IMR);
		pic_out(0xff, PIC_SLAVE_IMR);
	}
}

static const syscore_ops i8259_syscore_ops = {
	.resume = [](void *) { i8259A_resume(); },
	.shutdown = [](void *) { i8259A_shutdown(); },
};

static syscore i8259_syscore = { .ops = &i8259_syscore_ops };

static resource pic1_resource = { .start = 0x20, .end = 0x21, .name = "pic1", .flags = RES_IO | RES_BUSY };
static resource pic2_resource = { .start = 0xa0, .end = 0xa1, .name = "pic2", .flags = RES_IO | RES_BUSY };

static int i8259A_irq_domain_map(irq_domain *d, unsigned int virq, u32 hw)
{
	irq_set_chip_and_handler(virq, &i8259A_chip, handle_level_irq);
	irq_clear_status_flags(virq, IRQ_NOPROBE);
	return 0;
}

static const irq_domain_operations i8259A_ops = {
	.map = i8259A_irq_domain_map,
	.xlate = irq_domain_xlate_onecell,
};

irq_domain *__init_i8259_irqs(device_node *node)
{
	// A conflict only means somebody registered the ports first.
	insert_resource(&ioport_resource, &pic1_resource);
	insert_resource(&ioport_resource, &pic2_resource);

	init_8259A(0);

	irq_domain *domain = irq_domain_create_legacy(node ? of_fwnode_handle(node) : nullptr, 16,
						      I8259A_IRQ_BASE, 0, &i8259A_ops, nullptr);
	if (!domain)
		panic("Failed to add i8259 IRQ domain");

	// Line 2 carries the slave and is never given to a device.
	if (request_irq(I8259A_IRQ_BASE + PIC_CASCADE_IR, no_action, IRQR_NO_THREAD, "cascade", nullptr))
		pr_err("Failed to register cascade interrupt\n");
	register_syscore(&i8259_syscore);
	return domain;
}

void init_i8259_irqs()
{
	__init_i8259_irqs(nullptr);
}

void i8259_irq_dispatch(irq_desc *desc)
{
	irq_domain *domain = static_cast<irq_domain *>(irq_desc_get_handler_data(desc));
	int irq = i8259_poll();

	if (irq < 0)
		return;
	generic_handle_domain_irq(domain, u32(irq) - I8259A_IRQ_BASE);
}

int i8259_of_init(device_node *node, device_node *parent)
{
	(void)parent;
	irq_domain *domain = __init_i8259_irqs(node);

	unsigned int parent_irq = irq_of_parse_and_map(node, 0);
	if (!parent_irq) {
		pr_err("Failed to map i8259 parent IRQ\n");
		irq_domain_remove(domain);
		return -ENODEV;
	}
	irq_set_chained_handler_and_data(parent_irq, i8259_irq_dispatch, domain);
	pr_info("i8259: cascaded on IRQ %u\n", parent_irq);
	return 0;
}
