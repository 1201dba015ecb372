// Resizing and moving mappings as a program sees them: growth in place and
// its refusal, moves that keep the data, shrinking, fixed and don't-unmap
// moves, the duplication refusal; msync's flag rules and holes; and
// remap_file_pages on a private mapping.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

constexpr long P = 4096;
constexpr long PROT_RW = PROT_READ | PROT_WRITE;

bool under_qemu() { return getenv("VORNA_PEER") != nullptr; }
// The peer (qemu-mips 7.2) places guest mappings in a reservation of its own:
// its mremap neither grows nor moves as asked, and no guest hole is a hole to
// its host's msync.
#define SKIP_UNDER_PEER()                                                           \
	do {                                                                        \
		if (under_qemu())                                                   \
			GTEST_SKIP() << "the peer's mremap and holes are its own";   \
	} while (0)
bool is_err(long r) { return r < 0 && r > -4096; }

// A private anonymous mapping of n pages whose page i holds the byte i + seed
// at both ends; 0 on failure.
long map_pattern(long pages, int seed)
{
	volatile uint8_t *p = map_anon(static_cast<unsigned long>(pages * P), PROT_RW);
	if (!p)
		return 0;
	for (long i = 0; i < pages; i++)
	{
		p[i * P] = static_cast<uint8_t>(i + seed);
		p[i * P + P - 1] = static_cast<uint8_t>(i + seed);
	}
	return reinterpret_cast<long>(p);
}

// Whether page i of the n pages at a still holds the pattern.
bool has_pattern(long a, long pages, int seed)
{
	auto *p = reinterpret_cast<volatile uint8_t *>(a);
	for (long i = 0; i < pages; i++)
		if (p[i * P] != static_cast<uint8_t>(i + seed) || p[i * P + P - 1] != static_cast<uint8_t>(i + seed))
			return false;
	return true;
}

// A page range with nothing mapped: msync finds the hole.
bool unmapped(long a, long len) { return sc_msync(a, len, MS_ASYNC) == -ENOMEM; }

// Room for n pages: mapped, then given back.
long free_range(long pages)
{
	long a = reinterpret_cast<long>(map_anon(static_cast<unsigned long>(pages * P), PROT_READ));
	if (a)
		sc_munmap(a, pages * P);
	return a;
}

}  // namespace

