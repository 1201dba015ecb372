// Grace-period sequence numbers and segmented callback lists, with counters
// placed just before and across the 32-bit wrap.
#include <gtest/gtest.h>

#include "kernel/rcu/internals.h"

namespace {

struct ListHarness {
	rcu_segcblist list{};
	rcu_callback cbs[16]{};

	ListHarness() { rcu_segcblist_init(&list); }
	int id(const rcu_callback *cb) const { return static_cast<int>(cb - cbs); }

	// The four segments as text, "DONE|WAIT|NEXT_READY|NEXT" with the
	// callbacks' indexes: walks the chain, cuts it at the end pointers and
	// checks the counts and that end pointers never move backwards.
	char text[128];

	const char *segments()
	{
		rcu_callback *const *link = &list.head;
		int seg = 0;
		long total = 0, counts[RCU_CBLIST_NSEGS] = {};
		char *p = text;

		for (;;) {
			while (seg < RCU_CBLIST_NSEGS && list.tails[seg] == link) {
				if (++seg < RCU_CBLIST_NSEGS)
					*p++ = '|';
			}
			if (!*link || seg >= RCU_CBLIST_NSEGS)
				break;
			if (p > text && p[-1] != '|')
				*p++ = ',';
			*p++ = static_cast<char>('a' + id(*link));
			counts[seg]++;
			total++;
			link = &(*link)->next;
		}
		*p = 0;
		EXPECT_EQ(seg, RCU_CBLIST_NSEGS) << "an end pointer is not on the chain";
		EXPECT_EQ(*link, nullptr) << "callback beyond the last end pointer";
		for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
			EXPECT_EQ(list.seglen[i], counts[i]) << "segment " << i;
		EXPECT_EQ(rcu_segcblist_n_segment_cbs(&list), total);
		return text;
	}
};

TEST(RcuSeq, Encoding)
{
	// The counters are 32 bits wide on the target.
	auto w = [](unsigned long v) -> unsigned long { return static_cast<u32>(v); };
	// Counters placed at 4k for k around the wrap.
	static const unsigned long bases[] = {0x100ul, RCU_SEQ_START, 0xfffffffcul, 0xfffffff8ul};

	for (unsigned long base : bases) {
		EXPECT_EQ(rcu_seq_snap_val(base), w(base + 4));
		EXPECT_EQ(rcu_seq_snap_val(w(base + 1)), w(base + 8));
		EXPECT_EQ(rcu_seq_started(base), w(base + 1));
		EXPECT_EQ(rcu_seq_endval(w(base + 1)), w(base + 4));
		EXPECT_TRUE(rcu_seq_done(w(base + 4), w(base + 4)));
		EXPECT_TRUE(rcu_seq_done(w(base + 8), w(base + 4)));
		EXPECT_FALSE(rcu_seq_done(w(base + 1), w(base + 4)));
		// A grace period that ended since old, or one that started since.
		EXPECT_TRUE(rcu_seq_completed_gp(base, w(base + 4)));
		EXPECT_FALSE(rcu_seq_completed_gp(base, w(base + 1)));
		EXPECT_TRUE(rcu_seq_new_gp(base, w(base + 1)));
		EXPECT_FALSE(rcu_seq_new_gp(w(base + 1), w(base + 4)));
		EXPECT_TRUE(rcu_seq_new_gp(w(base + 1), w(base + 5)));
		// The grace period a snapshot asks for has started at s.
		EXPECT_FALSE(rcu_seq_started_req(base, w(base + 4)));
		EXPECT_TRUE(rcu_seq_started_req(w(base + 1), w(base + 4)));
		EXPECT_TRUE(rcu_seq_started_req(w(base + 4), w(base + 4)));
	}
	EXPECT_EQ(RCU_SEQ_START, 0xfffffb50ul);
}

TEST(RcuSeq, InPlaceStartEndWrap)
{
	unsigned long s = 0xfffffffcul;

	rcu_seq_start(&s);
	EXPECT_EQ(s, 0xfffffffdul);
	rcu_seq_end(&s);
	EXPECT_EQ(s, 0ul);
	EXPECT_EQ(rcu_seq_snap(&s), 4ul);
}

TEST(RcuSeq, PolledCookieDone)
{
	struct Case {
		unsigned long polled, cookie;
		bool done;
	} cases[] = {
		{0x100, 1, true},		// the always-completed cookie
		{0x100, 0x104, false},		// one grace period to go
		{0x101, 0x108, false},		// in progress, the next one completes it
		{0x104, 0x104, true},
		{0x10c, 0x104, true},
		{0xfffffffc, 0x0, false},	// across the wrap
		{0xfffffffd, 0x4, false},
		{0x0, 0x0, true},
		{0x4, 0xfffffffc, true},
		{0x100, 0x100 + 0x40000000ul, true},	// so old that the counter wrapped past
	};
	for (const Case &c : cases)
		EXPECT_EQ(rcu_poll_cookie_done(c.polled, c.cookie), c.done)
			<< c.polled << " " << c.cookie;
}

TEST(RcuCblist, DequeueToEmpty)
{
	rcu_cblist l;
	rcu_callback a{}, b{};

	rcu_cblist_init(&l);
	EXPECT_EQ(rcu_cblist_dequeue(&l), nullptr);
	EXPECT_EQ(l.len, 0);
	*l.tail = &a;
	l.tail = &a.next;
	*l.tail = &b;
	l.tail = &b.next;
	l.len = 2;
	EXPECT_EQ(rcu_cblist_dequeue(&l), &a);
	EXPECT_EQ(rcu_cblist_dequeue(&l), &b);
	EXPECT_EQ(l.len, 0);
	EXPECT_EQ(l.tail, &l.head);
}

TEST(RcuSegcblist, InitEmpty)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	auto segments = [&h] { return h.segments(); };

