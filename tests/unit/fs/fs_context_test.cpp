// The file-system registry and mount configuration contexts: registration
// rules, /proc/filesystems and the block-device name list, type lookup with
// subtypes, the super-block flag words, option-string splitting, "source",
// the message ring and the legacy adapter's option string.
#include <gtest/gtest.h>
#include <string.h>

#include <test_support.h>
#include <vorna/cred.h>
#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/module.h>
#include <vorna/proc_fs.h>
#include <vorna/seq_buf.h>
#include <vorna/slab.h>

#include "fs/internals.h"

// The neighbours: no dentries or super blocks are touched by these cases, and
// no module can be requested.
void dput(dentry *) { ADD_FAILURE() << "dput"; }
void deactivate_super(super_block *) { ADD_FAILURE() << "deactivate_super"; }
void deactivate_locked_super(super_block *) { ADD_FAILURE() << "deactivate_locked_super"; }
proc_dir_entry *proc_create_single_data(const char *, unsigned short, proc_dir_entry *,
					int (*)(seq_buf *, void *), void *)
{
	return nullptr;
}
const cred *current_cred()
{
	static cred c = { .usage = ATOMIC_INIT(1) };
	return &c;
}
void put_cred(const cred *) {}
void __module_get(module *) {}
void module_put(module *) {}
bool try_module_get(module *) { return true; }
// Linked in by the text buffer's user copy, which these cases never reach.
unsigned long __raw_copy_to_user(void *, const void *, unsigned long n) { return n; }
namespace {
int module_requests;
char last_request[64];
} // namespace
int __request_module(bool, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(last_request, sizeof(last_request), fmt, ap);
	va_end(ap);
	module_requests++;
	return -ENOENT;
}

namespace {

// What the test type's own parser saw, in order.
std::string seen;

int test_parse_param(fs_context *fc, fs_param *param)
{
	(void)fc;
	if (strcmp(param->key, "source") == 0)
		return -ENOPARAM;
	if (strcmp(param->key, "bad") == 0)
		return -ENOPARAM;
	seen += param->key;
	if (param->type == fs_value_is_string)
		seen += std::string("=") + param->string;
	seen += ";";
	return 0;
}

const fs_context_ops test_ops = { .parse_param = test_parse_param };

int test_init_fs_context(fs_context *fc)
{
	fc->ops = &test_ops;
	return 0;
}

filesystem_type nodev_type = { .name = "tnodev", .init_fs_context = test_init_fs_context };
filesystem_type dev_type = { .name = "tblock", .fs_flags = FS_REQUIRES_DEV, .init_fs_context = test_init_fs_context };
filesystem_type sub_type = { .name = "tsub", .fs_flags = FS_HAS_SUBTYPE, .init_fs_context = test_init_fs_context };
filesystem_type dup_name = { .name = "tnodev" };

// A type without init_fs_context goes through the legacy adapter.
filesystem_type legacy_type = { .name = "tlegacy" };

class Registry : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(register_filesystem(&nodev_type), 0);
		ASSERT_EQ(register_filesystem(&dev_type), 0);
		ASSERT_EQ(register_filesystem(&sub_type), 0);
		ASSERT_EQ(register_filesystem(&legacy_type), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(unregister_filesystem(&legacy_type), 0);
		EXPECT_EQ(unregister_filesystem(&sub_type), 0);
		EXPECT_EQ(unregister_filesystem(&dev_type), 0);
		EXPECT_EQ(unregister_filesystem(&nodev_type), 0);
		test_rcu_grace_period();
	}
};

TEST_F(Registry, TakenNameOrLinkedTypeIsBusy)
{
	EXPECT_EQ(register_filesystem(&dup_name), -EBUSY);
	EXPECT_EQ(register_filesystem(&dev_type), -EBUSY);
	EXPECT_EQ(dup_name.next, nullptr);
	EXPECT_EQ(unregister_filesystem(&dup_name), -EINVAL);
}

TEST_F(Registry, ProcFilesystemsInRegistrationOrder)
{
	char buf[256];
	seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	filesystems_proc_show(&s, nullptr);
	EXPECT_EQ(std::string(buf, seq_buf_used(&s)), "nodev\ttnodev\n\ttblock\nnodev\ttsub\nnodev\ttlegacy\n");
}

TEST_F(Registry, BlockDeviceNamesStopWhenTheNextDoesNotFit)
{
	char buf[16];

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(list_bdev_fs_names(buf, sizeof(buf)), 1);
	EXPECT_EQ(memcmp(buf, "tblock\0", 7), 0);

	test_log_clear();
	EXPECT_EQ(list_bdev_fs_names(buf, 6), 0);
	EXPECT_NE(strstr(test_log_text(), "list_bdev_fs_names: truncating file system list"), nullptr);
}

TEST_F(Registry, LookupBySubtypeNeedsTheFlag)
{
	EXPECT_EQ(get_fs_type("tnodev"), &nodev_type);
	EXPECT_EQ(get_fs_type("tsub.fuse"), &sub_type);

	module_requests = 0;
	EXPECT_EQ(get_fs_type("tnodev.x"), nullptr);
	EXPECT_EQ(module_requests, 0);

	EXPECT_EQ(get_fs_type("tnode"), nullptr);
	EXPECT_EQ(module_requests, 1);
	EXPECT_STREQ(last_request, "fs-tnode");
	EXPECT_EQ(get_fs_type("nosuch.sub"), nullptr);
	EXPECT_STREQ(last_request, "fs-nosuch");
}

fs_context *new_context(filesystem_type *type)
{
	fs_context *fc = fs_context_for_mount(type, 0);
	EXPECT_FALSE(IS_ERR(fc));
	return fc;
}

