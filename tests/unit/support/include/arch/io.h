// Host replacement for the device register accessors. Registers are plain host
// memory laid out as the big-endian target sees them, so a test can hand a
// driver an array for its registers and check the bytes it stored. The I/O-port
// window is the host address a test puts in mips_io_port_base.
#pragma once

#include <arch/barrier.h>
#include <arch/pgtable-bits.h>
#include <vorna/types.h>

extern unsigned long mips_io_port_base;
constexpr unsigned long IO_SPACE_LIMIT = 0xffff;

// Kernel-segment address arithmetic, as on the target.
#define CKSEG0 0x80000000u
#define CKSEG1 0xa0000000u
#define CPHYSADDR(a) (static_cast<u32>(a) & 0x1fffffffu)
#define CKSEG0ADDR(a) (CPHYSADDR(a) | CKSEG0)
#define CKSEG1ADDR(a) (CPHYSADDR(a) | CKSEG1)

// Called for every register store when set: tests that need the order of
// writes, not only their final values, install one.
inline void (*host_io_write_hook)(const volatile void *addr, u32 value, unsigned int width);
// Called for every register load when set: a device model answers with the value
// the register holds at that moment (it gets what memory holds).
inline u32 (*host_io_read_hook)(const volatile void *addr, u32 value, unsigned int width);

static inline u32 __host_io_load(const volatile void *addr, unsigned int width)
{
	const volatile u8 *p = static_cast<const volatile u8 *>(addr);
	u32 v = 0;
	for (unsigned int i = 0; i < width; i++)
		v = v << 8 | p[i];
	return host_io_read_hook ? host_io_read_hook(addr, v, width) : v;
}

static inline void __host_io_store(volatile void *addr, u32 v, unsigned int width)
{
	volatile u8 *p = static_cast<volatile u8 *>(addr);
	if (host_io_write_hook)
		host_io_write_hook(addr, v, width);
	for (unsigned int i = width; i-- > 0; v >>= 8)
		p[i] = static_cast<u8>(v);
}

static inline u8 readb(const volatile void *addr) { return static_cast<u8>(__host_io_load(addr, 1)); }
static inline u16 readw(const volatile void *addr) { return static_cast<u16>(__host_io_load(addr, 2)); }
static inline u32 readl(const volatile void *addr) { return __host_io_load(addr, 4); }
static inline void writeb(u8 v, volatile void *addr) { __host_io_store(addr, v, 1); }
static inline void writew(u16 v, volatile void *addr) { __host_io_store(addr, v, 2); }
static inline void writel(u32 v, volatile void *addr) { __host_io_store(addr, v, 4); }

static inline u32 readl_le(const volatile void *addr) { return __builtin_bswap32(readl(addr)); }
static inline void writel_le(u32 v, volatile void *addr) { writel(__builtin_bswap32(v), addr); }

static inline volatile u8 *__port(unsigned long port)
{
	return reinterpret_cast<volatile u8 *>(mips_io_port_base + port);
}
static inline u8 inb(unsigned long port) { return readb(__port(port)); }
static inline void outb(u8 v, unsigned long port) { writeb(v, __port(port)); }


void *ioremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot);

// Boot-time uncached mapping of a register window: the test decides which host
// memory stands for which physical address (null for one it does not know).
void *ioremap_uncached_boot(phys_addr_t phys);
