// I/O iterators: importing user vectors, the copy walks of each kind with a
// fault part way, direction checks, and the cursor moves.
#include <gtest/gtest.h>
#include <string.h>
#include <test_support.h>
#include <warn_record.h>

#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/mmzone.h>
#include <vorna/slab.h>
#include <vorna/uio.h>

// Pages of the bio-vector cases: page records whose contents live in a buffer.
static page fake_pages[4];
static unsigned char page_data[4][4096];

void *kmap_local_page(page *p) { return page_data[p - fake_pages]; }
void kunmap_local(const void *) {}

namespace {

iovec iov_of(void *base, size_t len) { return {static_cast<void __user *>(base), len}; }

TEST(IovIter, ImportVectorLimits)
{
	static char buf[16];
	static iovec uvec[1025];
	for (auto &v : uvec)
		v = iov_of(buf, 1);
	iovec fast[UIO_FASTIOV];
	iov_iter it;

	iovec *iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 8, UIO_FASTIOV, &iov, &it), 8);
	EXPECT_EQ(iov, nullptr);	// the small array was enough
	EXPECT_EQ(it.iter_type, ITER_IOVEC);

	iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 1024, UIO_FASTIOV, &iov, &it), 1024);
	ASSERT_NE(iov, nullptr);
	kfree(iov);

	iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 1025, UIO_FASTIOV, &iov, &it), -EINVAL);
	EXPECT_EQ(iov, nullptr);
}

TEST(IovIter, OneEntryIsAUserBufferCutToTheLargestTransfer)
{
	static char buf[16];
	iovec uvec[1] = {iov_of(buf, 0x7ffff001)};
	iovec fast[UIO_FASTIOV];
	iovec *iov = fast;
	iov_iter it;

	EXPECT_EQ(import_iovec(WRITE, uvec, 1, UIO_FASTIOV, &iov, &it), static_cast<ssize_t>(MAX_RW_COUNT));
	EXPECT_EQ(it.iter_type, ITER_UBUF);
	EXPECT_TRUE(it.data_source);
	EXPECT_EQ(iov, nullptr);
}

TEST(IovIter, TotalIsCutAtTheLargestTransfer)
{
	static char buf[16];
	iovec uvec[3] = {iov_of(buf, 0x7ffff000 - 10), iov_of(buf, 100), iov_of(buf, 5)};
	iovec fast[UIO_FASTIOV];
	iovec *iov = fast;
	iov_iter it;

	EXPECT_EQ(import_iovec(READ, uvec, 3, UIO_FASTIOV, &iov, &it), static_cast<ssize_t>(MAX_RW_COUNT));
	EXPECT_EQ(fast[1].iov_len, 10u);	// shortened at the limit
	EXPECT_EQ(fast[2].iov_len, 0u);		// later entries empty
}