TEST_F(Registry, FlagWordsSetAndClearWithTheirMask)
{
	fs_context *fc = new_context(&nodev_type);

	EXPECT_EQ(vfs_parse_fs_string(fc, "ro", nullptr), 0);
	EXPECT_EQ(fc->sb_flags & SB_RDONLY, SB_RDONLY);
	EXPECT_EQ(vfs_parse_fs_string(fc, "rw", "ignored"), 0);
	EXPECT_EQ(fc->sb_flags & SB_RDONLY, 0u);
	EXPECT_EQ(fc->sb_flags_mask & SB_RDONLY, SB_RDONLY);
	EXPECT_EQ(vfs_parse_fs_string(fc, "lazytime", nullptr), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "sync", nullptr), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "async", nullptr), 0);
	EXPECT_EQ(fc->sb_flags, SB_LAZYTIME);
	EXPECT_EQ(fc->sb_flags_mask, SB_RDONLY | SB_LAZYTIME | SB_SYNCHRONOUS);
	EXPECT_EQ(seen, "");
	put_fs_context(fc);
}

TEST_F(Registry, OptionStringSkipsEmptyAndEqualsPieces)
{
	fs_context *fc = new_context(&nodev_type);
	char options[] = ",,size=10,=junk,noexec";

	seen.clear();
	EXPECT_EQ(generic_parse_monolithic(fc, options), 0);
	EXPECT_EQ(seen, "size=10;noexec;");

	char empty_value[] = "mode=";
	seen.clear();
	EXPECT_EQ(generic_parse_monolithic(fc, empty_value), 0);
	EXPECT_EQ(seen, "mode=;");

	char unknown[] = "a,bad,c";
	seen.clear();
	test_log_clear();
	EXPECT_EQ(generic_parse_monolithic(fc, unknown), -EINVAL);
	EXPECT_EQ(seen, "a;");
	EXPECT_NE(strstr(test_log_text(), "tnodev: Unknown parameter 'bad'"), nullptr);
	put_fs_context(fc);
}

TEST_F(Registry, OneStringSource)
{
	fs_context *fc = new_context(&nodev_type);

	EXPECT_EQ(vfs_parse_fs_string(fc, "source", "/dev/x"), 0);
	EXPECT_STREQ(fc->source, "/dev/x");
	test_log_clear();
	EXPECT_EQ(vfs_parse_fs_string(fc, "source", "/dev/y"), -EINVAL);
	EXPECT_NE(strstr(test_log_text(), "Multiple sources"), nullptr);
	EXPECT_STREQ(fc->source, "/dev/x");
	put_fs_context(fc);

	fc = new_context(&nodev_type);
	EXPECT_EQ(vfs_parse_fs_string(fc, "source", nullptr), -EINVAL);
	EXPECT_EQ(fc->source, nullptr);
	put_fs_context(fc);
}

TEST_F(Registry, LogRingKeepsTheNewestEight)
{
	fs_context *fc = new_context(&nodev_type);
	fc_log *log = static_cast<fc_log *>(kzalloc(sizeof(fc_log), GFP_KERNEL));

	refcount_set(&log->usage, 1);
	fc->log = log;
	for (int i = 1; i <= 9; i++)
		logfc(log, i == 9 ? "tnodev" : nullptr, 'e', "message %d", i);
	EXPECT_EQ(static_cast<u8>(log->head - log->tail), 8);
	EXPECT_STREQ(log->buffer[log->tail & 7], "e message 2\n");
	EXPECT_STREQ(log->buffer[(log->head - 1) & 7], "e tnodev: message 9\n");
	long live = test_alloc_live();
	put_fs_context(fc);
	EXPECT_LT(test_alloc_live(), live - 8);
}

TEST_F(Registry, LegacyAdapterBuildsOneString)
{
	fs_context *fc = new_context(&legacy_type);
	auto *ctx = static_cast<char **>(fc->fs_private);

	EXPECT_EQ(vfs_parse_fs_string(fc, "noatime2", nullptr), 0);
	EXPECT_EQ(vfs_parse_fs_string(fc, "size", "10k"), 0);
	EXPECT_STREQ(*ctx, "noatime2,size=10k");
	test_log_clear();
	EXPECT_EQ(vfs_parse_fs_string(fc, "uid", "1,2"), -EINVAL);
	EXPECT_NE(strstr(test_log_text(), "VFS: Legacy: Option 'uid' contained comma"), nullptr);
	EXPECT_STREQ(*ctx, "noatime2,size=10k");

	char options[] = "a=b";
	EXPECT_EQ(parse_monolithic_mount_data(fc, options), -EINVAL);
	put_fs_context(fc);

	fc = new_context(&legacy_type);
	EXPECT_EQ(parse_monolithic_mount_data(fc, options), 0);
	test_log_clear();
	EXPECT_EQ(vfs_parse_fs_string(fc, "x", nullptr), -EINVAL);
	EXPECT_NE(strstr(test_log_text(), "Can't mix monolithic and individual options"), nullptr);
	put_fs_context(fc);
}

TEST_F(Registry, LegacyAdapterRefusesTooMuch)
{
	fs_context *fc = new_context(&legacy_type);
	std::string value(4000, 'v');

	EXPECT_EQ(vfs_parse_fs_string(fc, "k", value.c_str()), 0);
	test_log_clear();
	EXPECT_EQ(vfs_parse_fs_string(fc, "k", std::string(100, 'w').c_str()), -EINVAL);
	EXPECT_NE(strstr(test_log_text(), "VFS: Legacy: Cumulative options too large"), nullptr);
	put_fs_context(fc);
}

} // namespace
