// Static keys over a jump table of the test's own: which sites get patched to
// what and when, the warnings of early and unbalanced use, the cross-processor
// step after patching and the deferred last disable. The patcher, the text
// check, the cross-processor call and the work queue are recording doubles.
// Jump entries hold 32-bit addresses, so this runs on the target only.
#include <gtest/gtest.h>
#include <warn_record.h>
#include <vorna/cpumask.h>
#include <vorna/extable.h>
#include <vorna/jump_label.h>
#include <vorna/jump_label_ratelimit.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

namespace {

// The keys the table's sites test.
DEFINE_STATIC_KEY_FALSE(off_key);	// two sites, built as no-ops
DEFINE_STATIC_KEY_TRUE(on_key);		// built as a jump, wanted as one
DEFINE_STATIC_KEY_FALSE(likely_key);	// a "likely" site: built as a jump
DEFINE_STATIC_KEY_FALSE(early_key);	// enabled before jump_label_init
DEFINE_STATIC_KEY_FALSE(data_key);	// its site is not text
DEFINE_STATIC_KEY_FALSE(scratch_key);	// no sites
deferred_static_key deferred_key;

u32 sites[6];

// What happened, in order: 'T' a site written, 'S' the other processors synced.
char events[32];
unsigned int nr_events;
jump_entry *written[16];
jump_label_type written_as[16];

void record(char c)
{
	if (nr_events < sizeof(events) - 1)
		events[nr_events] = c;
	nr_events++;
}

void reset_events()
{
	memset(events, 0, sizeof(events));
	nr_events = 0;
}

delayed_work *queued_work;
workqueue *queued_on;
unsigned long queued_delay;

u32 addr(const void *p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

}

// The kernel's table: sorted by jump_label_init, so listed here out of order.
extern "C" jump_entry __start___jump_table[6];
jump_entry __start___jump_table[6];
asm(".globl __stop___jump_table\n\t.set __stop___jump_table, __start___jump_table + 72");
extern "C" char __init_begin[1], __init_end[1];
char __init_begin[1], __init_end[1];
atomic_t __num_online_cpus = ATOMIC_INIT(1);

void arch_jump_label_transform(jump_entry *entry, jump_label_type type)
{
	unsigned int i = nr_events;

	if (i < 16) {
		written[i] = entry;
		written_as[i] = type;
	}
	*reinterpret_cast<u32 *>(static_cast<uintptr_t>(jump_entry_code(entry))) = type;
	record('T');
}

void arch_jump_label_sync_cpu(void *) {}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	EXPECT_TRUE(func == arch_jump_label_sync_cpu);
	EXPECT_EQ(wait, 1);
	record('S');
}

bool kernel_text_address(unsigned long a) { return a != addr(&sites[5]); }

void timer_init_key(timer_list *, void (*)(timer_list *), unsigned int, const char *, lock_class_key *) {}
void delayed_work_timer_fn(timer_list *) {}

bool queue_delayed_work_on(int, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	queued_work = dwork;
	queued_on = wq;
	queued_delay = delay;
	return true;
}

bool flush_delayed_work(delayed_work *dwork)
{
	if (queued_work != dwork)
		return false;
	queued_work = nullptr;
	dwork->work.func(&dwork->work);
	return true;
}

