// Address-space calls as a program sees them: mmap's refusals and placement,
// fixed mappings over existing ones, munmap of a middle page, the program
// break and a stack that grows on demand.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr long P = 4096;
constexpr long PROT_RW = PROT_READ | PROT_WRITE;

long map(long addr, long len, long prot, long flags)
{
	return sc_mips_mmap(addr, len, prot, flags, -1, 0);
}

// The peer (qemu-mips 7.2) takes MAP_FIXED_NOREPLACE as a plain hint.
bool under_qemu() { return getenv("VORNA_PEER") != nullptr; }

// Error results are the negated numbers in the top page of the range.
bool mapped_ok(long r) { return r > 0 || r < -4095; }

}  // namespace

TEST(mmap, refuses_bad_lengths_and_types)
{
	EXPECT_EQ(map(0, 0, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS), -EINVAL);
	EXPECT_EQ(map(0, 0xfffff001, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS), -ENOMEM);
	EXPECT_EQ(map(0, P, PROT_RW, MAP_ANONYMOUS), -EINVAL);	// neither shared nor private
	if (under_qemu())
		return;	// the peer accepts a validated shared anonymous mapping
	EXPECT_EQ(map(0, P, PROT_RW, MAP_SHARED_VALIDATE | MAP_ANONYMOUS), -EINVAL);
}

TEST(mmap, fixed_replaces_and_noreplace_refuses)
{
	long a = map(0, 3 * P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS);
	ASSERT_TRUE(mapped_ok(a)) << a;
	char *p = reinterpret_cast<char *>(a);
	p[0] = 'a';
	p[P] = 'b';
	p[2 * P] = 'c';

	if (!under_qemu())
		EXPECT_EQ(map(a + P, P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE), -EEXIST);
	EXPECT_EQ(p[P], 'b');	// left intact

	// A fixed mapping replaces the middle page with fresh zeroes.
	EXPECT_EQ(map(a + P, P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), a + P);
	EXPECT_EQ(p[0], 'a');
	EXPECT_EQ(p[P], 0);
	EXPECT_EQ(p[2 * P], 'c');
	EXPECT_EQ(sc_munmap(a, 3 * P), 0);
}

TEST(mmap, placements_do_not_overlap)
{
	long a = map(0, 2 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS);
	long b = map(0, 2 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS);
	ASSERT_TRUE(mapped_ok(a) && mapped_ok(b));
	EXPECT_EQ(a % P, 0);
	EXPECT_TRUE(b + 2 * P <= a || a + 2 * P <= b) << a << " " << b;
	// A hint that is free is taken.
	long hint = a + 64 * P;
	if (map(hint, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE) == hint) {
		EXPECT_EQ(sc_munmap(hint, P), 0);
		EXPECT_EQ(map(hint, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS), hint);
		EXPECT_EQ(sc_munmap(hint, P), 0);
	}
	EXPECT_EQ(sc_munmap(a, 2 * P), 0);
	EXPECT_EQ(sc_munmap(b, 2 * P), 0);
}

TEST(munmap, middle_page_leaves_both_neighbours)
{
	long a = map(0, 3 * P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS);
	ASSERT_TRUE(mapped_ok(a));
	char *p = reinterpret_cast<char *>(a);
	p[0] = 'x';
	p[2 * P] = 'z';

	EXPECT_EQ(sc_munmap(a + P, P), 0);
	// The hole is free (NOREPLACE succeeds there) and its neighbours keep
	// their contents.
	EXPECT_EQ(map(a + P, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE), a + P);
	EXPECT_EQ(reinterpret_cast<volatile char *>(p)[P], 0);
	EXPECT_EQ(p[0], 'x');
	EXPECT_EQ(p[2 * P], 'z');

	EXPECT_EQ(sc_munmap(a + 1, P), -EINVAL);	// unaligned
	EXPECT_EQ(sc_munmap(a, 0), -EINVAL);
	EXPECT_EQ(sc_munmap(a, 3 * P), 0);
	EXPECT_EQ(sc_munmap(a, 3 * P), 0);	// nothing left there: still 0
}

TEST(brk, grows_shrinks_and_refuses_below_the_start)
{
	long start = sc_brk(0);
	ASSERT_GT(start, 0);
	EXPECT_EQ(sc_brk(start - P), start);	// below the start: refused, unchanged

	long top = start + 3 * P + 17;
	ASSERT_EQ(sc_brk(top), top);
	char *heap = reinterpret_cast<char *>(start);
	heap[0] = 1;
	heap[3 * P] = 2;	// the page holding the break
	EXPECT_EQ(heap[0] + heap[3 * P], 3);

	EXPECT_EQ(sc_brk(start + P), start + P);
	EXPECT_EQ(heap[0], 1);	// what stays mapped keeps its contents
	// The pages given back are free again.
	if (!under_qemu()) {
		EXPECT_EQ(map(start + 2 * P, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE),
			  start + 2 * P);
		EXPECT_EQ(sc_munmap(start + 2 * P, P), 0);
	}
	EXPECT_EQ(sc_brk(start), start);
}

namespace {

// Touches `depth` frames of 4 KiB each on the way down.
__attribute__((noinline)) long dig(int depth)
{
	volatile char frame[4000];
	frame[0] = static_cast<char>(depth);
	frame[3999] = static_cast<char>(depth);
	if (depth == 0)
		return frame[0];
	return dig(depth - 1) + frame[3999];
}

}  // namespace

TEST(stack, grows_on_demand)
{
	// 256 KiB below the program's starting stack: many pages the exec stack
	// did not have.
	EXPECT_EQ(dig(64), 64 * 65 / 2);
}
