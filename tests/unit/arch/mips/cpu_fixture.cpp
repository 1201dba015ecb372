// The simulated register file and the log, panic and warning hooks.
#include <arch/mipsregs.h>
#include <arch/spram.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <arch/watch.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu_fixture.h"

fake_cp0 cp0;
std::string log_text;
unsigned int warn_count;
unsigned int test_cpu;
reserved_range reserved[4];
unsigned int reserved_count;
unsigned int spram_calls;
unsigned int watch_probe_calls;

static thread_info test_thread;

void fake_reset()
{
	memset(&cp0, 0, sizeof(cp0));
	log_text.clear();
	warn_count = 0;
	test_cpu = 0;
	reserved_count = 0;
	spram_calls = 0;
	watch_probe_calls = 0;
}

void reserve_exception_space(phys_addr_t addr, unsigned long size)
{
	if (reserved_count < 4)
		reserved[reserved_count] = { addr, size };
	reserved_count++;
}

void spram_config()
{
	spram_calls++;
}

void mips_probe_watch_registers(cpu_info_record *c)
{
	watch_probe_calls++;
}

thread_info *current_thread_info()
{
	test_thread.cpu = static_cast<int>(test_cpu);
	return &test_thread;
}

u32 host_read_c0(unsigned int reg, unsigned int sel)
{
	return cp0.reg[reg][sel];
}

void host_write_c0(unsigned int reg, unsigned int sel, u32 val)
{
	u32 m = cp0.wmask[reg][sel];

	cp0.reg[reg][sel] = (cp0.reg[reg][sel] & ~m) | (val & m);
	cp0.writes[reg][sel]++;
	if (cp0.on_write)
		cp0.on_write(reg, sel);
}

u32 host_read_gc0(unsigned int reg, unsigned int sel)
{
	return cp0.greg[reg][sel];
}

void host_write_gc0(unsigned int reg, unsigned int sel, u32 val)
{
	u32 m = cp0.gwmask[reg][sel];

	cp0.greg[reg][sel] = (cp0.greg[reg][sel] & ~m) | (val & m);
}

u64 host_read_c0_entryhi_64()
{
	return cp0.entryhi64;
}

void host_write_c0_entryhi_64(u64 val)
{
	cp0.entryhi64 = val & cp0.entryhi64_mask;
}

static std::string format(const char *fmt, va_list args)
{
	char buf[512];

	vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	std::string s = format(fmt, args);
	va_end(args);
	// Drop the level marker; tests look at the text.
	if (s.size() >= 2 && s[0] == '\001')
		s.erase(0, 2);
	log_text += s;
	return static_cast<int>(s.size());
}

void panic(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	std::string s = format(fmt, args);
	va_end(args);
	throw kernel_panic{ s };
}

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	warn_count++;
}

// One thread of control: nothing preempts it.
void preempt_disable() {}
void preempt_enable() {}