TEST(IovIter, BadEntriesFailAndFreeTheArray)
{
	static char buf[16];
	iovec uvec[9];
	for (auto &v : uvec)
		v = iov_of(buf, 1);
	iovec fast[UIO_FASTIOV];
	iov_iter it;
	long live = test_alloc_live();

	uvec[5].iov_len = static_cast<size_t>(-1);	// negative
	iovec *iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 9, UIO_FASTIOV, &iov, &it), -EINVAL);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(test_alloc_live(), live);

	uvec[5] = iov_of(reinterpret_cast<void *>(UINTPTR_MAX - 8), 100);	// beyond user space
	iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 9, UIO_FASTIOV, &iov, &it), -EFAULT);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(test_alloc_live(), live);

	// The array itself unreadable.
	test_user_fault_from(&uvec[3]);
	iov = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 9, UIO_FASTIOV, &iov, &it), -EFAULT);
	test_user_fault_from(nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(IovIter, CopyToUserStopsAtTheFaultingByte)
{
	alignas(4096) static char user[3 * 4096];
	static char src[8192];
	memset(src, 'x', sizeof(src));
	memset(user, 0, sizeof(user));
	iovec vec[2] = {iov_of(user, 100), iov_of(user + 100, 8092)};
	iov_iter it;
	iov_iter_init(&it, READ, vec, 2, 8192);

	test_user_fault_from(user + 4096);
	EXPECT_EQ(copy_to_iter(src, 8192, &it), 4096u);
	test_user_fault_from(nullptr);
	EXPECT_EQ(it.count, 4096u);
	EXPECT_EQ(it.nr_segs, 1u);
	EXPECT_EQ(it.__iov, &vec[1]);
	EXPECT_EQ(it.iov_offset, 3996u);
	EXPECT_EQ(user[4095], 'x');
	EXPECT_EQ(user[4096], 0);
}

TEST(IovIter, KernelVectorsMoveEverything)
{
	char a[3] = {}, b[5] = {};
	kvec vec[3] = {{a, 3}, {nullptr, 0}, {b, 5}};
	iov_iter it;
	iov_iter_kvec(&it, WRITE, vec, 3, 8);

	char out[8];
	EXPECT_EQ(copy_from_iter(out, 8, &it), 8u);
	EXPECT_EQ(it.count, 0u);

	memcpy(a, "abc", 3);
	memcpy(b, "defgh", 5);
	iov_iter_kvec(&it, WRITE, vec, 3, 8);
	EXPECT_EQ(copy_from_iter(out, 6, &it), 6u);
	EXPECT_EQ(memcmp(out, "abcdef", 6), 0);
	EXPECT_EQ(it.kvec, &vec[2]);
	EXPECT_EQ(it.iov_offset, 3u);
	EXPECT_EQ(it.nr_segs, 1u);
}

TEST(IovIter, WrongDirectionCopiesNothingAndWarnsOnce)
{
	char buf[4] = {};
	kvec vec = {buf, 4};
	iov_iter it;
	iov_iter_kvec(&it, WRITE, &vec, 1, 4);
	unsigned int warns = warn_count;
	EXPECT_EQ(copy_to_iter("abcd", 4, &it), 0u);
	EXPECT_EQ(copy_to_iter("abcd", 4, &it), 0u);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_EQ(it.count, 4u);
}

TEST(IovIter, DiscardOnlyCounts)
{
	iov_iter it;
	iov_iter_discard(&it, READ, 10);
	EXPECT_EQ(copy_to_iter("abcdefgh", 8, &it), 8u);
	EXPECT_EQ(it.count, 2u);
	EXPECT_EQ(iov_iter_zero(5, &it), 2u);
	EXPECT_EQ(it.count, 0u);
}

TEST(IovIter, BioVectorsWalkPageByPage)
{
	// The fragment starts at 4000 and runs on into the next page record.
	bio_segment bv[2] = {{&fake_pages[0], 200, 4000}, {&fake_pages[2], 10, 0}};
	iov_iter it;
	iov_iter_bvec(&it, READ, bv, 2, 210);
	char src[210];
	for (int k = 0; k < 210; k++)
		src[k] = static_cast<char>(k);
	EXPECT_EQ(copy_to_iter(src, 210, &it), 210u);
	EXPECT_EQ(page_data[0][4000], 0);
	EXPECT_EQ(page_data[0][4095], 95);
	EXPECT_EQ(page_data[1][0], 96);
	EXPECT_EQ(page_data[1][103], 199);
	EXPECT_EQ(page_data[2][9], 209);
	EXPECT_EQ(it.count, 0u);
}

TEST(IovIter, AdvancePassesEmptySegments)
{
	char a[4], b[4];
	kvec vec[4] = {{a, 4}, {nullptr, 0}, {nullptr, 0}, {b, 4}};
	iov_iter it;
	iov_iter_kvec(&it, READ, vec, 4, 8);
	iov_iter_advance(&it, 4);
	EXPECT_EQ(it.kvec, &vec[3]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 1u);

	iov_iter_advance(&it, 4);
	iov_iter state_before = it;
	iov_iter_advance(&it, 4);	// count is 0: nothing moves
	EXPECT_EQ(it.kvec, state_before.kvec);
	EXPECT_EQ(it.nr_segs, state_before.nr_segs);
	EXPECT_EQ(it.iov_offset, state_before.iov_offset);
}

TEST(IovIter, RevertUndoesAdvance)
{
	char a[4], b[6], c[3];
	iovec vec[3] = {iov_of(a, 4), iov_of(b, 6), iov_of(c, 3)};
	iov_iter it;
	iov_iter_init(&it, READ, vec, 3, 13);
	iov_iter_advance(&it, 2);
	iov_iter before = it;
	iov_iter_advance(&it, 9);
	EXPECT_EQ(it.__iov, &vec[2]);
	iov_iter_revert(&it, 9);
	EXPECT_EQ(it.__iov, before.__iov);
	EXPECT_EQ(it.iov_offset, before.iov_offset);
	EXPECT_EQ(it.nr_segs, before.nr_segs);
	EXPECT_EQ(it.count, before.count);

	iov_iter_state st;
	iov_iter_save_state(&it, &st);
	iov_iter_advance(&it, 10);
	iov_iter_restore(&it, &st);
	EXPECT_EQ(it.__iov, before.__iov);
	EXPECT_EQ(it.iov_offset, 2u);
	EXPECT_EQ(it.count, 11u);
}

TEST(IovIter, PagesTouched)
{
	alignas(4096) static char buf[3 * 4096];
	iov_iter it;
	iov_iter_ubuf(&it, READ, buf + 4095, 1);
	EXPECT_EQ(iov_iter_npages(&it, 16), 1);
	iov_iter_ubuf(&it, READ, buf + 4095, 2);
	EXPECT_EQ(iov_iter_npages(&it, 16), 2);
	iov_iter_ubuf(&it, READ, buf, 3 * 4096);
	EXPECT_EQ(iov_iter_npages(&it, 2), 2);
	iov_iter_ubuf(&it, READ, buf, 0);
	EXPECT_EQ(iov_iter_npages(&it, 2), 0);
}

TEST(IovIter, ImportUbufRefusesRangesBeyondUserSpace)
{
	static char buf[4];
	iov_iter it;
	EXPECT_EQ(import_ubuf(READ, buf, 4, &it), 0);
	EXPECT_EQ(it.count, 4u);
	// Cut to the largest transfer first, which is then accepted.
	EXPECT_EQ(import_ubuf(READ, buf, 0x90000000, &it), 0);
	EXPECT_EQ(it.count, MAX_RW_COUNT);
}

} // namespace