	EXPECT_TRUE(rcu_segcblist_is_enabled(&list));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&list));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&list));
	EXPECT_EQ(rcu_segcblist_first_pend_cb(&list), nullptr);
	EXPECT_STREQ(segments(), "|||");
	EXPECT_FALSE(rcu_segcblist_accelerate(&list, 4));
}

TEST(RcuSegcblist, EntrainEmptyAndBehindDone)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	EXPECT_FALSE(rcu_segcblist_entrain(&list, &cbs[0]));
	EXPECT_EQ(rcu_segcblist_n_cbs(&list), 0);
	EXPECT_STREQ(segments(), "|||");

	rcu_segcblist_enqueue(&list, &cbs[1]);
	ASSERT_TRUE(rcu_segcblist_accelerate(&list, 8));
	rcu_segcblist_advance(&list, 8);
	EXPECT_STREQ(segments(), "b|||");
	EXPECT_TRUE(rcu_segcblist_entrain(&list, &cbs[2]));
	EXPECT_STREQ(segments(), "b,c|||");
	EXPECT_EQ(rcu_segcblist_n_cbs(&list), 2);
}

TEST(RcuSegcblist, EntrainJoinsLastSegment)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	rcu_segcblist_enqueue(&list, &cbs[0]);
	rcu_segcblist_accelerate(&list, 8);
	rcu_segcblist_enqueue(&list, &cbs[1]);
	EXPECT_TRUE(rcu_segcblist_entrain(&list, &cbs[2]));
	EXPECT_STREQ(segments(), "|a||b,c");
}

TEST(RcuSegcblist, AccelerateAndAdvanceAcrossWrap)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	// gp numbers: the current grace period g, the next g + 4, around 0.
	static const unsigned long gps[] = {0x1000ul, 0xfffffff8ul, 0xfffffffcul, 0x0ul};

	for (unsigned long g : gps) {
		rcu_segcblist_init(&list);
		rcu_segcblist_enqueue(&list, &cbs[0]);
		rcu_segcblist_enqueue(&list, &cbs[1]);
		// Only NEXT callbacks: WAIT and NEXT_READY take g.
		ASSERT_TRUE(rcu_segcblist_accelerate(&list, g));
		EXPECT_EQ(list.gp_seq[RCU_WAIT_TAIL], g);
		EXPECT_EQ(list.gp_seq[RCU_NEXT_READY_TAIL], g);
		EXPECT_STREQ(segments(), "|a,b||");
		EXPECT_EQ(rcu_segcblist_first_pend_cb(&list), &cbs[0]);

		// Later callbacks wait for the grace period after.
		rcu_segcblist_enqueue(&list, &cbs[2]);
		ASSERT_TRUE(rcu_segcblist_accelerate(&list, g + 4));
		EXPECT_STREQ(segments(), "|a,b|c|");
		// NEXT_READY waits for an earlier number than asked: no merge.
		rcu_segcblist_enqueue(&list, &cbs[3]);
		EXPECT_FALSE(rcu_segcblist_accelerate(&list, g + 8));

		// Before g nothing moves.
		rcu_segcblist_advance(&list, g - 4);
		EXPECT_STREQ(segments(), "|a,b|c|d");
		// At g, WAIT is done and NEXT_READY slides down with its number.
		rcu_segcblist_advance(&list, g);
		EXPECT_STREQ(segments(), "a,b|c||d");
		EXPECT_EQ(list.gp_seq[RCU_WAIT_TAIL], g + 4);
		EXPECT_TRUE(rcu_segcblist_ready_cbs(&list));
		EXPECT_EQ(rcu_segcblist_first_pend_cb(&list), &cbs[2]);

		// A CPU that missed g + 4 and g + 8 advances past both at once.
		ASSERT_TRUE(rcu_segcblist_accelerate(&list, g + 8));
		EXPECT_STREQ(segments(), "a,b|c|d|");
		rcu_segcblist_advance(&list, g + 12);
		EXPECT_STREQ(segments(), "a,b,c,d|||");
		EXPECT_FALSE(rcu_segcblist_pend_cbs(&list));
		EXPECT_EQ(rcu_segcblist_n_cbs(&list), 4);
	}
}

