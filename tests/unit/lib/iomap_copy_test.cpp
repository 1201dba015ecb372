// Device-memory word copies. Uses only the test subset that also runs on the
// target; on the host the device side is read through the register accessors,
// which lay it out as the big-endian target does.
#include <gtest/gtest.h>
#include <arch/io.h>
#include <vorna/io_copy.h>

namespace {

constexpr u32 GUARD = 0xa5a5a5a5u;

struct device_window {
	u32 before;
	u32 words[8];
	u32 after;
};

void fill(device_window *d)
{
	d->before = d->after = GUARD;
	for (u32 &w : d->words)
		w = GUARD;
}

const u32 source[8] = {
	0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu,
	0x10111213u, 0x14151617u, 0x18191a1bu, 0x1c1d1e1fu,
};

TEST(IoCopy, WriteCounts)
{
	static const struct {
		bool wide;
		size_t count;
		unsigned int words;
	} cases[] = {
		{ false, 0, 0 }, { false, 1, 1 }, { false, 5, 5 }, { false, 8, 8 },
		{ true, 0, 0 }, { true, 1, 2 }, { true, 3, 6 }, { true, 4, 8 },
	};

	for (const auto &c : cases) {
		device_window d;
		fill(&d);
		if (c.wide)
			__iowrite64_copy(d.words, source, c.count);
		else
			__iowrite32_copy(d.words, source, c.count);

		EXPECT_EQ(d.before, GUARD);
		EXPECT_EQ(d.after, GUARD);
		for (unsigned int i = 0; i < 8; i++)
			EXPECT_EQ(readl(&d.words[i]), i < c.words ? source[i] : GUARD)
				<< (c.wide ? "64-bit count " : "32-bit count ") << c.count << " word " << i;
	}
}

TEST(IoCopy, ReadCounts)
{
	static const struct {
		bool wide;
		size_t count;
		unsigned int words;
	} cases[] = {
		{ false, 0, 0 }, { false, 3, 3 }, { true, 0, 0 }, { true, 3, 6 },
	};
	device_window d;

	for (unsigned int i = 0; i < 8; i++)
		writel(source[i], &d.words[i]);

	for (const auto &c : cases) {
		u32 to[10];
		for (u32 &w : to)
			w = GUARD;
		if (c.wide)
			__ioread64_copy(to + 1, d.words, c.count);
		else
			__ioread32_copy(to + 1, d.words, c.count);

		EXPECT_EQ(to[0], GUARD);
		EXPECT_EQ(to[9], GUARD);
		for (unsigned int i = 0; i < 8; i++)
			EXPECT_EQ(to[i + 1], i < c.words ? source[i] : GUARD)
				<< (c.wide ? "64-bit count " : "32-bit count ") << c.count << " word " << i;
	}
}

#ifndef VORNA_HOSTED
// Words keep the processor's byte order: the device sees the bytes as they lie
// in memory.
TEST(IoCopy, NoByteSwap)
{
	const u8 bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	u32 from[2], dev[2], out[2];

	__builtin_memcpy(from, bytes, sizeof(from));
	__iowrite32_copy(dev, from, 2);
	EXPECT_EQ(__builtin_memcmp(dev, bytes, 8), 0);
	EXPECT_EQ(readl(&dev[0]), 0x01020304u);
	__ioread32_copy(out, dev, 2);
	EXPECT_EQ(__builtin_memcmp(out, bytes, 8), 0);
}
#else
struct write_record {
	const volatile void *addr;
	u32 value;
	unsigned int width;
};

write_record writes[16];
unsigned int nr_writes;

void record_write(const volatile void *addr, u32 value, unsigned int width)
{
	if (nr_writes < 16)
		writes[nr_writes] = { addr, value, width };
	nr_writes++;
}

// One 32-bit device store per word, in ascending address order.
TEST(IoCopy, WriteOrder)
{
	device_window d;

	fill(&d);
	nr_writes = 0;
	host_io_write_hook = record_write;
	__iowrite64_copy(d.words, source, 3);
	host_io_write_hook = nullptr;

	ASSERT_EQ(nr_writes, 6u);
	for (unsigned int i = 0; i < 6; i++) {
		EXPECT_EQ(writes[i].addr, static_cast<const volatile void *>(&d.words[i])) << i;
		EXPECT_EQ(writes[i].value, source[i]) << i;
		EXPECT_EQ(writes[i].width, 4u) << i;
	}
}
#endif

}