namespace {

void fill_table()
{
	const struct { u32 site; static_key *key; bool branch; } rows[] = {
		{addr(&sites[1]), &off_key, false},
		{addr(&sites[2]), &on_key, false},
		{addr(&sites[0]), &off_key, false},
		{addr(&sites[3]), &likely_key, true},
		{addr(&sites[4]), &early_key, false},
		{addr(&sites[5]), &data_key, false},
	};

	for (unsigned int i = 0; i < 6; i++) {
		__start___jump_table[i] = {rows[i].site, rows[i].site + 8, addr(rows[i].key) | rows[i].branch};
		// The build's word: 1 where the site starts as a jump.
		sites[i] = 0;
	}
	sites[2] = sites[3] = JUMP_LABEL_JMP;
}

unsigned int warnings_since(unsigned int before) { return warn_count - before; }

bool warned_as(const char *name)
{
	size_t n = strlen(name);

	return !strncmp(warn_text, name, n) && !strncmp(warn_text + n, "(): static key '", 16) &&
	       strstr(warn_text, "' used before call to jump_label_init()");
}

// Runs first: nothing has called jump_label_init yet.
TEST(StaticKey, EachOperationWarnsOnceBeforeInit)
{
	static_key *k = &scratch_key;
	const struct {
		const char *name;	// the name the warning gives
		void (*op)(static_key *);
	} ops[] = {
		{"static_key_fast_inc_not_disabled", [](static_key *key) { static_key_slow_inc(key); }},
		{"static_key_slow_dec", static_key_slow_dec},
		{"static_key_enable", static_key_enable},
		{"static_key_disable", static_key_disable},
		{"static_key_enable_cpuslocked", static_key_enable_cpuslocked},
		{"static_key_disable_cpuslocked", static_key_disable_cpuslocked},
	};

	fill_table();
	for (const auto &o : ops) {
		unsigned int before = warn_count;
		o.op(k);
		EXPECT_EQ(warnings_since(before), 1u) << o.name;
		EXPECT_TRUE(warned_as(o.name)) << warn_text;
		// Once per operation.
		before = warn_count;
		o.op(k);
		EXPECT_EQ(warnings_since(before), 0u) << o.name;
	}
	EXPECT_EQ(static_key_count(k), 0);

	// The early option's key: counted now, its sites follow at init.
	static_key_enable(&early_key);
	EXPECT_EQ(static_key_count(&early_key), 1);
	EXPECT_EQ(nr_events, 0u);
	EXPECT_EQ(sites[4], 0u);
}

TEST(StaticKey, InitSortsLinksAndSetsEachSite)
{
	reset_events();
	jump_label_init();

	// Sorted by key, then site; each key points at its first entry.
	for (unsigned int i = 1; i < 6; i++) {
		jump_entry *a = &__start___jump_table[i - 1], *b = &__start___jump_table[i];
		EXPECT_TRUE(jump_entry_key(a) < jump_entry_key(b) ||
			    (jump_entry_key(a) == jump_entry_key(b) && jump_entry_code(a) < jump_entry_code(b)));
	}
	jump_entry *first = static_key_entries(&off_key);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(jump_entry_code(first), addr(&sites[0]));
	EXPECT_EQ(jump_entry_key(first + 1), &off_key);
	EXPECT_TRUE(on_key.entries & JUMP_TYPE_TRUE);

	// Sites wanted as no-ops are written as such; the early key's becomes a
	// jump; sites built as the jump they want stay untouched.
	u32 want[6] = {0, 0, JUMP_LABEL_JMP, JUMP_LABEL_JMP, JUMP_LABEL_JMP, 0};
	for (unsigned int i = 0; i < 6; i++)
		EXPECT_EQ(sites[i], want[i]) << i;
	for (unsigned int i = 0; i < nr_events && i < 16; i++) {
		static_key *key = jump_entry_key(written[i]);
		EXPECT_TRUE(key != &on_key && key != &likely_key);
	}
	EXPECT_EQ(nr_events, 4u);
}

// The count's steps, with how many sites each writes and to what.
TEST(StaticKey, SitesChangeOnlyAtTheEdges)
{
	static_key *k = &off_key;
	const struct {
		void (*op)(static_key *);
		int count;
		unsigned int writes;
		u32 word;
		unsigned int warnings;
	} steps[] = {
		{[](static_key *key) { EXPECT_TRUE(static_key_slow_inc(key)); }, 1, 2, JUMP_LABEL_JMP, 0},
		{[](static_key *key) { EXPECT_TRUE(static_key_slow_inc(key)); }, 2, 0, JUMP_LABEL_JMP, 0},
		{static_key_slow_dec, 1, 0, JUMP_LABEL_JMP, 0},
		{static_key_slow_dec, 0, 2, 0, 0},
		// Unbalanced: warned once, left at 0.
		{static_key_slow_dec, 0, 0, 0, 1},
		{static_key_slow_dec, 0, 0, 0, 0},
		{static_key_enable, 1, 2, JUMP_LABEL_JMP, 0},
		{static_key_enable, 1, 0, JUMP_LABEL_JMP, 0},
		{[](static_key *key) { EXPECT_TRUE(static_key_slow_inc(key)); }, 2, 0, JUMP_LABEL_JMP, 0},
		// Disabling a key held twice is refused with a warning.
		{static_key_disable, 2, 0, JUMP_LABEL_JMP, 1},
		{static_key_slow_dec, 1, 0, JUMP_LABEL_JMP, 0},
		{static_key_disable, 0, 2, 0, 0},
	};

	for (unsigned int i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		unsigned int before = warn_count;
		reset_events();
		steps[i].op(k);
		EXPECT_EQ(static_key_count(k), steps[i].count) << i;
		EXPECT_EQ(nr_events, steps[i].writes) << i;
		EXPECT_EQ(sites[0], steps[i].word) << i;
		EXPECT_EQ(sites[1], steps[i].word) << i;
		EXPECT_EQ(warnings_since(before), steps[i].warnings) << i;
	}
}

// With another processor online, every change that wrote sites makes it pass
// an instruction hazard barrier before returning, after the writes.
TEST(StaticKey, OtherProcessorsSyncAfterPatching)
{
	atomic_set(&__num_online_cpus, 2);
	reset_events();
	static_key_enable(&off_key);
	EXPECT_STREQ(events, "TTS");
	reset_events();
	static_key_slow_inc(&off_key);
	static_key_slow_dec(&off_key);
	EXPECT_STREQ(events, "");
	static_key_disable(&off_key);
	EXPECT_STREQ(events, "TTS");

	// Alone, there is no one to tell.
	atomic_set(&__num_online_cpus, 1);
	reset_events();
	static_key_enable(&off_key);
	static_key_disable(&off_key);
	EXPECT_STREQ(events, "TTTT");
}

TEST(StaticKey, CountLimits)
{
	static_key *k = &scratch_key;

	atomic_set(&k->enabled, __INT_MAX__);
	unsigned int before = warn_count;
	EXPECT_FALSE(static_key_slow_inc(k));
	EXPECT_EQ(warnings_since(before), 1u);
	EXPECT_EQ(static_key_count(k), __INT_MAX__);
	EXPECT_FALSE(static_key_fast_inc_not_disabled(k));
	atomic_set(&k->enabled, 0);
	EXPECT_FALSE(static_key_fast_inc_not_disabled(k));
	EXPECT_EQ(static_key_count(k), 0);
}

TEST(StaticKey, SiteOutsideTextIsReportedNotWritten)
{
	unsigned int before = warn_count;

	reset_events();
	static_key_enable(&data_key);
	EXPECT_EQ(nr_events, 0u);
	EXPECT_EQ(sites[5], 0u);
	EXPECT_EQ(warnings_since(before), 1u);
	EXPECT_EQ(strncmp(warn_text, "can't patch jump_label at ", 26), 0) << warn_text;
	static_key_disable(&data_key);
}

TEST(StaticKey, DeferredLastDisable)
{
	deferred_static_key *d = &deferred_key;

	jump_label_rate_limit(d, 100);
	static_key_slow_inc(&d->key);
	static_key_slow_inc(&d->key);
	queued_work = nullptr;

	// Drops above the last are at once.
	static_key_slow_dec_deferred(d);
	EXPECT_EQ(static_key_count(&d->key), 1);
	EXPECT_EQ(queued_work, nullptr);

	// The last waits on the system per-CPU queue for the timeout.
	static_key_slow_dec_deferred(d);
	EXPECT_EQ(static_key_count(&d->key), 1);
	EXPECT_EQ(queued_work, &d->work);
	EXPECT_EQ(queued_on, system_percpu_wq);
	EXPECT_EQ(queued_delay, 100u);

	// A new enable meanwhile keeps the key on through the queued drop.
	static_key_slow_inc(&d->key);
	static_key_deferred_flush(d);
	EXPECT_EQ(queued_work, nullptr);
	EXPECT_EQ(static_key_count(&d->key), 1);
	static_key_slow_dec_deferred(d);
	static_key_deferred_flush(d);
	EXPECT_EQ(static_key_count(&d->key), 0);
}

}
