// The GIC driver's neighbours for its host tests: a register file for the GIC
// and one for the coherence manager, a log of every register write, the
// board hooks the driver installs, and the processor the code "runs" on.
#pragma once

#include <vorna/types.h>

#include <string>
#include <vector>

struct irq_domain;

constexpr phys_addr_t ENV_GIC_PHYS = 0x1bdc0000;
constexpr phys_addr_t ENV_GCR_PHYS = 0x1fbf8000;

// Register files, big-endian words as the target sees them.
extern u8 env_gic_regs[0x20000];
extern u8 env_gcr_regs[0x8000];
u32 env_gic_read(unsigned int off);
void env_gic_set(unsigned int off, u32 v);
void env_gcr_set(unsigned int off, u32 v);

// Every register write, in order: which file, the offset and the value.
struct env_write {
	char file;	// 'g' GIC, 'c' coherence manager
	unsigned int off;
	u32 value;
	bool operator==(const env_write &o) const = default;
};
extern std::vector<env_write> env_writes;
// The writes to one GIC register, in order.
std::vector<u32> env_gic_writes_to(unsigned int off);

// Whether ioremap fails; the last range it was asked for.
extern bool env_ioremap_fails;
extern phys_addr_t env_ioremap_phys;
extern unsigned long env_ioremap_size;

// Hot-plug registrations seen: the name, and start-up callbacks run.
extern std::string env_cpuhp_name;
extern int env_cpuhp_state;
extern unsigned int env_cpuhp_calls;

// EIC vector handlers installed through set_vi_handler (null: the default).
extern void (*env_vi_handlers[64])();
// Lines delivered through do_domain_IRQ.
extern std::vector<unsigned int> env_domain_irqs;

// Runs code as if on processor `cpu`.
void env_set_cpu(unsigned int cpu);
// Online processors and the EIC option of the boot processor.
void env_set_online(unsigned long mask);
void env_set_veic(bool on);
// Global numbers of the processors (core << 8 | VP).
void env_set_global_number(unsigned int cpu, u32 gn);
// The coherence manager present or not.
void env_set_cm(bool present);
// Everything back to a fresh board: registers, logs, hooks, processors.
void env_reset();
