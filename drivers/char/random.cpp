#include <vorna/random.h>
#include <vorna/string.h>

void random_init_early(const char *command_line)
{
	// Stand-in: no entropy pool yet.
	(void)command_line;
}

void random_init()
{
	// Stand-in: no entropy pool yet.
}

u32 get_random_u32()
{
	// Stand-in: no entropy pool yet; callers get 0.
	return 0;
}

u16 get_random_u16()
{
	// Stand-in: no entropy pool yet; callers get 0.
	return 0;
}

void get_random_bytes(void *buf, size_t len)
{
	// Stand-in: no entropy pool yet; callers get zeros.
	memset(buf, 0, len);
}

u32 __get_random_u32_below(u32 ceil)
{
	// Stand-in: no entropy pool yet; callers get 0, which is below every bound.
	(void)ceil;
	return 0;
}

int execute_with_initialized_rng(notifier_entry *nb)
{
	// Stand-in: no entropy pool yet, so the generator never becomes seeded and the
	// callback is never called.
	(void)nb;
	return 0;
}

void add_bootloader_randomness(const void *buf, size_t len)
{
	// Stand-in: no entropy pool yet; the seed bytes are dropped.
	(void)buf;
	(void)len;
}

void add_interrupt_randomness(int irq)
{
	// Stand-in: no entropy pool yet; the interrupt's timing is not collected.
	(void)irq;
}

void add_device_randomness(const void *buf, size_t len)
{
	// Stand-in: no entropy pool yet; the bytes are dropped.
	(void)buf;
	(void)len;
}
