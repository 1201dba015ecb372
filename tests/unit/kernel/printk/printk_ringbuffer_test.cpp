// The log ring over small areas, so that wraps of the text area and of the
// descriptor ring happen within a few records.
#include <gtest/gtest.h>
#include <arch/irqflags.h>
#include <vorna/kernel.h>
#include <vorna/printk_ringbuffer.h>
#include <vorna/string.h>

extern bool test_in_panic;

namespace {

constexpr unsigned int MAX_TEXT_BITS = 12;
constexpr unsigned int MAX_DESC_BITS = 6;
constexpr u32 FINALIZED = 2;

// A ring of 2^textbits bytes of text and 2^descbits descriptors.
struct TestRing {
	alignas(4) char text[1u << MAX_TEXT_BITS];
	log_descriptor descs[1u << MAX_DESC_BITS];
	log_record infos[1u << MAX_DESC_BITS];
	printk_ringbuffer rb;

};

// Static: the rings are too big for the target's small stacks.
TestRing ring_storage;

TestRing &make_ring(unsigned int textbits, unsigned int descbits)
{
	TestRing &t = ring_storage;

	memset(&t, 0, sizeof(t));
	prb_init(&t.rb, t.text, textbits, t.descs, descbits, t.infos);
	return t;
}

// Stores a record; `final` decides between final and extendable commit.
bool write(printk_ringbuffer *rb, const char *s, u32 caller = 1, bool final = true)
{
	log_reservation e;
	log_record_view r;
	unsigned int n = static_cast<unsigned int>(strlen(s));

	prb_rec_init_wr(&r, n);
	if (!prb_reserve(&e, rb, &r))
		return false;
	if (n)
		memcpy(r.text_buf, s, n);
	r.info->text_len = static_cast<u16>(n);
	r.info->caller_id = caller;
	if (final)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

// Reads the first record at or after seq into buf as a string.
bool read(printk_ringbuffer *rb, u64 seq, char *buf, unsigned int size, log_record *info)
{
	log_record_view r;

	prb_rec_init_rd(&r, info, buf, size - 1);
	if (!prb_read_valid(rb, seq, &r))
		return false;
	buf[min(static_cast<unsigned int>(info->text_len), size - 1)] = '\0';
	return true;
}

// A text of n characters 'a' + (i % 26).
const char *pattern(unsigned int n, char first = 'a')
{
	static char buf[1024];
	for (unsigned int i = 0; i < n; i++)
		buf[i] = static_cast<char>(first + i % 26);
	buf[n] = '\0';
	return buf;
}

} // namespace

TEST(PrintkRingbuffer, FirstRecordIsSequenceZeroAtIndexZero)
{
	TestRing &t = make_ring(10, 4);
	char buf[64];
	log_record info;

	EXPECT_EQ(prb_next_seq(&t.rb), 0u);
	EXPECT_EQ(prb_next_reserve_seq(&t.rb), 0u);
	EXPECT_FALSE(read(&t.rb, 0, buf, sizeof(buf), &info));

	log_reservation e;
	log_record_view r;
	prb_rec_init_wr(&r, 5);
	ASSERT_TRUE(prb_reserve(&e, &t.rb, &r));
	// Interrupts stay off from reservation to commit.
	EXPECT_TRUE(irqs_disabled());
	memcpy(r.text_buf, "hello", 5);
	r.info->text_len = 5;
	prb_final_commit(&e);
	EXPECT_FALSE(irqs_disabled());

	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_EQ(info.seq, 0u);
	EXPECT_STREQ(buf, "hello");
	EXPECT_EQ(t.descs[0].state_var >> 30, FINALIZED);
	EXPECT_EQ(prb_next_seq(&t.rb), 1u);
	EXPECT_EQ(prb_next_reserve_seq(&t.rb), 1u);
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 0u);
}

