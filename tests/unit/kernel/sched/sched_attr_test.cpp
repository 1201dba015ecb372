// The scheduling calls' input rules: the attribute record's sizes, with our
// size written back on -E2BIG, and the permission rules of a policy change
// against a table of credentials and limits.
#include <gtest/gtest.h>

#include "kernel/sched/sched.h"

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/string.h>

namespace {

// A user buffer large enough for the largest record, filled with a record.
struct UserRecord {
	alignas(8) u8 bytes[8192 + 64];

	explicit UserRecord(u32 size)
	{
		memset(bytes, 0, sizeof(bytes));
		sched_attributes a = {};
		a.size = size;
		a.policy = SCHED_FIFO;
		a.priority = 7;
		a.nice = -30;
		a.util_max = 0x1234;
		memcpy(bytes, &a, sizeof(a));
	}
	sched_attributes __user *user() { return reinterpret_cast<sched_attributes __user *>(bytes); }
	u32 size_field()
	{
		u32 v;
		memcpy(&v, bytes, sizeof(v));
		return v;
	}
};

TEST(sched_attr, record_sizes)
{
	struct Case {
		u32 size;
		int result;
		u32 size_after;		// the user's size field afterwards
		u32 attr_size;		// the size the kernel record then carries
	} cases[] = {
		{ 0, 0, 0, 48 },	// no size: the first version
		{ 40, -E2BIG, 56, 0 },
		{ 47, -E2BIG, 56, 0 },
		{ 48, 0, 48, 48 },
		{ 56, 0, 56, 56 },
		{ 64, 0, 64, 64 },	// a later version with its new fields unused
		{ 4096, 0, 4096, 4096 },
		{ 4097, -E2BIG, 56, 0 },
		{ 8192, -E2BIG, 56, 0 },
	};
	for (const Case &c : cases) {
		UserRecord r(c.size);
		sched_attributes attr;
		EXPECT_EQ(sched_copy_attr(r.user(), &attr), c.result) << c.size;
		EXPECT_EQ(r.size_field(), c.size_after) << c.size;
		if (c.result)
			continue;
		EXPECT_EQ(attr.size, c.attr_size) << c.size;
		EXPECT_EQ(attr.policy, SCHED_FIFO) << c.size;
		EXPECT_EQ(attr.priority, 7u) << c.size;
		// The nice value is clamped to -20..19.
		EXPECT_EQ(attr.nice, -20) << c.size;
		// The first version has no utilisation fields: they read 0.
		EXPECT_EQ(attr.util_max, attr.size >= 56 ? 0x1234u : 0u) << c.size;
	}
}

TEST(sched_attr, later_version_with_fields_in_use_is_too_big)
{
	const u32 positions[] = { 56, 60, 63, 200, 4095 };
	for (u32 at : positions) {
		u32 size = at < 64 ? 64 : at + 1;
		UserRecord r(size);
		r.bytes[at] = 1;
		sched_attributes attr;
		EXPECT_EQ(sched_copy_attr(r.user(), &attr), -E2BIG) << at;
		EXPECT_EQ(r.size_field(), 56u) << at;
	}
}

TEST(sched_attr, faults_and_clamp_flags)
{
	sched_attributes attr;

	// The size field itself cannot be read.
	UserRecord r(48);
	test_user_fault_from(r.bytes);
	EXPECT_EQ(sched_copy_attr(r.user(), &attr), -EFAULT);
	// A fault in the tail that must be checked for zeros.
	UserRecord big(128);
	test_user_fault_from(big.bytes + 100);
	EXPECT_EQ(sched_copy_attr(big.user(), &attr), -EFAULT);
	test_user_fault_from(nullptr);

	// Utilisation requests need the second version's record.
	UserRecord u48(48), u56(56);
	sched_attributes a = {};
	memcpy(&a, u48.bytes, sizeof(a));
	a.flags = SCHED_FLAG_UTIL_CLAMP_MIN;
	memcpy(u48.bytes, &a, sizeof(a));
	a.size = 56;
	memcpy(u56.bytes, &a, sizeof(a));
	EXPECT_EQ(sched_copy_attr(u48.user(), &attr), -EINVAL);
	EXPECT_EQ(sched_copy_attr(u56.user(), &attr), 0);
}

TEST(sched_attr, permission_rules)
{
	// Facts, then whether CAP_SYS_NICE is needed.
	struct Case {
		const char *what;
		sched_perm_facts f;
		bool needs;
	} cases[] = {
		{ "same nice, own task", { 0, 0, 0, false, 0, 0, 0, false, 0, 0, true }, false },
		{ "raise nice", { 0, 5, 0, false, 0, 0, 0, false, 0, 0, true }, false },
		{ "lower nice, no limit", { 0, -1, 0, false, 0, 0, 0, false, 0, 0, true }, true },
		{ "lower nice within RLIMIT_NICE 25", { 0, -5, 0, false, 0, 0, 0, false, 25, 0, true }, false },
		{ "lower nice beyond RLIMIT_NICE 25", { 3, -6, 0, false, 3, 0, 0, false, 25, 0, true }, true },
		{ "FIFO with RLIMIT_RTPRIO 0", { 1, 0, 1, false, 0, 0, 0, false, 0, 0, true }, true },
		{ "FIFO 10 with RLIMIT_RTPRIO 10", { 1, 0, 10, false, 0, 0, 0, false, 0, 10, true }, false },
		{ "FIFO 11 with RLIMIT_RTPRIO 10", { 1, 0, 11, false, 0, 0, 0, false, 0, 10, true }, true },
		{ "RR 30 lowered from 40, limit 10", { 2, 0, 30, false, 2, 0, 40, false, 0, 10, true }, false },
		{ "FIFO 50 raised from 40, limit 10", { 1, 0, 50, false, 1, 0, 40, false, 0, 10, true }, true },
		{ "FIFO kept, limit 0", { 1, 0, 5, false, 1, 0, 5, false, 0, 0, true }, false },
		{ "deadline", { 6, 0, 0, false, 0, 0, 0, false, 40, 99, true }, true },
		{ "leave IDLE, nice 0, RLIMIT_NICE 0", { 0, 0, 0, false, 5, 0, 0, false, 0, 0, true }, true },
		{ "leave IDLE, nice 0, RLIMIT_NICE 20", { 0, 0, 0, false, 5, 0, 0, false, 20, 0, true }, false },
		{ "stay IDLE", { 5, 0, 0, false, 5, 0, 0, false, 0, 0, true }, false },
		{ "other user's task", { 0, 0, 0, false, 0, 0, 0, false, 40, 99, false }, true },
		{ "clear reset-on-fork", { 0, 0, 0, false, 0, 0, 0, true, 40, 99, true }, true },
		{ "keep reset-on-fork", { 0, 0, 0, true, 0, 0, 0, true, 0, 0, true }, false },
		{ "set reset-on-fork", { 0, 0, 0, true, 0, 0, 0, false, 0, 0, true }, false },
		{ "BATCH lower nice, no limit", { 3, -2, 0, false, 3, 0, 0, false, 0, 0, true }, true },
		{ "IDLE with lower nice (nice rule is for OTHER and BATCH)", { 5, -2, 0, false, 5, 0, 0, false, 0, 0, true }, false },
	};
	for (const Case &c : cases)
		EXPECT_EQ(sched_change_needs_cap_sys_nice(&c.f), c.needs) << c.what;
}

}
