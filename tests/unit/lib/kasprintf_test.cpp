// Formatted string allocation: exact sizes, the constant shortcuts, numbered
// name arrays and their release, with allocations failed on purpose.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

// What counts as read-only data for the constant-aware copies.
const char rodata[] = "plain text\0%s\0constant argument";
const char *const plain = rodata;
const char *const just_s = rodata + 11;
const char *const constant_arg = rodata + 14;

bool in_rodata(const void *p)
{
	auto *c = static_cast<const char *>(p);
	return c >= rodata && c < rodata + sizeof(rodata);
}

// Managed resources of one device, newest first.
struct dr_node {
	dr_node *next;
	dr_release_t release;
	device *dev;
	size_t pad;
};
dr_node *attached;

void release_all(device *dev)
{
	while (attached) {
		dr_node *n = attached;
		attached = n->next;
		n->release(dev, n + 1);
		kfree(n);
	}
}

const char *kvasprintf_const_of(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	const char *s = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return s;
}

}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (in_rodata(s))
		return s;
	size_t len = strlen(s);
	auto *p = static_cast<char *>(kmalloc(len + 1, gfp));
	if (p)
		memcpy(p, s, len + 1);
	return p;
}

void kfree_const(const void *x)
{
	if (!in_rodata(x))
		kfree(x);
}

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	auto *n = static_cast<dr_node *>(kzalloc(sizeof(dr_node) + size, gfp));
	if (!n)
		return nullptr;
	n->release = release;
	return n + 1;
}

void devres_add(device *dev, void *res)
{
	dr_node *n = static_cast<dr_node *>(res) - 1;
	n->dev = dev;
	n->next = attached;
	attached = n;
}

void devres_free(void *res)
{
	if (res)
		kfree(static_cast<dr_node *>(res) - 1);
}

TEST(Kasprintf, ExactSize)
{
	long live = test_alloc_live();
	char *s = kasprintf(GFP_KERNEL, "%d-%s", 42, "x");

	ASSERT_TRUE(s != nullptr);
	EXPECT_STREQ(s, "42-x");
	EXPECT_EQ(ksize(s), 5u);
	kfree(s);
	s = kasprintf(GFP_KERNEL, "%s", "");
	EXPECT_STREQ(s, "");
	EXPECT_EQ(ksize(s), 1u);
	kfree(s);

	test_alloc_fail_nth(1);
	EXPECT_TRUE(kasprintf(GFP_KERNEL, "%d", 1) == nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Kasprintf, ConstantShortcuts)
{
	long live = test_alloc_live();
	char writable[] = "in writable memory";

	EXPECT_EQ(kvasprintf_const_of(plain), plain);
	EXPECT_EQ(kvasprintf_const_of(just_s, constant_arg), constant_arg);
	EXPECT_EQ(test_alloc_live(), live);

	const char *copy = kvasprintf_const_of(just_s, writable);
	EXPECT_NE(copy, writable);
	EXPECT_STREQ(copy, writable);
	kfree_const(copy);

	const char *formatted = kvasprintf_const_of("%s=%d", constant_arg, 7);
	EXPECT_STREQ(formatted, "constant argument=7");
	kfree_const(formatted);

	// A format without '%' outside read-only data is copied too.
	copy = kvasprintf_const_of(writable);
	EXPECT_NE(copy, writable);
	EXPECT_STREQ(copy, writable);
	kfree_const(copy);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Kasprintf, StringArrays)
{
	long live = test_alloc_live();
	char **names = kasprintf_strarray(GFP_KERNEL, "gpio", 3);

	ASSERT_TRUE(names != nullptr);
	EXPECT_STREQ(names[0], "gpio-0");
	EXPECT_STREQ(names[1], "gpio-1");
	EXPECT_STREQ(names[2], "gpio-2");
	EXPECT_TRUE(names[3] == nullptr);
	kfree_strarray(names, 3);

	names = kasprintf_strarray(GFP_KERNEL, "x", 0);
	ASSERT_TRUE(names != nullptr);
	EXPECT_TRUE(names[0] == nullptr);
	kfree_strarray(names, 0);
	kfree_strarray(nullptr, 3);

	// The third name fails: the first two and the array go back.
	test_alloc_fail_nth(4);
	EXPECT_TRUE(kasprintf_strarray(GFP_KERNEL, "gpio", 3) == nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_failures() > 0, true);
	EXPECT_EQ(test_alloc_live(), live);

	// A count whose pointer array would not fit is refused before allocating.
	long failures = test_alloc_failures();
	EXPECT_TRUE(kasprintf_strarray(GFP_KERNEL, "x", SIZE_MAX / sizeof(char *)) == nullptr);
	EXPECT_EQ(test_alloc_failures(), failures);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Kasprintf, DeviceManagedArrays)
{
	long live = test_alloc_live();
	auto *dev = reinterpret_cast<device *>(0x1000);

	char **names = devm_kasprintf_strarray(dev, "led", 2);
	ASSERT_FALSE(IS_ERR(names));
	EXPECT_STREQ(names[0], "led-0");
	EXPECT_STREQ(names[1], "led-1");
	EXPECT_TRUE(names[2] == nullptr);
	release_all(dev);
	EXPECT_EQ(test_alloc_live(), live);

	test_alloc_fail_nth(1);		// the managed record
	EXPECT_EQ(PTR_ERR(devm_kasprintf_strarray(dev, "led", 2)), -ENOMEM);
	test_alloc_fail_nth(3);		// the first name
	EXPECT_EQ(PTR_ERR(devm_kasprintf_strarray(dev, "led", 2)), -ENOMEM);
	test_alloc_reset();
	EXPECT_TRUE(attached == nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}