TEST(PrintkRingbuffer, EmptyTextReadsBackEmpty)
{
	TestRing &t = make_ring(10, 4);
	char buf[16] = "junk";
	log_record info;

	ASSERT_TRUE(write(&t.rb, ""));
	EXPECT_EQ(t.descs[0].text_begin, 3u);
	EXPECT_EQ(t.descs[0].text_next, 3u);
	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_EQ(info.text_len, 0u);
	EXPECT_STREQ(buf, "");
}

TEST(PrintkRingbuffer, TextOverHalfTheAreaIsRefused)
{
	// 256 bytes of text: a block (4-byte id + text, rounded up) of at most 128.
	TestRing &t = make_ring(8, 4);
	log_reservation e;
	log_record_view r;

	prb_rec_init_wr(&r, 125);
	EXPECT_FALSE(prb_reserve(&e, &t.rb, &r));
	EXPECT_EQ(r.text_buf, nullptr);
	EXPECT_EQ(r.info, nullptr);
	EXPECT_FALSE(irqs_disabled());
	// Refused before anything was reserved: no sequence number is used up.
	EXPECT_EQ(prb_next_reserve_seq(&t.rb), 0u);

	EXPECT_TRUE(write(&t.rb, pattern(124)));
	EXPECT_EQ(prb_next_seq(&t.rb), 1u);
}

TEST(PrintkRingbuffer, BlockCrossingTheEndStartsAtIndexZero)
{
	TestRing &t = make_ring(8, 4);
	char buf[256];
	log_record info;

	// Blocks of 104 bytes: at 0 and 104; the third would cross 256.
	ASSERT_TRUE(write(&t.rb, pattern(100, 'a')));
	ASSERT_TRUE(write(&t.rb, pattern(100, 'b')));
	ASSERT_TRUE(write(&t.rb, pattern(100, 'c')));

	// The id is at the abandoned position and at index 0, the text follows it.
	u32 id2 = t.descs[2].state_var & 0x3fffffff;
	u32 stored;
	memcpy(&stored, &t.text[208], 4);
	EXPECT_EQ(stored, id2);
	memcpy(&stored, &t.text[0], 4);
	EXPECT_EQ(stored, id2);
	EXPECT_EQ(memcmp(&t.text[4], pattern(100, 'c'), 100), 0);

	ASSERT_TRUE(read(&t.rb, 2, buf, sizeof(buf), &info));
	EXPECT_EQ(info.seq, 2u);
	EXPECT_STREQ(buf, pattern(100, 'c'));

	// The first record's block was overwritten; the second survives.
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 1u);
	ASSERT_TRUE(read(&t.rb, 1, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, pattern(100, 'b'));
}

TEST(PrintkRingbuffer, ReaderBehindJumpsToOldestRecord)
{
	// 4 descriptors: only the newest 4 records survive.
	TestRing &t = make_ring(10, 2);
	char buf[64];
	char text[8] = "rec0";
	log_record info;

	for (int i = 0; i < 10; i++) {
		text[3] = static_cast<char>('0' + i);
		ASSERT_TRUE(write(&t.rb, text)) << i;
	}

	EXPECT_EQ(prb_first_seq(&t.rb), 6u);
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 6u);
	EXPECT_EQ(prb_next_seq(&t.rb), 10u);
	EXPECT_EQ(prb_next_reserve_seq(&t.rb), 10u);

	const u64 behind[] = { 0, 2, 5 };
	for (u64 asked : behind) {
		ASSERT_TRUE(read(&t.rb, asked, buf, sizeof(buf), &info)) << asked;
		EXPECT_EQ(info.seq, 6u) << asked;
		EXPECT_STREQ(buf, "rec6");
	}
	ASSERT_TRUE(read(&t.rb, 9, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, "rec9");
	EXPECT_FALSE(read(&t.rb, 10, buf, sizeof(buf), &info));
}

