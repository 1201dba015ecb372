// Static keys on the running kernel: the words of their sites as keys change,
// when patching happens, unbalanced drops and the deferred last disable.
#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/jump_label.h>
#include <vorna/jump_label_ratelimit.h>
#include <vorna/ktest.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/softirq.h>
#include <vorna/start.h>
#include <vorna/string.h>

extern "C" jump_entry __start___jump_table[], __stop___jump_table[];

namespace {

// One key of each initial value tested each way; each test function holds the
// key's only site.
DEFINE_STATIC_KEY_FALSE(off_unlikely_key);
DEFINE_STATIC_KEY_TRUE(on_unlikely_key);
DEFINE_STATIC_KEY_FALSE(off_likely_key);
DEFINE_STATIC_KEY_TRUE(on_likely_key);
DEFINE_STATIC_KEY_FALSE(unbalanced_key);
deferred_static_key deferred_key;

noinline bool off_unlikely() { return static_branch_unlikely(&off_unlikely_key); }
noinline bool on_unlikely() { return static_branch_unlikely(&on_unlikely_key); }
noinline bool off_likely() { return static_branch_likely(&off_likely_key); }
noinline bool on_likely() { return static_branch_likely(&on_likely_key); }
noinline bool unbalanced() { return static_branch_unlikely(&unbalanced_key); }
noinline bool deferred() { return static_branch_unlikely(&deferred_key.key); }

jump_entry *site_of(static_key *key)
{
	jump_entry *e = static_key_entries(key);

	return e && jump_entry_key(e) == key ? e : nullptr;
}

u32 word_at(const jump_entry *e)
{
	return READ_ONCE(*reinterpret_cast<const u32 *>(static_cast<uintptr_t>(jump_entry_code(e))));
}

u32 jump_to(const jump_entry *e)
{
	return 0x08000000u | ((jump_entry_target(e) >> 2) & 0x3ffffffu);
}

// An "unlikely" site jumps while its key is on, a "likely" one while it is off;
// either way the test reads the key's value.
struct site_case {
	const char *name;
	static_key *key;
	bool (*test)();
	bool jumps_when_on;
};

const site_case site_cases[] = {
	{"off_unlikely", &off_unlikely_key, off_unlikely, true},
	{"on_unlikely", &on_unlikely_key, on_unlikely, true},
	{"off_likely", &off_likely_key, off_likely, false},
	{"on_likely", &on_likely_key, on_likely, false},
};

bool site_matches(const site_case &c, bool on)
{
	jump_entry *e = site_of(c.key);
	bool jump = on == c.jumps_when_on;

	if (!e || c.test() != on || static_key_enabled(c.key) != on)
		return false;
	return word_at(e) == (jump ? jump_to(e) : 0u);
}

void site_words_follow_key()
{
	for (const site_case &c : site_cases) {
		bool initial = static_key_enabled(c.key);

		KTEST_ASSERT(site_of(c.key));
		KTEST_EXPECT(site_matches(c, initial));
		if (initial)
			static_key_disable(c.key);
		else
			static_key_enable(c.key);
		KTEST_EXPECT(site_matches(c, !initial));
		if (initial)
			static_key_enable(c.key);
		else
			static_key_disable(c.key);
		KTEST_EXPECT(site_matches(c, initial));
		if (ktest_failed())
			printk(KERN_INFO "site case %s failed\n", c.name);
	}
}

// The site is rewritten behind the key's back between steps: a step that
// patches puts the right word back, one that does not leaves the wrong one.
void patched_at_first_enable_and_last_disable()
{
	static_key *key = &off_unlikely_key;
	jump_entry *e = site_of(key);

	KTEST_ASSERT(e && !static_key_enabled(key));
	KTEST_EXPECT(static_key_slow_inc(key));
	KTEST_EXPECT_EQ(word_at(e), jump_to(e));

	arch_jump_label_transform(e, JUMP_LABEL_NOP);
	KTEST_EXPECT(static_key_slow_inc(key));
	KTEST_EXPECT_EQ(static_key_count(key), 2);
	KTEST_EXPECT_EQ(word_at(e), 0u);
	static_key_slow_dec(key);
	KTEST_EXPECT_EQ(static_key_count(key), 1);
	KTEST_EXPECT_EQ(word_at(e), 0u);

	arch_jump_label_transform(e, JUMP_LABEL_JMP);
	static_key_slow_dec(key);
	KTEST_EXPECT_EQ(static_key_count(key), 0);
	KTEST_EXPECT_EQ(word_at(e), 0u);
	KTEST_EXPECT(!off_unlikely());
}

void drop_at_zero_warns_once()
{
	jump_entry *e = site_of(&unbalanced_key);
	int warnings = atomic_read(&warn_counter);

	KTEST_ASSERT(e);
	static_key_slow_dec(&unbalanced_key);
	static_key_slow_dec(&unbalanced_key);
	KTEST_EXPECT_EQ(atomic_read(&warn_counter), warnings + 1);
	KTEST_EXPECT_EQ(atomic_read(&unbalanced_key.enabled), 0);
	KTEST_EXPECT_EQ(word_at(e), 0u);
	KTEST_EXPECT(!unbalanced());

	// The key still works after the refused drop.
	static_key_slow_inc(&unbalanced_key);
	KTEST_EXPECT(unbalanced());
	static_key_slow_dec(&unbalanced_key);
	KTEST_EXPECT(!unbalanced());
}

// With a timeout of 100 jiffies the last drop leaves the key on for a second.
void deferred_key_stays_on()
{
	jump_label_rate_limit(&deferred_key, 100);
	KTEST_ASSERT(site_of(&deferred_key.key));

	bool in_time = ktest_within_tries(3, [] {
		static_key_slow_inc(&deferred_key.key);
		unsigned long start = jiffies;
		static_key_slow_dec_deferred(&deferred_key);
		KTEST_EXPECT(deferred());
		while (deferred() && time_before(jiffies, start + 10 * HZ))
			msleep(10);
		unsigned long took = jiffies - start;
		KTEST_EXPECT(!deferred());
		KTEST_EXPECT_EQ(static_key_count(&deferred_key.key), 0);
		// Never early; late only when the host held the guest up.
		KTEST_EXPECT(took >= 100);
		return took <= 150;
	});
	KTEST_EXPECT(in_time);

	// Flushing runs a queued last drop at once.
	static_key_slow_inc(&deferred_key.key);
	static_key_slow_dec_deferred(&deferred_key);
	KTEST_EXPECT(deferred());
	static_key_deferred_flush(&deferred_key);
	KTEST_EXPECT(!deferred());
	KTEST_EXPECT_EQ(word_at(site_of(&deferred_key.key)), 0u);
}

// Every site of the kernel's table holds what its key asks for and is followed
// by its own no-op; the early
// option's key is on exactly when the option was given.
void sites_follow_keys()
{
	for (jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		bool jump = jump_label_type_of(e) == JUMP_LABEL_JMP;
		if (word_at(e) != (jump ? jump_to(e) : 0u))
			printk(KERN_INFO "site %pS of key %pS holds %08x\n",
			       reinterpret_cast<void *>(static_cast<uintptr_t>(jump_entry_code(e))),
			       static_cast<void *>(jump_entry_key(e)), word_at(e));
		KTEST_EXPECT_EQ(word_at(e), jump ? jump_to(e) : 0u);
		// The delay slot of a jump there is the site's own no-op.
		u32 slot = READ_ONCE(*reinterpret_cast<const u32 *>(static_cast<uintptr_t>(jump_entry_code(e) + 4)));
		KTEST_EXPECT_EQ(slot, 0u);
	}
	bool threaded = strstr(saved_cmdline, "threadirqs");
	KTEST_EXPECT_EQ(static_key_enabled(&force_irqthreads_key), threaded);
	KTEST_EXPECT_EQ(static_branch_unlikely(&force_irqthreads_key), threaded);
}

}

KTEST_SUITE(static_keys, "workqueue",
	{"static_key_site_words", site_words_follow_key},
	{"static_key_patched_at_first_and_last", patched_at_first_enable_and_last_disable},
	{"static_key_drop_at_zero", drop_at_zero_warns_once},
	{"static_key_deferred", deferred_key_stays_on});

KTEST_SUITE(jump_label, "jump_label",
	{"sites_follow_keys", sites_follow_keys});
