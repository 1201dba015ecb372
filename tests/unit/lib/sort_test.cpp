// Heapsort: ordering against a simple reference on random, sorted, reversed and
// repetitive input; whole elements moved by the built-in swaps at every size and
// alignment (under qemu-mips a wrongly chosen word swap faults); the call rules
// for tiny arrays; the private pointer; rescheduling points. Runs natively and
// under qemu-mips.
#include <gtest/gtest.h>
#include <string.h>

#include <vorna/sched.h>
#include <vorna/sort.h>

namespace {

long cmps, swaps, rescheds;

int cmp_int(const void *a, const void *b)
{
	cmps++;
	int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
	return x < y ? -1 : x > y;
}

void swap_int(void *a, void *b, int size)
{
	swaps++;
	int t = *static_cast<int *>(a);
	*static_cast<int *>(a) = *static_cast<int *>(b);
	*static_cast<int *>(b) = t;
}

u32 rng_state = 17;

u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

constexpr int MAX = 1200;
int data[MAX], ref[MAX];

void insertion_sort(int *v, int n)
{
	for (int i = 1; i < n; i++) {
		int x = v[i], j = i;
		for (; j > 0 && v[j - 1] > x; j--)
			v[j] = v[j - 1];
		v[j] = x;
	}
}

int log2_ceil(int n)
{
	int l = 0;
	while ((1 << l) < n)
		l++;
	return l;
}

enum shape { RANDOM, FEW_KEYS, SORTED, REVERSED, EQUAL };

void fill(int *v, int n, shape s)
{
	for (int i = 0; i < n; i++) {
		switch (s) {
		case RANDOM: v[i] = int(rng()); break;
		case FEW_KEYS: v[i] = int(rng() % 4); break;
		case SORTED: v[i] = i; break;
		case REVERSED: v[i] = n - i; break;
		case EQUAL: v[i] = 7; break;
		}
	}
}

}

// The rescheduling point of the non-atomic variants.
int __cond_resched()
{
	rescheds++;
	return 0;
}

TEST(Sort, OrdersEveryShapeAndLength)
{
	static const int lengths[] = {2, 3, 4, 5, 7, 8, 9, 16, 31, 100, 257, MAX};
	for (int shape_i = RANDOM; shape_i <= EQUAL; shape_i++) {
		for (int n : lengths) {
			fill(data, n, shape(shape_i));
			memcpy(ref, data, n * sizeof(int));
			insertion_sort(ref, n);
			cmps = 0;
			sort(data, n, sizeof(int), cmp_int, nullptr);
			for (int i = 0; i < n; i++)
				ASSERT_EQ(data[i], ref[i]) << "shape " << shape_i << " n " << n << " at " << i;
			// O(n log n) even at worst: the descent takes one comparison
			// per level, the way back (longest on equal keys) one more.
			EXPECT_LE(cmps, long(n) * (2 * log2_ceil(n) + 1)) << "shape " << shape_i << " n " << n;
		}
	}
}

TEST(Sort, TinyArraysCallNothingOrOneComparison)
{
	int v[2] = {5, 3};

	cmps = swaps = 0;
	sort(v, 0, sizeof(int), cmp_int, swap_int);
	sort(v, 1, sizeof(int), cmp_int, swap_int);
	sort(v, 2, 0, cmp_int, swap_int);
	EXPECT_EQ(cmps, 0);
	EXPECT_EQ(swaps, 0);
	EXPECT_EQ(v[0], 5);

	// Out of order: one comparison, one swap.
	sort(v, 2, sizeof(int), cmp_int, swap_int);
	EXPECT_EQ(cmps, 1);
	EXPECT_EQ(swaps, 1);
	EXPECT_EQ(v[0], 3);
	EXPECT_EQ(v[1], 5);

	// In order: one comparison, two swaps that cancel out.
	cmps = swaps = 0;
	sort(v, 2, sizeof(int), cmp_int, swap_int);
	EXPECT_EQ(cmps, 1);
	EXPECT_EQ(swaps, 2);
	EXPECT_EQ(v[0], 3);
	EXPECT_EQ(v[1], 5);
}

