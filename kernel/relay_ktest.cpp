// Relay channels: sizes, the full ring, oversized records and the reader's
// consumed count letting writing go on.
#include <vorna/cpumask.h>
#include <vorna/dcache.h>
#include <vorna/ktest.h>
#include <vorna/relay.h>
#include <vorna/string.h>

namespace {

dentry files[2];
int created;
int removed;
char names[2][16];

dentry *ktest_create_buf_file(const char *filename, dentry *parent, unsigned short mode,
			      relay_buf *buf, int *is_global)
{
	if (created >= 2)
		return nullptr;
	strscpy(names[created], filename ? filename : "", sizeof(names[created]));
	return &files[created++];
}

int ktest_remove_buf_file(dentry *d)
{
	removed++;
	return 0;
}

const relay_callbacks ktest_cb = {
	.subbuf_start = nullptr,
	.create_buf_file = ktest_create_buf_file,
	.remove_buf_file = ktest_remove_buf_file,
};

char rec[1001];

void relay_ring_fills_and_drains()
{
	created = removed = 0;
	relay_chan *chan = relay_open("ktrelay", nullptr, 1000, 4, &ktest_cb, nullptr);
	KTEST_ASSERT(chan != nullptr);

	KTEST_EXPECT_EQ(chan->version, 7u);
	KTEST_EXPECT_EQ(chan->alloc_size, 4096u);
	// One buffer and one file per online processor.
	KTEST_EXPECT_EQ(created, static_cast<int>(num_online_cpus()));
	KTEST_EXPECT(!strcmp(names[0], "ktrelay0"));
	relay_buf *buf = chan->buf[0];
	KTEST_ASSERT(buf != nullptr);
	KTEST_EXPECT(buf->dentry == &files[0]);
	KTEST_EXPECT(buf->data == buf->start);

	// Three 300-byte records per sub-buffer, 100 bytes of padding each.
	memset(rec, 'r', sizeof(rec));
	for (int i = 0; i < 12; i++)
		__relay_write(buf, rec, 300);
	KTEST_EXPECT_EQ(buf->subbufs_produced, 3u);
	KTEST_EXPECT_EQ(buf->padding[0], 100u);
	KTEST_EXPECT_EQ(buf->full_count, 0u);

	// The ring is full: writing stops and the refusals are counted.
	__relay_write(buf, rec, 300);
	KTEST_EXPECT_EQ(buf->subbufs_produced, 4u);
	KTEST_EXPECT(relay_buf_full(buf));
	KTEST_EXPECT_EQ(buf->offset, 1001u);
	KTEST_EXPECT_EQ(buf->full_count, 1u);
	__relay_write(buf, rec, 300);
	KTEST_EXPECT_EQ(buf->full_count, 2u);
	KTEST_EXPECT_EQ(buf->subbufs_produced, 4u);

	// A record larger than a sub-buffer never fits.
	__relay_write(buf, rec, 1001);
	KTEST_EXPECT_EQ(buf->big_count, 1u);

	// The reader finished one: writing goes on in the freed sub-buffer.
	relay_subbufs_consumed(chan, 0, 1);
	KTEST_EXPECT_EQ(buf->subbufs_consumed, 1u);
	__relay_write(buf, rec, 300);
	KTEST_EXPECT(buf->data == buf->start);
	KTEST_EXPECT_EQ(buf->offset, 300u);
	KTEST_EXPECT_EQ(buf->full_count, 2u);

	// More consumed than produced is capped at produced; above the count ignored.
	relay_subbufs_consumed(chan, 0, 5);
	KTEST_EXPECT_EQ(buf->subbufs_consumed, 1u);
	relay_subbufs_consumed(chan, 0, 4);
	KTEST_EXPECT_EQ(buf->subbufs_consumed, 4u);

	relay_reset(chan);
	KTEST_EXPECT_EQ(buf->subbufs_produced, 0u);
	KTEST_EXPECT_EQ(buf->offset, 0u);
	KTEST_EXPECT_EQ(buf->full_count, 0u);

	relay_close(chan);
	KTEST_EXPECT_EQ(removed, created);
}

// A size that fits 32 bits but wraps when raised to whole pages is refused,
// as is a product beyond 32 bits and a missing file callback.
void relay_open_refuses_bad_sizes()
{
	created = removed = 0;
	KTEST_EXPECT(relay_open("kt", nullptr, 0xfffff001u, 1, &ktest_cb, nullptr) == nullptr);
	KTEST_EXPECT(relay_open("kt", nullptr, 0x10000, 0x10000, &ktest_cb, nullptr) == nullptr);
	KTEST_EXPECT(relay_open("kt", nullptr, 0, 4, &ktest_cb, nullptr) == nullptr);
	relay_callbacks no_remove = ktest_cb;
	no_remove.remove_buf_file = nullptr;
	KTEST_EXPECT(relay_open("kt", nullptr, 1000, 4, &no_remove, nullptr) == nullptr);
	KTEST_EXPECT_EQ(created, 0);
}

} // namespace

KTEST_SUITE(relay, "services",
	{ "relay_ring_fills_and_drains", relay_ring_fills_and_drains },
	{ "relay_open_refuses_bad_sizes", relay_open_refuses_bad_sizes });