TEST(RcuSegcblist, AccelerateIntoWaitWhenWaitIsLater)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	rcu_segcblist_enqueue(&list, &cbs[0]);
	rcu_segcblist_accelerate(&list, 0x108);
	rcu_segcblist_enqueue(&list, &cbs[1]);
	// WAIT already waits for a later number: all merge into WAIT at 0x104.
	ASSERT_TRUE(rcu_segcblist_accelerate(&list, 0x104));
	EXPECT_STREQ(segments(), "|a,b||");
	EXPECT_EQ(list.gp_seq[RCU_WAIT_TAIL], 0x104ul);
}

TEST(RcuSegcblist, ExtractAndInsertDone)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	for (int i = 0; i < 3; i++)
		rcu_segcblist_enqueue(&list, &cbs[i]);
	rcu_segcblist_accelerate(&list, 4);
	rcu_segcblist_advance(&list, 4);

	rcu_cblist out;
	rcu_cblist_init(&out);
	rcu_segcblist_extract_done_cbs(&list, &out);
	EXPECT_EQ(out.len, 3);
	EXPECT_EQ(out.head, &cbs[0]);
	EXPECT_EQ(out.tail, &cbs[2].next);
	EXPECT_EQ(cbs[2].next, nullptr);
	for (int s = 0; s < RCU_CBLIST_NSEGS; s++)
		EXPECT_EQ(list.tails[s], &list.head);
	EXPECT_EQ(rcu_segcblist_n_cbs(&list), 3) << "len is the owner's to subtract";

	// Inserting nothing changes nothing.
	rcu_cblist none;
	rcu_cblist_init(&none);
	rcu_segcblist_insert_done_cbs(&list, &none);
	EXPECT_STREQ(segments(), "|||");

	// Two taken and run, the third put back in front of new arrivals.
	rcu_cblist_dequeue(&out);
	rcu_cblist_dequeue(&out);
	rcu_segcblist_add_len(&list, -2);
	rcu_segcblist_enqueue(&list, &cbs[5]);
	rcu_segcblist_insert_done_cbs(&list, &out);
	EXPECT_EQ(out.head, nullptr);
	EXPECT_EQ(out.tail, &out.head);
	EXPECT_STREQ(segments(), "c|||f");
	EXPECT_EQ(rcu_segcblist_n_cbs(&list), 2);
}

TEST(RcuSegcblist, ExtractKeepsLaterSegments)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;
	auto segments = [&h] { return h.segments(); };

	rcu_segcblist_enqueue(&list, &cbs[0]);
	rcu_segcblist_accelerate(&list, 4);
	rcu_segcblist_enqueue(&list, &cbs[1]);
	rcu_segcblist_accelerate(&list, 8);
	rcu_segcblist_advance(&list, 4);
	rcu_segcblist_enqueue(&list, &cbs[2]);

	rcu_cblist out;
	rcu_cblist_init(&out);
	rcu_segcblist_extract_done_cbs(&list, &out);
	EXPECT_EQ(out.len, 1);
	EXPECT_STREQ(segments(), "|b||c");
}

TEST(RcuSegcblist, DisabledListTakesNoPart)
{
	ListHarness h;
	rcu_segcblist &list = h.list;
	rcu_callback *cbs = h.cbs;

	rcu_segcblist_enqueue(&list, &cbs[0]);
	list.flags &= ~SEGCBLIST_ENABLED;
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&list));
	EXPECT_EQ(rcu_segcblist_first_pend_cb(&list), nullptr);
	rcu_segcblist_init(&list);
	EXPECT_TRUE(rcu_segcblist_is_enabled(&list));
}

} // namespace