namespace {

// An element of any size: a key byte, then bytes derived from the element's
// identity, so that a partly swapped element shows.
unsigned char pattern(unsigned int id, size_t at)
{
	return static_cast<unsigned char>(id * 31 + at * 7 + 1);
}

int cmp_first_byte(const void *a, const void *b)
{
	return *static_cast<const unsigned char *>(a) - *static_cast<const unsigned char *>(b);
}

}

TEST(Sort, BuiltinSwapsMoveWholeElementsAtAnyAlignment)
{
	constexpr int N = 37;
	static unsigned char buf[N * 24 + 8] __attribute__((aligned(8)));
	static const size_t sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24};

	for (size_t size : sizes) {
		for (size_t off = 0; off < 8; off++) {
			unsigned char *base = buf + off;
			// Keys 0..N-1 in a scrambled order; byte 1 holds the id so
			// that sizes of 2 and up can be checked.
			for (int i = 0; i < N; i++) {
				unsigned char *e = base + i * size;
				unsigned int key = (i * 11) % N;
				e[0] = static_cast<unsigned char>(key);
				for (size_t k = 1; k < size; k++)
					e[k] = pattern(key, k);
			}
			sort(base, N, size, cmp_first_byte, nullptr);
			for (int i = 0; i < N; i++) {
				unsigned char *e = base + i * size;
				ASSERT_EQ(e[0], i) << "size " << size << " offset " << off;
				for (size_t k = 1; k < size; k++)
					ASSERT_EQ(e[k], pattern(i, k)) << "size " << size << " offset " << off;
			}
		}
	}
}

namespace {

struct desc_ctx {
	long cmps, swaps;
};

int cmp_desc(const void *a, const void *b, const void *priv)
{
	const_cast<desc_ctx *>(static_cast<const desc_ctx *>(priv))->cmps++;
	return cmp_int(b, a);
}

void swap_priv(void *a, void *b, int size, const void *priv)
{
	const_cast<desc_ctx *>(static_cast<const desc_ctx *>(priv))->swaps++;
	swap_int(a, b, size);
}

}

TEST(Sort, SortRPassesThePrivatePointer)
{
	desc_ctx ctx = {};
	fill(data, 300, RANDOM);
	sort_r(data, 300, sizeof(int), cmp_desc, swap_priv, &ctx);
	for (int i = 1; i < 300; i++)
		ASSERT_GE(data[i - 1], data[i]);
	EXPECT_GT(ctx.cmps, 0);
	EXPECT_GT(ctx.swaps, 0);

	// Without a swap, the built-in one still sees the caller's comparison.
	ctx = {};
	fill(data, 300, RANDOM);
	sort_r(data, 300, sizeof(int), cmp_desc, nullptr, &ctx);
	for (int i = 1; i < 300; i++)
		ASSERT_GE(data[i - 1], data[i]);
	EXPECT_EQ(ctx.swaps, 0);
}

TEST(Sort, OnlyNonatomicVariantsReschedule)
{
	desc_ctx ctx = {};

	fill(data, 500, RANDOM);
	rescheds = 0;
	sort(data, 500, sizeof(int), cmp_int, nullptr);
	sort_r(data, 500, sizeof(int), cmp_desc, nullptr, &ctx);
	EXPECT_EQ(rescheds, 0);

	fill(data, 500, RANDOM);
	sort_nonatomic(data, 500, sizeof(int), cmp_int, swap_int);
	for (int i = 1; i < 500; i++)
		ASSERT_LE(data[i - 1], data[i]);
	EXPECT_GE(rescheds, 250);	// one per sift-down at least

	rescheds = 0;
	sort_r_nonatomic(data, 500, sizeof(int), cmp_desc, nullptr, &ctx);
	for (int i = 1; i < 500; i++)
		ASSERT_GE(data[i - 1], data[i]);
	EXPECT_GE(rescheds, 250);
}