TEST(PrintkRingbuffer, ContinuationExtendsOnlyTheSameCallersLastRecord)
{
	TestRing &t = make_ring(10, 4);
	char buf[64];
	log_record info;
	log_reservation e;
	log_record_view r;

	ASSERT_TRUE(write(&t.rb, "abc", 7, false));
	// Committed but open: not readable yet.
	EXPECT_FALSE(read(&t.rb, 0, buf, sizeof(buf), &info));

	prb_rec_init_wr(&r, 3);
	EXPECT_FALSE(prb_reserve_in_last(&e, &t.rb, &r, 8, 1024));
	EXPECT_FALSE(irqs_disabled());

	prb_rec_init_wr(&r, 3);
	ASSERT_TRUE(prb_reserve_in_last(&e, &t.rb, &r, 7, 1024));
	EXPECT_EQ(r.text_buf_size, 6u);
	EXPECT_EQ(memcmp(r.text_buf, "abc", 3), 0);
	memcpy(r.text_buf + r.info->text_len, "def", 3);
	r.info->text_len += 3;
	prb_final_commit(&e);

	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, "abcdef");
	EXPECT_EQ(prb_next_seq(&t.rb), 1u);

	// A finalized record cannot be reopened.
	prb_rec_init_wr(&r, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &t.rb, &r, 7, 1024));
}

TEST(PrintkRingbuffer, NewerRecordFinalizesTheOpenOne)
{
	TestRing &t = make_ring(10, 4);
	char buf[64];
	log_record info;
	log_reservation e;
	log_record_view r;

	ASSERT_TRUE(write(&t.rb, "first", 7, false));
	ASSERT_TRUE(write(&t.rb, "second", 9, false));
	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, "first");
	EXPECT_EQ(prb_next_seq(&t.rb), 1u);

	// Only the newest record can be reopened.
	prb_rec_init_wr(&r, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &t.rb, &r, 7, 1024));
}

TEST(PrintkRingbuffer, ContinuationRespectsMaximumAndStaysOpen)
{
	TestRing &t = make_ring(10, 4);
	char buf[64];
	log_record info;
	log_reservation e;
	log_record_view r;

	ASSERT_TRUE(write(&t.rb, "0123456789", 3, false));
	prb_rec_init_wr(&r, 11);
	EXPECT_FALSE(prb_reserve_in_last(&e, &t.rb, &r, 3, 20));
	EXPECT_FALSE(irqs_disabled());

	// Committed again after the failure: still extendable.
	prb_rec_init_wr(&r, 10);
	ASSERT_TRUE(prb_reserve_in_last(&e, &t.rb, &r, 3, 20));
	memcpy(r.text_buf + 10, "abcdefghij", 10);
	r.info->text_len = 20;
	prb_final_commit(&e);
	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, "0123456789abcdefghij");
}

TEST(PrintkRingbuffer, GrowingAcrossTheEndMovesTheTextToIndexZero)
{
	TestRing &t = make_ring(9, 4);
	char buf[256];
	log_record info;
	log_reservation e;
	log_record_view r;

	// Blocks of 204 bytes at 0 and 204, then a 16-byte one at 408.
	ASSERT_TRUE(write(&t.rb, pattern(200, 'a')));
	ASSERT_TRUE(write(&t.rb, pattern(200, 'b')));
	ASSERT_TRUE(write(&t.rb, "0123456789", 5, false));

	// Grown to 110 bytes of text it would end at 524: it moves.
	prb_rec_init_wr(&r, 100);
	ASSERT_TRUE(prb_reserve_in_last(&e, &t.rb, &r, 5, 1024));
	EXPECT_EQ(r.text_buf, &t.text[4]);
	EXPECT_EQ(memcmp(r.text_buf, "0123456789", 10), 0);
	memcpy(r.text_buf + 10, pattern(100, 'A'), 100);
	r.info->text_len = 110;
	prb_final_commit(&e);

	ASSERT_TRUE(read(&t.rb, 2, buf, sizeof(buf), &info));
	EXPECT_EQ(info.text_len, 110u);
	EXPECT_EQ(memcmp(buf, "0123456789", 10), 0);
	EXPECT_EQ(memcmp(buf + 10, pattern(100, 'A'), 100), 0);
	// The first record made room; the second is intact.
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 1u);
	ASSERT_TRUE(read(&t.rb, 1, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, pattern(200, 'b'));
}

