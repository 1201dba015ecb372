#pragma once

#include <vorna/types.h>

void random_init_early(const char *command_line);
void random_init();
u32 get_random_u32();
u16 get_random_u16();
// A uniformly distributed number below ceil, which must not be 0.
u32 __get_random_u32_below(u32 ceil);
void get_random_bytes(void *buf, size_t len);
// Mixes the timing of a handled interrupt into the pool (interrupts disabled).
void add_interrupt_randomness(int irq);

struct notifier_entry;

// Calls the entry's callback at once when the generator is seeded, else once it
// becomes seeded; 0 or the registration's error.
int execute_with_initialized_rng(notifier_entry *nb);

// Mixes seed bytes handed over by the boot loader into the pool (boot only).
void add_bootloader_randomness(const void *buf, size_t len);

// Mixes bytes that differ between machines into the pool, crediting no entropy.
void add_device_randomness(const void *buf, size_t len);
