// Static keys: booleans that hot paths test without loading them. Each test is
// a site in the text that the kernel rewrites into a no-op or a jump whenever
// the key changes; the build lists every site in the jump table.
#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

#if defined(__KERNEL__) && !defined(VORNA_HOSTED)
#include <arch/jump_label.h>
#define STATIC_KEY_SITES 1
#endif

// One test site (addresses absolute). key carries two flag bits below.
struct jump_entry {
	u32 code;	// the patched instruction
	u32 target;	// where the jump goes
	u32 key;	// the static_key, with JUMP_ENTRY_BRANCH and JUMP_ENTRY_INIT
};
static_assert(sizeof(jump_entry) == 12);

// The site's polarity: its jump is wanted while the key is off.
constexpr u32 JUMP_ENTRY_BRANCH = 1;
// The site lies in boot-time code.
constexpr u32 JUMP_ENTRY_INIT = 2;

// What a site holds.
enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP = 1,
};

// A boolean that hot paths test; enabled counts the enablers (-1 while the
// first enable is patching), entries points at the key's first jump entry with
// the flag bits below.
struct static_key {
	atomic_t enabled;
	unsigned long entries;
};

// Bits of static_key::entries: the key starts true; the word points at a list
// of per-table links rather than at an entry.
constexpr unsigned long JUMP_TYPE_TRUE = 1;
constexpr unsigned long JUMP_TYPE_LINKED = 2;
constexpr unsigned long JUMP_TYPE_MASK = 3;

#define STATIC_KEY_INIT_TRUE { ATOMIC_INIT(1), JUMP_TYPE_TRUE }
#define STATIC_KEY_INIT_FALSE { ATOMIC_INIT(0), 0 }

// Keys whose initial value the sites know at build time, so that each site is
// built as the instruction that needs no patching at boot.
struct static_key_true : static_key {};
struct static_key_false : static_key {};

#define DEFINE_STATIC_KEY_TRUE(name) static_key_true name = { STATIC_KEY_INIT_TRUE }
#define DEFINE_STATIC_KEY_FALSE(name) static_key_false name = { STATIC_KEY_INIT_FALSE }

// The number of enablers, 1 while the first enable is patching.
static inline int static_key_count(static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n == -1 ? 1 : n;
}

// The key's value read from its count (for slow paths; hot paths test a site).
static inline bool static_key_enabled(static_key *key)
{
	return static_key_count(key) > 0;
}

// Site tests. A site's jump is taken while (key on) XOR branch; "unlikely"
// places the code for an enabled key out of line, "likely" in line.
#ifdef STATIC_KEY_SITES
static __always_inline bool static_branch_unlikely(static_key_false *key)
{
	return __builtin_expect(arch_static_branch<false>(key), 0);
}

static __always_inline bool static_branch_unlikely(static_key_true *key)
{
	return __builtin_expect(arch_static_branch_jump<false>(key), 0);
}

static __always_inline bool static_branch_likely(static_key_false *key)
{
	return __builtin_expect(!arch_static_branch_jump<true>(key), 1);
}

static __always_inline bool static_branch_likely(static_key_true *key)
{
	return __builtin_expect(!arch_static_branch<true>(key), 1);
}
#else
// Without patched text (unit-test builds) a site reads the count.
static inline bool static_branch_unlikely(static_key *key) { return unlikely(static_key_enabled(key)); }
static inline bool static_branch_likely(static_key *key) { return likely(static_key_enabled(key)); }
#endif

// Sorts the kernel's table, links every key to its sites and sets each site to
// its key's value.
void jump_label_init();

// Take one enable; false (after a warning) only when the count cannot grow.
bool static_key_slow_inc(static_key *key);
bool static_key_slow_inc_cpuslocked(static_key *key);
// Drop one enable; the last one patches the sites back.
void static_key_slow_dec(static_key *key);
void static_key_slow_dec_cpuslocked(static_key *key);
// Force the key to one enabler or none.
void static_key_enable(static_key *key);
void static_key_enable_cpuslocked(static_key *key);
void static_key_disable(static_key *key);
void static_key_disable_cpuslocked(static_key *key);
// Increment only an already enabled count below its maximum; true when it did.
bool static_key_fast_inc_not_disabled(static_key *key);

// The processor's patcher: writes the site of entry as type, visible to this
// processor's instruction fetch.
void arch_jump_label_transform(jump_entry *entry, jump_label_type type);
// Run on each other processor after patching (a cross-processor call): later
// instructions it fetches see the new words.
void arch_jump_label_sync_cpu(void *info);

static inline u32 jump_entry_code(const jump_entry *entry) { return entry->code & ~1u; }
static inline u32 jump_entry_target(const jump_entry *entry) { return entry->target; }

static inline static_key *jump_entry_key(const jump_entry *entry)
{
	return reinterpret_cast<static_key *>(static_cast<uintptr_t>(entry->key & ~(JUMP_ENTRY_BRANCH | JUMP_ENTRY_INIT)));
}

static inline bool jump_entry_is_branch(const jump_entry *entry) { return entry->key & JUMP_ENTRY_BRANCH; }
static inline bool jump_entry_is_init(const jump_entry *entry) { return entry->key & JUMP_ENTRY_INIT; }

// The type the site has while its key is as it is now (-1 counts as on).
static inline jump_label_type jump_label_type_of(const jump_entry *entry)
{
	bool on = atomic_read(&jump_entry_key(entry)->enabled) != 0;

	return static_cast<jump_label_type>(on ^ jump_entry_is_branch(entry));
}

// The type the site was built as.
static inline jump_label_type jump_label_init_type(const jump_entry *entry)
{
	bool initial = jump_entry_key(entry)->entries & JUMP_TYPE_TRUE;

	return static_cast<jump_label_type>(initial ^ jump_entry_is_branch(entry));
}

// The first entry of an unlinked key in its table (null before jump_label_init).
static inline jump_entry *static_key_entries(const static_key *key)
{
	return reinterpret_cast<jump_entry *>(key->entries & ~JUMP_TYPE_MASK);
}