TEST(mremap, grows_in_place_and_refuses_without_maymove)
{
	SKIP_UNDER_PEER();
	long room = free_range(8);
	ASSERT_NE(room, 0);
	long a = sc_mips_mmap(room, 2 * P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	ASSERT_EQ(a, room);
	auto *p = reinterpret_cast<volatile uint8_t *>(a);
	p[0] = 7;
	p[P] = 8;

	// The range after it is free: the area grows where it is.
	ASSERT_EQ(sc_mremap(a, 2 * P, 4 * P, 0, 0), a);
	EXPECT_EQ(p[0], 7);
	EXPECT_EQ(p[P], 8);
	p[3 * P] = 9;	// the added pages are usable
	EXPECT_EQ(p[2 * P], 0);

	// Something right behind it: no growth without leave to move.
	long b = sc_mips_mmap(a + 4 * P, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	ASSERT_EQ(b, a + 4 * P);
	EXPECT_EQ(sc_mremap(a, 4 * P, 6 * P, 0, 0), -ENOMEM);
	EXPECT_EQ(p[3 * P], 9);	// untouched
	// Growing what is not the end of its area cannot be done in place either.
	EXPECT_EQ(sc_mremap(a, P, 2 * P, 0, 0), -ENOMEM);
	EXPECT_EQ(sc_munmap(a, 5 * P), 0);
}

TEST(mremap, maymove_moves_the_data_intact)
{
	SKIP_UNDER_PEER();
	// Over a megabyte, so that the move spans page-table boundaries.
	constexpr long pages = 1100;
	long a = map_pattern(pages, 3);
	ASSERT_NE(a, 0);
	long blocker = sc_mips_mmap(a + pages * P, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	ASSERT_EQ(blocker, a + pages * P);

	long b = sc_mremap(a, pages * P, (pages + 3) * P, MREMAP_MAYMOVE, 0);
	ASSERT_FALSE(is_err(b)) << b;
	EXPECT_NE(b, a);
	EXPECT_TRUE(has_pattern(b, pages, 3));
	EXPECT_TRUE(unmapped(a, pages * P));
	auto *q = reinterpret_cast<volatile uint8_t *>(b);
	EXPECT_EQ(q[(pages + 2) * P], 0);	// the growth is fresh memory
	q[(pages + 2) * P] = 1;
	EXPECT_EQ(sc_munmap(b, (pages + 3) * P), 0);
	EXPECT_EQ(sc_munmap(blocker, P), 0);
}

namespace {

long cow_area;

// In a child sharing cow_area's pages: move them, then store through the new
// address; the exit status says what went wrong.
void move_and_store()
{
	long room = free_range(16);
	long b = sc_mremap(cow_area, 4 * P, 4 * P, MREMAP_MAYMOVE | MREMAP_FIXED, room + 8 * P);
	if (b != room + 8 * P)
		_exit(1);
	if (!has_pattern(b, 4, 20))
		_exit(2);
	reinterpret_cast<volatile uint8_t *>(b)[P] = 0x55;
	if (reinterpret_cast<volatile uint8_t *>(b)[P] != 0x55 || !unmapped(cow_area, 4 * P))
		_exit(3);
	_exit(0);
}

}  // namespace

// Pages shared copy-on-write with the parent move with the child's entries
// and are still copied on the child's first store.
TEST(mremap, moved_copy_on_write_pages_stay_shared_until_written)
{
	SKIP_UNDER_PEER();
	cow_area = map_pattern(4, 20);
	ASSERT_NE(cow_area, 0);
	EXPECT_EQ(in_child(move_and_store), exited_with(0));
	EXPECT_TRUE(has_pattern(cow_area, 4, 20));
	EXPECT_EQ(sc_munmap(cow_area, 4 * P), 0);
}

TEST(mremap, shrink_keeps_the_head)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(3, 40);
	ASSERT_NE(a, 0);
	ASSERT_EQ(sc_mremap(a, 3 * P, P + 1, 0, 0), a);	// lengths round up: two pages stay
	EXPECT_TRUE(has_pattern(a, 2, 40));
	EXPECT_TRUE(unmapped(a + 2 * P, P));
	ASSERT_EQ(sc_mremap(a, 2 * P, P, MREMAP_MAYMOVE, 0), a);	// a shrink never moves
	EXPECT_TRUE(has_pattern(a, 1, 40));
	EXPECT_TRUE(unmapped(a + P, P));
	EXPECT_EQ(sc_munmap(a, P), 0);
}

TEST(mremap, argument_checks)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(2, 50);
	ASSERT_NE(a, 0);
	EXPECT_EQ(sc_mremap(a, 2 * P, 2 * P, 0x8, 0), -EINVAL);	// unknown flag
	EXPECT_EQ(sc_mremap(a + 1, P, 2 * P, MREMAP_MAYMOVE, 0), -EINVAL);
	EXPECT_EQ(sc_mremap(a, 2 * P, 0, MREMAP_MAYMOVE, 0), -EINVAL);
	// A fixed destination needs leave to move and may not overlap the source.
	long room = free_range(8);
	EXPECT_EQ(sc_mremap(a, 2 * P, 2 * P, MREMAP_FIXED, room), -EINVAL);
	EXPECT_EQ(sc_mremap(a, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, a + P), -EINVAL);
	EXPECT_EQ(sc_mremap(a, 2 * P, 3 * P, MREMAP_MAYMOVE | MREMAP_FIXED, a - P), -EINVAL);
	EXPECT_EQ(sc_mremap(a, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, room + 1), -EINVAL);
	// Don't-unmap keeps the size.
	EXPECT_EQ(sc_mremap(a, 2 * P, 3 * P, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0), -EINVAL);
	EXPECT_TRUE(has_pattern(a, 2, 50));	// nothing happened
	EXPECT_EQ(sc_munmap(a, 2 * P), 0);
	// No area at the address, or a range past the area's end.
	EXPECT_EQ(sc_mremap(a, P, 2 * P, MREMAP_MAYMOVE, 0), -EFAULT);
	long b = map_pattern(1, 0);
	ASSERT_NE(b, 0);
	EXPECT_EQ(sc_mremap(b, 2 * P, 3 * P, MREMAP_MAYMOVE, 0), -EFAULT);
	EXPECT_EQ(sc_munmap(b, P), 0);
}

TEST(mremap, fixed_replaces_the_destination)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(2, 60);
	long d = map_pattern(3, 90);
	ASSERT_TRUE(a && d);
	ASSERT_EQ(sc_mremap(a, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, d), d);
	EXPECT_TRUE(has_pattern(d, 2, 60));
	auto *q = reinterpret_cast<volatile uint8_t *>(d);
	EXPECT_EQ(q[2 * P], 92);	// the destination's own third page stays
	EXPECT_TRUE(unmapped(a, 2 * P));
	EXPECT_EQ(sc_munmap(d, 3 * P), 0);
}

TEST(mremap, fixed_move_of_several_areas_keeps_the_gaps)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(3, 70);
	ASSERT_NE(a, 0);
	ASSERT_EQ(sc_munmap(a + P, P), 0);
	long room = free_range(12);
	ASSERT_EQ(sc_mremap(a, 3 * P, 3 * P, MREMAP_MAYMOVE | MREMAP_FIXED, room + 4 * P), room + 4 * P);
	auto *q = reinterpret_cast<volatile uint8_t *>(room + 4 * P);
	EXPECT_EQ(q[0], 70);
	EXPECT_EQ(q[2 * P], 72);
	EXPECT_TRUE(unmapped(room + 5 * P, P));
	EXPECT_TRUE(unmapped(a, 3 * P));
	EXPECT_EQ(sc_munmap(room + 4 * P, 3 * P), 0);
	// The range must begin inside an area.
	long b = map_pattern(2, 0);
	ASSERT_NE(b, 0);
	ASSERT_EQ(sc_munmap(b, P), 0);
	EXPECT_EQ(sc_mremap(b, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_FIXED, room), -EFAULT);
	EXPECT_EQ(sc_munmap(b + P, P), 0);
}

