// Checks on the live kernel log.
#include <vorna/ktest.h>
#include <vorna/string.h>

#include "internal.h"

namespace {

char text[PRINTKRB_RECORD_MAX];
log_record info;

// The newest complete record.
bool read_last()
{
	log_record_view r;
	u64 next = prb_next_seq(log_ring());

	if (!next)
		return false;
	prb_rec_init_rd(&r, &info, text, sizeof(text) - 1);
	if (!prb_read_valid(log_ring(), next - 1, &r))
		return false;
	text[min(static_cast<unsigned int>(info.text_len), PRINTKRB_RECORD_MAX - 1)] = '\0';
	return true;
}

void message_is_stored_with_its_level()
{
	pr_warn("ktest marker %d\n", 42);
	KTEST_EXPECT(read_last());
	KTEST_EXPECT(!strcmp(text, "ktest marker 42"));
	KTEST_EXPECT(info.level == LOGLEVEL_WARNING);
	KTEST_EXPECT(info.flags & LOG_NEWLINE);
}

void continuation_joins_the_previous_record()
{
	u64 before = prb_next_reserve_seq(log_ring());

	pr_info("ktest cont a");
	pr_cont("b");
	pr_cont("c\n");
	KTEST_EXPECT(prb_next_reserve_seq(log_ring()) == before + 1);
	KTEST_EXPECT(read_last());
	KTEST_EXPECT(!strcmp(text, "ktest cont abc"));
	KTEST_EXPECT(info.level == LOGLEVEL_INFO);
}

void consoles_are_caught_up()
{
	bool any = false;

	pr_info("ktest flush\n");
	u64 next = prb_next_seq(log_ring());
	int cookie = console_srcu_read_lock();
	for (console *con : console_list_entries()) {
		if (!(console_srcu_read_flags(con) & CON_ENABLED))
			continue;
		any = true;
		KTEST_EXPECT(con->seq == next);
	}
	console_srcu_read_unlock(cookie);
	KTEST_EXPECT(any);
}

} // namespace

KTEST_SUITE(printk, "printk",
	{ "message_is_stored_with_its_level", message_is_stored_with_its_level },
	{ "continuation_joins_the_previous_record", continuation_joins_the_previous_record },
	{ "consoles_are_caught_up", consoles_are_caught_up });
