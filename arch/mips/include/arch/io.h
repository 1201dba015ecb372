// Device register access: memory-mapped windows in the uncached kernel segment and
// the board's legacy I/O-port window.
#pragma once

#include <arch/barrier.h>
#include <arch/pgtable-bits.h>
#include <vorna/types.h>

// Unmapped kernel segments: cached at 0x80000000, uncached at 0xa0000000.
#define CKSEG0 0x80000000u
#define CKSEG1 0xa0000000u
#define CPHYSADDR(a) (static_cast<u32>(a) & 0x1fffffffu)
#define CKSEG0ADDR(a) (CPHYSADDR(a) | CKSEG0)
#define CKSEG1ADDR(a) (CPHYSADDR(a) | CKSEG1)

// Kernel virtual address of I/O port 0, set by the board's early start-up.
extern unsigned long mips_io_port_base;
// The highest port: the board's I/O-port window is 64 KiB.
constexpr unsigned long IO_SPACE_LIMIT = 0xffff;

static inline u8 readb(const volatile void *addr) { return *static_cast<const volatile u8 *>(addr); }
static inline u16 readw(const volatile void *addr) { return *static_cast<const volatile u16 *>(addr); }
static inline u32 readl(const volatile void *addr) { return *static_cast<const volatile u32 *>(addr); }
static inline void writeb(u8 v, volatile void *addr) { wmb(); *static_cast<volatile u8 *>(addr) = v; }
static inline void writew(u16 v, volatile void *addr) { wmb(); *static_cast<volatile u16 *>(addr) = v; }
static inline void writel(u32 v, volatile void *addr) { wmb(); *static_cast<volatile u32 *>(addr) = v; }

// Registers of little-endian controllers are byte-swapped on every access.
static inline u32 readl_le(const volatile void *addr) { return __builtin_bswap32(readl(addr)); }
static inline void writel_le(u32 v, volatile void *addr) { writel(__builtin_bswap32(v), addr); }

static inline volatile u8 *__port(unsigned long port)
{
	return reinterpret_cast<volatile u8 *>(mips_io_port_base + port);
}
static inline u8 inb(unsigned long port) { return readb(__port(port)); }
static inline void outb(u8 v, unsigned long port) { writeb(v, __port(port)); }


// Maps a physical range for the kernel with the given cache attribute; null on failure.
void *ioremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot);
void iounmap(const volatile void *addr);

// Boot-time mapping of a fixed physical window: the uncached segment covers the
// first 512 MiB, which holds every register window of the board.
static inline void *ioremap_uncached_boot(phys_addr_t phys)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(CKSEG1ADDR(phys)));
}