TEST(PrintkRingbuffer, TextThatCannotBeStoredKeepsTheSequenceContiguous)
{
	TestRing &t = make_ring(8, 4);
	char buf[256];
	log_record info;
	log_reservation held, e;
	log_record_view held_r, r;

	// The oldest block belongs to a record still being written: no space can be
	// freed for a third block.
	prb_rec_init_wr(&held_r, 100);
	ASSERT_TRUE(prb_reserve(&held, &t.rb, &held_r));
	ASSERT_TRUE(write(&t.rb, pattern(100, 'b')));
	prb_rec_init_wr(&r, 100);
	EXPECT_FALSE(prb_reserve(&e, &t.rb, &r));
	// Still inside the held reservation.
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(prb_next_reserve_seq(&t.rb), 3u);

	memcpy(held_r.text_buf, pattern(100, 'a'), 100);
	held_r.info->text_len = 100;
	prb_final_commit(&held);
	EXPECT_FALSE(irqs_disabled());

	ASSERT_TRUE(read(&t.rb, 0, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, pattern(100, 'a'));
	ASSERT_TRUE(read(&t.rb, 1, buf, sizeof(buf), &info));
	EXPECT_STREQ(buf, pattern(100, 'b'));
	// The record that lost its text is not final yet, so nothing is readable from 2.
	EXPECT_FALSE(read(&t.rb, 2, buf, sizeof(buf), &info));
	// Once a newer record finalizes it, readers pass over it.
	ASSERT_TRUE(write(&t.rb, "after"));
	ASSERT_TRUE(read(&t.rb, 2, buf, sizeof(buf), &info));
	EXPECT_EQ(info.seq, 3u);
	EXPECT_STREQ(buf, "after");
}

TEST(PrintkRingbuffer, DescriptorsAllInUseFailTheReservation)
{
	TestRing &t = make_ring(10, 2);
	log_reservation e[3], extra;
	log_record_view r[3], extra_r;

	for (int i = 0; i < 3; i++) {
		prb_rec_init_wr(&r[i], 4);
		ASSERT_TRUE(prb_reserve(&e[i], &t.rb, &r[i])) << i;
	}
	prb_rec_init_wr(&extra_r, 4);
	EXPECT_FALSE(prb_reserve(&extra, &t.rb, &extra_r));
	EXPECT_EQ(t.rb.fail, 1u);
	for (int i = 2; i >= 0; i--) {
		memcpy(r[i].text_buf, "open", 4);
		r[i].info->text_len = 4;
		prb_final_commit(&e[i]);
	}
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(write(&t.rb, "more"));
	EXPECT_EQ(prb_next_seq(&t.rb), 4u);
}

TEST(PrintkRingbuffer, InfoReadCountsLines)
{
	TestRing &t = make_ring(10, 4);
	log_record info;
	unsigned int lines = 0;

	ASSERT_TRUE(write(&t.rb, "one\ntwo\nthree"));
	ASSERT_TRUE(prb_read_valid_info(&t.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 3u);
	EXPECT_EQ(info.text_len, 13u);
}

TEST(PrintkRingbuffer, PanickingReaderPassesUnfinishedRecords)
{
	TestRing &t = make_ring(10, 4);
	char buf[64];
	log_record info;
	log_reservation held;
	log_record_view held_r;

	prb_rec_init_wr(&held_r, 4);
	ASSERT_TRUE(prb_reserve(&held, &t.rb, &held_r));
	ASSERT_TRUE(write(&t.rb, "later"));

	EXPECT_FALSE(read(&t.rb, 0, buf, sizeof(buf), &info));
	test_in_panic = true;
	bool found = read(&t.rb, 0, buf, sizeof(buf), &info);
	test_in_panic = false;
	ASSERT_TRUE(found);
	EXPECT_EQ(info.seq, 1u);
	EXPECT_STREQ(buf, "later");

	held_r.info->text_len = 0;
	prb_final_commit(&held);
}
