// The kernel's random generator: an entropy pool hashed with BLAKE2s, a base
// ChaCha20 key taken from it and one ChaCha20 key per processor derived from
// the base key, each replaced as it is used (fast key erasure).
#pragma once

#include <vorna/types.h>

// Start-up: mixes the system name and the command line (before the
// allocators), then the time and the cycle counter (after time keeping) and
// arms the periodic reseed.
void random_init_early(const char *command_line);
void random_init();

// Processor hot-plug steps: a returning processor re-derives its key and
// refills its batches; its interrupt pool forgets a stale hand-over.
int random_prepare_cpu(unsigned int cpu);
int random_online_cpu(unsigned int cpu);

// Output. Never blocks; before the generator is ready the key comes from a
// pool that may hold little entropy.
void get_random_bytes(void *buf, size_t len);
u8 get_random_u8();
u16 get_random_u16();
u32 get_random_u32();
u64 get_random_u64();
// Uniform in [0, ceil); a ceil of 0 gives a full 32-bit value.
u32 __get_random_u32_below(u32 ceil);

// The pool has held 256 credited bits: the output is fully seeded.
bool rng_is_initialized();
// Sleeps until the generator is ready: 0, or -ERESTARTSYS on a signal.
int wait_for_random_bytes();

struct notifier_entry;

// Calls the entry's callback at once when the generator is ready, else once it
// becomes ready; 0 or the registration's error.
int execute_with_initialized_rng(notifier_entry *nb);

// Entropy input.
// Mixes bytes that differ between machines into the pool, crediting no entropy.
void add_device_randomness(const void *buf, size_t len);
// Mixes the timing of a handled interrupt into the pool (interrupts disabled).
void add_interrupt_randomness(int irq);
// Timing of input events; an event with the previous event's value is ignored.
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);

struct gendisk;

// Disk completion timing, once the disk has a timing state.
void add_disk_randomness(gendisk *disk);
void rand_initialize_disk(gendisk *disk);
// A hardware source's fill thread: mixes and credits the bytes, then sleeps
// for a reseed interval when asked to and no more is needed.
void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy, bool sleep_after);
// Seed bytes handed over by the boot loader (boot only): mixed, and credited
// unless "random.trust_bootloader" is off.
void add_bootloader_randomness(const void *buf, size_t len);

// getrandom's flags.
constexpr unsigned int GRND_NONBLOCK = 0x0001;
constexpr unsigned int GRND_RANDOM = 0x0002;
constexpr unsigned int GRND_INSECURE = 0x0004;