TEST(mremap, dontunmap_leaves_the_source_mapped_and_empty)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(2, 80);
	ASSERT_NE(a, 0);
	long b = sc_mremap(a, 2 * P, 2 * P, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, 0);
	ASSERT_FALSE(is_err(b)) << b;
	EXPECT_NE(b, a);
	EXPECT_TRUE(has_pattern(b, 2, 80));
	auto *p = reinterpret_cast<volatile uint8_t *>(a);
	// Still mapped, and fresh: private anonymous memory reads zeros.
	EXPECT_EQ(sc_msync(a, 2 * P, MS_ASYNC), 0);
	EXPECT_EQ(p[0], 0);
	EXPECT_EQ(p[P + P - 1], 0);
	p[0] = 1;	// and writable again, apart from the moved pages
	EXPECT_EQ(reinterpret_cast<volatile uint8_t *>(b)[0], 80);
	EXPECT_EQ(sc_munmap(a, 2 * P), 0);
	EXPECT_EQ(sc_munmap(b, 2 * P), 0);
}

TEST(mremap, duplicating_a_private_mapping_is_refused)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(1, 0);
	ASSERT_NE(a, 0);
	// Twice: the log line comes once.
	EXPECT_EQ(sc_mremap(a, 0, P, MREMAP_MAYMOVE, 0), -EINVAL);
	EXPECT_EQ(sc_mremap(a, 0, P, MREMAP_MAYMOVE, 0), -EINVAL);
	EXPECT_EQ(sc_munmap(a, P), 0);
}

TEST(msync, flag_rules)
{
	long a = map_pattern(1, 0);
	ASSERT_NE(a, 0);
	EXPECT_EQ(sc_msync(a, P, MS_ASYNC | MS_SYNC), -EINVAL);
	EXPECT_EQ(sc_msync(a, P, 0x8), -EINVAL);
	EXPECT_EQ(sc_msync(a + 1, P, MS_SYNC), -EINVAL);
	EXPECT_EQ(sc_msync(a, 0, MS_SYNC), 0);
	EXPECT_EQ(sc_msync(a, P, MS_SYNC), 0);
	EXPECT_EQ(sc_msync(a, 1, MS_ASYNC | MS_INVALIDATE), 0);
	EXPECT_EQ(sc_munmap(a, P), 0);
}

TEST(msync, holes_give_enomem)
{
	SKIP_UNDER_PEER();
	long a = map_pattern(3, 0);
	ASSERT_NE(a, 0);
	ASSERT_EQ(sc_munmap(a + P, P), 0);
	EXPECT_EQ(sc_msync(a, 3 * P, MS_ASYNC), -ENOMEM);
	EXPECT_EQ(sc_msync(a, 3 * P, MS_SYNC), -ENOMEM);
	EXPECT_EQ(sc_msync(a, 3 * P, MS_INVALIDATE), -ENOMEM);
	EXPECT_EQ(sc_msync(a + P, 2 * P, MS_SYNC), -ENOMEM);	// starting in the hole
	EXPECT_EQ(sc_msync(a + 2 * P, P, MS_SYNC), 0);
	EXPECT_EQ(sc_munmap(a, 3 * P), 0);
	EXPECT_EQ(sc_msync(a, 3 * P, MS_SYNC), -ENOMEM);	// nothing at all
}

TEST(msync, invalidate_of_a_locked_area_is_busy)
{
	long a = sc_mips_mmap(0, P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, -1, 0);
	if (is_err(a) && under_qemu())
		GTEST_SKIP() << "the peer's host limits locked memory";
	ASSERT_FALSE(is_err(a)) << a;
	EXPECT_EQ(sc_msync(a, P, MS_INVALIDATE), -EBUSY);
	EXPECT_EQ(sc_msync(a, P, MS_SYNC), 0);
	EXPECT_EQ(sc_munmap(a, P), 0);
}

TEST(remap_file_pages, private_mapping_is_refused)
{
	if (under_qemu())
		GTEST_SKIP() << "the peer does not implement remap_file_pages";
	long a = map_pattern(2, 0);
	ASSERT_NE(a, 0);
	// Twice: the deprecation line comes once.
	EXPECT_EQ(sc_remap_file_pages(a, 2 * P, 0, 1, 0), -EINVAL);
	EXPECT_EQ(sc_remap_file_pages(a, 2 * P, 0, 1, 0), -EINVAL);
	EXPECT_TRUE(has_pattern(a, 2, 0));
	EXPECT_EQ(sc_munmap(a, 2 * P), 0);
}
