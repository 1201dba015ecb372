// 64-bit atomics on hashed locks, and the 32-bit atomics beside them. Uses only
// the test subset that also runs on the target, where the counters are
// big-endian pairs of 32-bit words.
#include <gtest/gtest.h>
#include <test_support.h>
#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/atomic64.h>

namespace {

constexpr s64 S64(u64 v) { return static_cast<s64>(v); }

TEST(Atomic64, Operations)
{
	enum Op { ADD, SUB, ADD_RET, SUB_RET, FETCH_ADD, FETCH_SUB, AND, OR, XOR, FETCH_AND, FETCH_OR,
		  FETCH_XOR, XCHG };
	static const struct {
		const char *name;
		Op op;
		u64 start, arg, result, after;
	} cases[] = {
		{ "carry into the high word", ADD, 0xffffffffull, 1, 0, 0x100000000ull },
		{ "borrow from the high word", SUB, 0x100000000ull, 1, 0, 0xffffffffull },
		{ "wrap at 2^64", ADD, 0xffffffffffffffffull, 2, 0, 1 },
		{ "negative", SUB, 0, 1, 0, 0xffffffffffffffffull },
		{ "add_return", ADD_RET, 0x7fffffffull, 0x80000001ull, 0x100000000ull, 0x100000000ull },
		{ "sub_return", SUB_RET, 0x200000000ull, 0x100000001ull, 0xffffffffull, 0xffffffffull },
		{ "fetch_add", FETCH_ADD, 0x1ffffffffull, 1, 0x1ffffffffull, 0x200000000ull },
		{ "fetch_sub", FETCH_SUB, 0, 0x100000000ull, 0, 0xffffffff00000000ull },
		{ "and", AND, 0x123456789abcdef0ull, 0xffff0000ffff0000ull, 0, 0x123400009abc0000ull },
		{ "or", OR, 0x100000000ull, 0x1ull, 0, 0x100000001ull },
		{ "xor", XOR, 0xffffffff00000000ull, 0xffffffffffffffffull, 0, 0xffffffffull },
		{ "fetch_and", FETCH_AND, 0xf0000000f0000000ull, 0x8000000080000000ull, 0xf0000000f0000000ull,
		  0x8000000080000000ull },
		{ "fetch_or", FETCH_OR, 0x1ull, 0x100000000ull, 0x1ull, 0x100000001ull },
		{ "fetch_xor", FETCH_XOR, 0x100000001ull, 0x100000000ull, 0x100000001ull, 0x1ull },
		{ "xchg", XCHG, 0xdeadbeef00000001ull, 0x00000001deadbeefull, 0xdeadbeef00000001ull,
		  0x00000001deadbeefull },
	};

	for (const auto &c : cases) {
		atomic64_t v = ATOMIC64_INIT(S64(c.start));
		s64 a = S64(c.arg);
		s64 r = 0;

		switch (c.op) {
		case ADD: generic_atomic64_add(a, &v); break;
		case SUB: generic_atomic64_sub(a, &v); break;
		case ADD_RET: r = generic_atomic64_add_return(a, &v); break;
		case SUB_RET: r = generic_atomic64_sub_return(a, &v); break;
		case FETCH_ADD: r = generic_atomic64_fetch_add(a, &v); break;
		case FETCH_SUB: r = generic_atomic64_fetch_sub(a, &v); break;
		case AND: generic_atomic64_and(a, &v); break;
		case OR: generic_atomic64_or(a, &v); break;
		case XOR: generic_atomic64_xor(a, &v); break;
		case FETCH_AND: r = generic_atomic64_fetch_and(a, &v); break;
		case FETCH_OR: r = generic_atomic64_fetch_or(a, &v); break;
		case FETCH_XOR: r = generic_atomic64_fetch_xor(a, &v); break;
		case XCHG: r = generic_atomic64_xchg(&v, a); break;
		}
		EXPECT_EQ(r, S64(c.result)) << c.name;
		EXPECT_EQ(generic_atomic64_read(&v), S64(c.after)) << c.name;
		EXPECT_EQ(v.counter, S64(c.after)) << c.name;
	}
}

TEST(Atomic64, ConditionalOperations)
{
	atomic64_t v = ATOMIC64_INIT(0);

	EXPECT_EQ(generic_atomic64_dec_if_positive(&v), -1);
	EXPECT_EQ(generic_atomic64_read(&v), 0);
	generic_atomic64_set(&v, 1);
	EXPECT_EQ(generic_atomic64_dec_if_positive(&v), 0);
	EXPECT_EQ(generic_atomic64_read(&v), 0);
	generic_atomic64_set(&v, 0x100000000ll);
	EXPECT_EQ(generic_atomic64_dec_if_positive(&v), 0xffffffffll);
	EXPECT_EQ(generic_atomic64_read(&v), 0xffffffffll);

	// Only the whole 64-bit value matches: equal low words are not enough.
	generic_atomic64_set(&v, 0x100000005ll);
	EXPECT_EQ(generic_atomic64_cmpxchg(&v, 5, 7), 0x100000005ll);
	EXPECT_EQ(generic_atomic64_read(&v), 0x100000005ll);
	EXPECT_EQ(generic_atomic64_cmpxchg(&v, 0x100000005ll, 0x200000000ll), 0x100000005ll);
	EXPECT_EQ(generic_atomic64_read(&v), 0x200000000ll);

	EXPECT_EQ(generic_atomic64_fetch_add_unless(&v, 1, 0), 0x200000000ll);
	EXPECT_EQ(generic_atomic64_read(&v), 0x200000001ll);
	EXPECT_EQ(generic_atomic64_fetch_add_unless(&v, 1, 0x200000001ll), 0x200000001ll);
	EXPECT_EQ(generic_atomic64_read(&v), 0x200000001ll);
	EXPECT_EQ(generic_atomic64_fetch_add_unless(&v, 1, 1), 0x200000001ll);
	EXPECT_EQ(generic_atomic64_read(&v), 0x200000002ll);

	generic_atomic64_set(&v, 0);
	EXPECT_FALSE(atomic64_inc_not_zero(&v));
	EXPECT_EQ(atomic64_read(&v), 0);
}

// Every operation leaves the lock free and the interrupt state as it found it.
TEST(Atomic64, RestoresInterruptState)
{
	static const bool states[] = { false, true };
	atomic64_t v = ATOMIC64_INIT(0);

	for (bool disabled : states) {
		test_irqs_disabled = disabled;
		generic_atomic64_add(1, &v);
		EXPECT_EQ(test_irqs_disabled, disabled);
		EXPECT_EQ(generic_atomic64_read(&v), disabled ? 2 : 1);
		EXPECT_EQ(test_irqs_disabled, disabled);
		EXPECT_EQ(test_locks_held(), 0);
	}
	test_irqs_disabled = false;
}

TEST(Atomic64, LockChoice)
{
	// Same 64-byte line: same lock.
	EXPECT_EQ(atomic64_lock_index(0x80401000), atomic64_lock_index(0x80401038));
	// 64 bytes apart with the same higher bits: neighbouring locks.
	EXPECT_NE(atomic64_lock_index(0x80401000), atomic64_lock_index(0x80401040));
	EXPECT_EQ(atomic64_lock_index(0x80401040), (atomic64_lock_index(0x80401000) ^ 1u));
	// Each of the three groups of bits folds into the index.
	EXPECT_EQ(atomic64_lock_index(0x40), 1u);
	EXPECT_EQ(atomic64_lock_index(0x4000), 1u);
	EXPECT_EQ(atomic64_lock_index(0x400000), 1u);
	EXPECT_EQ(atomic64_lock_index(0x404040), 1u);
	EXPECT_EQ(atomic64_lock_index(0x3c0), 15u);
	EXPECT_EQ(atomic64_lock_index(0x400), 0u);
}

TEST(Atomic, ConditionalOperations)
{
	static const struct {
		const char *name;
		int start;
		int result;
		int after;
	} dec_if_positive[] = {
		{ "1", 1, 0, 0 },
		{ "0", 0, -1, 0 },
		{ "-5", -5, -6, -5 },
		{ "max", 0x7fffffff, 0x7ffffffe, 0x7ffffffe },
	};

	for (const auto &c : dec_if_positive) {
		atomic_t v = ATOMIC_INIT(c.start);
		EXPECT_EQ(atomic_dec_if_positive(&v), c.result) << c.name;
		EXPECT_EQ(atomic_read(&v), c.after) << c.name;
	}

	atomic_t v = ATOMIC_INIT(4);
	EXPECT_EQ(atomic_fetch_add_unless(&v, 3, 4), 4);
	EXPECT_EQ(atomic_read(&v), 4);
	EXPECT_EQ(atomic_fetch_add_unless(&v, 3, 0), 4);
	EXPECT_EQ(atomic_read(&v), 7);
	EXPECT_EQ(atomic_cmpxchg(&v, 6, 1), 7);
	EXPECT_EQ(atomic_read(&v), 7);
	EXPECT_EQ(atomic_cmpxchg(&v, 7, 1), 7);
	EXPECT_EQ(atomic_read(&v), 1);

	int old = 5;
	EXPECT_FALSE(atomic_try_cmpxchg(&v, &old, 9));
	EXPECT_EQ(old, 1);
	EXPECT_TRUE(atomic_try_cmpxchg(&v, &old, 9));
	EXPECT_EQ(atomic_read(&v), 9);

	EXPECT_EQ(atomic_xchg(&v, -1), 9);
	EXPECT_TRUE(atomic_inc_and_test(&v));
	EXPECT_FALSE(atomic_inc_not_zero(&v));
	EXPECT_EQ(atomic_read(&v), 0);
	atomic_inc(&v);
	EXPECT_TRUE(atomic_inc_not_zero(&v));
	EXPECT_FALSE(atomic_dec_and_test(&v));
	EXPECT_TRUE(atomic_dec_and_test(&v));
	EXPECT_TRUE(atomic_add_negative(-1, &v));
	EXPECT_EQ(atomic_fetch_andnot(0xf0, &v), -1);
	EXPECT_EQ(atomic_read(&v), ~0xf0);
}

}
