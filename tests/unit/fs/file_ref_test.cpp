// The reference count of open files: which put is the last, and that puts and
// takes on a released or saturated count never report a last reference again.
#include <gtest/gtest.h>
#include <string.h>
#include <warn_record.h>

#include <vorna/fs.h>

#include "fs/internals.h"

namespace {

int raw(file_ref *r) { return atomic_read(&r->refcnt); }

TEST(FileRef, OnlyTheLastPutReportsLast)
{
	file_ref r;
	file_ref_init(&r, 1);
	EXPECT_EQ(raw(&r), FILE_REF_ONEREF);
	EXPECT_TRUE(file_ref_get(&r));
	file_ref_inc(&r);
	EXPECT_EQ(file_ref_read(&r), 3);
	EXPECT_FALSE(file_ref_put(&r));
	EXPECT_FALSE(file_ref_put(&r));
	EXPECT_TRUE(file_ref_put(&r));
	EXPECT_EQ(raw(&r), FILE_REF_DEAD);
	EXPECT_EQ(file_ref_read(&r), 0);
}

TEST(FileRef, CloseOfTheSoleReferenceGoesStraightToDead)
{
	file_ref r;
	file_ref_init(&r, 1);
	EXPECT_TRUE(file_ref_put_close(&r));
	EXPECT_EQ(raw(&r), FILE_REF_DEAD);

	file_ref_init(&r, 2);
	EXPECT_FALSE(file_ref_put_close(&r));
	EXPECT_EQ(raw(&r), FILE_REF_ONEREF);
	EXPECT_TRUE(file_ref_put_close(&r));
}

TEST(FileRef, TakeFromASharedPointerFailsOnceReleased)
{
	file_ref r;
	file_ref_init(&r, 1);
	ASSERT_TRUE(file_ref_put(&r));
	// The increment stays: the dead zone absorbs it.
	EXPECT_FALSE(file_ref_get(&r));
	EXPECT_EQ(raw(&r), FILE_REF_DEAD + 1);
}

// Bad values: what a put leaves, by the zone the decrement lands in. None is
// ever the last; the first landing in the released or dead zone warns, once.
TEST(FileRef, BadPutsNeverReportLast)
{
	struct {
		int start;
		int after;
	} cases[] = {
		{FILE_REF_DEAD, FILE_REF_DEAD},		// a second put after the last
		{static_cast<int>(0xc0000001), FILE_REF_DEAD},	// lands in the released zone
		{FILE_REF_DEAD, FILE_REF_DEAD},
		{FILE_REF_RELEASED, FILE_REF_SATURATED},	// lands in the saturation zone
		{FILE_REF_SATURATED, FILE_REF_SATURATED},
	};
	unsigned int warns = warn_count;
	for (const auto &c : cases) {
		file_ref r;
		atomic_set(&r.refcnt, c.start);
		EXPECT_FALSE(file_ref_put(&r)) << c.start;
		EXPECT_EQ(raw(&r), c.after) << c.start;
	}
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_NE(strstr(warn_text, "imbalanced put on file reference count"), nullptr);
}

TEST(FileRef, IncOnReleasedWarns)
{
	file_ref r;
	file_ref_init(&r, 1);
	ASSERT_TRUE(file_ref_put(&r));
	unsigned int warns = warn_count;
	file_ref_inc(&r);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_NE(strstr(warn_text, "file_ref_inc() on a released file reference"), nullptr);
}

} // namespace
