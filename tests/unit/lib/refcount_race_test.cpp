// Counts under real concurrency: two host threads race a lookup against the
// final drop, many times over. Objects are really freed, so a use after free
// is caught by the address sanitizer.
#include <atomic>
#include <barrier>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/atomic64.h>
#include <vorna/lockref.h>
#include <vorna/rcuref.h>
#include <vorna/refcount.h>
#include <warn_record.h>

namespace {

constexpr int ROUNDS = 20000;

// Runs owner and other concurrently for every round; checks after each.
template <typename Setup, typename Owner, typename Other, typename Check>
void race(Setup setup, Owner owner, Other other, Check check)
{
	std::barrier sync(2);

	std::thread t([&] {
		for (int i = 0; i < ROUNDS; i++) {
			sync.arrive_and_wait();
			other();
			sync.arrive_and_wait();
			sync.arrive_and_wait();
		}
	});
	for (int i = 0; i < ROUNDS; i++) {
		setup();
		sync.arrive_and_wait();
		owner();
		sync.arrive_and_wait();
		check(i);
		sync.arrive_and_wait();
	}
	t.join();
}

struct object {
	refcount_t ref;
	int uses;
};

// A table of one slot guarded by a lock: lookups take a reference under the
// lock, the last drop unlinks the object under it.
DEFINE_SPINLOCK(table_lock);
object *slot;
int frees;

void put(object *o)
{
	if (refcount_dec_and_lock(&o->ref, &table_lock)) {
		slot = nullptr;
		spin_unlock(&table_lock);
		frees++;
		delete o;
	}
}

TEST(RefcountRace, LookupAgainstFinalPut)
{
	unsigned int warnings = warn_count;
	int found = 0;

	race([] {
		slot = new object{ REFCOUNT_INIT(1), 0 };
		frees = 0;
	}, [] {
		put(slot);
	}, [&] {
		spin_lock(&table_lock);
		object *o = slot;
		bool got = o && refcount_inc_not_zero(&o->ref);
		spin_unlock(&table_lock);
		if (got) {
			found++;
			o->uses++;
			put(o);
		}
	}, [](int i) {
		ASSERT_EQ(frees, 1) << i;
		ASSERT_EQ(slot, nullptr) << i;
	});
	EXPECT_EQ(warn_count, warnings);
	EXPECT_EQ(test_locks_held(), 0);
	printf("lookup won %d of %d rounds\n", found, ROUNDS);
}

// The same with a plain atomic counter and decrement-and-lock.
struct counted {
	atomic_t count;
};
counted *cslot;

void cput(counted *c)
{
	if (_atomic_dec_and_lock(&c->count, &table_lock)) {
		cslot = nullptr;
		spin_unlock(&table_lock);
		frees++;
		delete c;
	}
}

TEST(DecAndLockRace, LookupAgainstFinalPut)
{
	race([] {
		cslot = new counted{ ATOMIC_INIT(1) };
		frees = 0;
	}, [] {
		cput(cslot);
	}, [] {
		spin_lock(&table_lock);
		counted *c = cslot;
		bool got = c && atomic_inc_not_zero(&c->count);
		spin_unlock(&table_lock);
		if (got)
			cput(c);
	}, [](int i) {
		ASSERT_EQ(frees, 1) << i;
		ASSERT_EQ(cslot, nullptr) << i;
	});
}

// RCU keeps the memory; exactly one of the two puts may release.
TEST(RcurefRace, GetAgainstFinalPut)
{
	static rcuref ref;
	std::atomic<int> releases;
	unsigned int warnings = warn_count;

	race([&] {
		rcuref_init(&ref, 1);
		releases = 0;
	}, [&] {
		if (rcuref_put(&ref))
			releases++;
	}, [&] {
		if (rcuref_get(&ref) && rcuref_put(&ref))
			releases++;
	}, [&](int i) {
		ASSERT_EQ(releases.load(), 1) << i;
		ASSERT_EQ(static_cast<unsigned int>(atomic_read(&ref.refcnt)), RCUREF_DEAD) << i;
	});
	EXPECT_EQ(warn_count, warnings);
}

// Two counters in one line share a lock; the sums cross the 32-bit boundary.
TEST(Atomic64Race, ConcurrentUpdates)
{
	struct alignas(64) {
		atomic64_t a, b;
	} line;
	constexpr int N = 100000;

	ASSERT_EQ(atomic64_lock_index(reinterpret_cast<uintptr_t>(&line.a)),
		  atomic64_lock_index(reinterpret_cast<uintptr_t>(&line.b)));
	generic_atomic64_set(&line.a, 0);
	generic_atomic64_set(&line.b, 0);
	std::thread t([&] {
		for (int i = 0; i < N; i++) {
			generic_atomic64_add(0x80000001ll, &line.a);
			generic_atomic64_sub(1, &line.b);
		}
	});
	for (int i = 0; i < N; i++) {
		generic_atomic64_fetch_add(0x80000001ll, &line.a);
		generic_atomic64_add_return(3, &line.b);
	}
	t.join();
	EXPECT_EQ(generic_atomic64_read(&line.a), 2ll * N * 0x80000001ll);
	EXPECT_EQ(generic_atomic64_read(&line.b), 2ll * N);
}

}
