// Bit operations for modules, atomic against the local CPU only: interrupts are
// off around each read and write-back.
#include <arch/bitops.h>
#include <arch/irqflags.h>

namespace {

volatile unsigned long *word_of(unsigned long nr, volatile unsigned long *addr) { return addr + (nr >> 5); }
unsigned long mask_of(unsigned long nr) { return 1ul << (nr & 31); }

} // namespace

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags;

	local_irq_save(flags);
	*a = *a | mask_of(nr);
	local_irq_restore(flags);
}

void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags;

	local_irq_save(flags);
	*a = *a & ~mask_of(nr);
	local_irq_restore(flags);
}

void __mips_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags;

	local_irq_save(flags);
	*a = *a ^ mask_of(nr);
	local_irq_restore(flags);
}

int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags, old;

	local_irq_save(flags);
	old = *a;
	*a = old & ~mask_of(nr);
	local_irq_restore(flags);
	return (old & mask_of(nr)) != 0;
}

int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags, old;

	local_irq_save(flags);
	old = *a;
	*a = old | mask_of(nr);
	local_irq_restore(flags);
	return (old & mask_of(nr)) != 0;
}

int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = word_of(nr, addr);
	unsigned long flags, old;

	local_irq_save(flags);
	old = *a;
	*a = old ^ mask_of(nr);
	local_irq_restore(flags);
	return (old & mask_of(nr)) != 0;
}
