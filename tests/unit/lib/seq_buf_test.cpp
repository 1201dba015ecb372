// Sequence buffers: the overflow rule of every append, logging line by line, and
// copies out to user memory.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/seq_buf.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>
#include <warn_record.h>

namespace {

// User memory for the copies: addresses from USER_BASE map onto user_area, and
// writes fault from user_fault on.
constexpr uintptr_t USER_BASE = 0x10000;
char user_area[64];
uintptr_t user_fault = USER_BASE + sizeof(user_area);
unsigned long checked_n;

char __user *user_at(size_t off) { return reinterpret_cast<char __user *>(USER_BASE + off); }

struct fixture {
	char mem[8];
	seq_buf s;

	explicit fixture(size_t size)
	{
		memset(mem, '#', sizeof(mem));
		seq_buf_init(&s, mem, size);
	}
};

}

unsigned long __raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	uintptr_t dst = reinterpret_cast<uintptr_t>(to);
	unsigned long ok = dst >= user_fault ? 0 : (user_fault - dst < n ? user_fault - dst : n);

	memcpy(user_area + (dst - USER_BASE), from, ok);
	return n - ok;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	checked_n = n;
}

TEST(SeqBuf, PutcFillsThenOverflows)
{
	fixture f(4);

	for (int i = 0; i < 4; i++)
		EXPECT_EQ(seq_buf_putc(&f.s, 'a' + i), 0);
	EXPECT_EQ(f.s.len, 4u);
	EXPECT_FALSE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(seq_buf_putc(&f.s, 'e'), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(f.s.len, 5u);
	EXPECT_EQ(seq_buf_used(&f.s), 4u);
	EXPECT_EQ(memcmp(f.mem, "abcd#", 5), 0);
	// Overflow persists: even what would fit is refused.
	EXPECT_EQ(seq_buf_puts(&f.s, ""), -1);
	EXPECT_EQ(seq_buf_printf(&f.s, "%s", ""), -1);
	EXPECT_EQ(f.s.len, 5u);
}

TEST(SeqBuf, PutsCountsTextNotNul)
{
	fixture a(4);
	EXPECT_EQ(seq_buf_puts(&a.s, "abc"), 0);
	EXPECT_EQ(a.s.len, 3u);
	EXPECT_EQ(memcmp(a.mem, "abc\0#", 5), 0);

	fixture b(4);
	EXPECT_EQ(seq_buf_puts(&b.s, "abcd"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&b.s));
	EXPECT_EQ(memcmp(b.mem, "####", 4), 0);		// nothing partial

	fixture c(8);
	EXPECT_EQ(seq_buf_puts(&c.s, "ab"), 0);
	EXPECT_EQ(seq_buf_puts(&c.s, "cd"), 0);
	EXPECT_EQ(seq_buf_putc(&c.s, 'e'), 0);
	EXPECT_EQ(c.s.len, 5u);
	EXPECT_EQ(memcmp(c.mem, "abcde###", 8), 0);	// putc took the place of the NUL
}

TEST(SeqBuf, PrintfNeedsRoomForNul)
{
	fixture a(4);
	EXPECT_EQ(seq_buf_printf(&a.s, "%d", 123), 0);
	EXPECT_EQ(a.s.len, 3u);

	fixture b(4);
	EXPECT_EQ(seq_buf_printf(&b.s, "%d", 1234), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&b.s));
	EXPECT_EQ(memcmp(b.mem, "123\0#", 5), 0);	// the cut text stays

	fixture c(6);
	EXPECT_EQ(seq_buf_printf(&c.s, "%s", "ab"), 0);
	EXPECT_EQ(seq_buf_printf(&c.s, "%c%c", 'c', 'd'), 0);
	EXPECT_EQ(c.s.len, 4u);
	EXPECT_EQ(seq_buf_printf(&c.s, "x"), 0);
	EXPECT_EQ(seq_buf_printf(&c.s, "y"), -1);	// 5 + 1 leaves no room for the NUL
	EXPECT_STREQ(c.mem, "abcdx");
}

TEST(SeqBuf, ZeroSizeWarnsAndOverflows)
{
	fixture f(0);
	unsigned int before = warn_count;

	EXPECT_EQ(seq_buf_putc(&f.s, 'a'), -1);
	EXPECT_EQ(seq_buf_puts(&f.s, "a"), -1);
	EXPECT_EQ(seq_buf_printf(&f.s, "a"), -1);
	EXPECT_EQ(warn_count, before + 3);
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(f.mem[0], '#');
}

TEST(SeqBuf, DoPrintkLogsLines)
{
	char mem[32];
	seq_buf s;

	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "one\ntwo\nfrag");
	test_log_clear();
	seq_buf_do_printk(&s, "> ");
	EXPECT_STREQ(test_log_text(), "> one\n> two\n> frag\n");

	// A full buffer gives its last byte to the NUL.
	seq_buf_init(&s, mem, 6);
	seq_buf_puts(&s, "ab\ncd");
	seq_buf_putc(&s, 'e');
	test_log_clear();
	seq_buf_do_printk(&s, "");
	EXPECT_STREQ(test_log_text(), "ab\ncd\n");

	// The NUL taking the last byte leaves no fragment to log after the newline.
	seq_buf_init(&s, mem, 4);
	seq_buf_puts(&s, "ab\n");
	seq_buf_putc(&s, 'c');
	seq_buf_putc(&s, 'd');
	test_log_clear();
	seq_buf_do_printk(&s, "> ");
	EXPECT_STREQ(test_log_text(), "> ab\n");

	// Nothing for an empty buffer; no empty last record after a final newline.
	seq_buf_init(&s, mem, sizeof(mem));
	test_log_clear();
	seq_buf_do_printk(&s, "> ");
	seq_buf_puts(&s, "x\n");
	seq_buf_do_printk(&s, "> ");
	EXPECT_STREQ(test_log_text(), "> x\n");
}

TEST(SeqBuf, ToUser)
{
	char mem[16];
	seq_buf s;

	seq_buf_init(&s, mem, sizeof(mem));
	seq_buf_puts(&s, "hello world");
	memset(user_area, 0, sizeof(user_area));

	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 0, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 6, 100), 5);
	EXPECT_STREQ(user_area, "world");
	EXPECT_EQ(checked_n, 5u);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(10), 0, 5), 5);
	EXPECT_EQ(memcmp(user_area + 10, "hello", 5), 0);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 11, 1), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 40, 1), -EBUSY);

	unsigned int before = warn_count;
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 0, -1), -EFAULT);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 0, -1), -EFAULT);
	EXPECT_EQ(warn_count, before + 1);		// once only

	// A partial copy reports what was written; none at all is a fault.
	user_fault = USER_BASE + 3;
	EXPECT_EQ(seq_buf_to_user(&s, user_at(0), 0, 8), 3);
	EXPECT_EQ(seq_buf_to_user(&s, user_at(3), 0, 8), -EFAULT);
	user_fault = USER_BASE + sizeof(user_area);

	// The destination must end below the end of user space.
	EXPECT_EQ(seq_buf_to_user(&s, reinterpret_cast<char __user *>(0x7ffffffb), 0, 5), -EFAULT);
	EXPECT_EQ(seq_buf_to_user(&s, reinterpret_cast<char __user *>(0x80000000u), 0, 1), -EFAULT);
}
