// Relay channels: per-processor (or one global) rings of equal sub-buffers
// that kernel clients write records into and user space reads.
#pragma once

#include <vorna/compiler.h>
#include <vorna/irq_work.h>
#include <vorna/kref.h>
#include <vorna/list.h>
#include <vorna/string.h>
#include <vorna/threads.h>
#include <vorna/types.h>
#include <vorna/wait.h>

struct dentry;
struct page;
struct relay_buf;

constexpr u32 RELAYFS_CHANNEL_VERSION = 7;

// The client's callbacks; the two file callbacks are required.
struct relay_callbacks {
	// Non-zero lets writing move into the new sub-buffer.
	int (*subbuf_start)(relay_buf *buf, void *subbuf, void *prev_subbuf);
	// Creates the buffer's file; may set *is_global.
	dentry *(*create_buf_file)(const char *filename, dentry *parent, unsigned short mode, relay_buf *buf,
				   int *is_global);
	int (*remove_buf_file)(dentry *dentry);
};

struct relay_chan {
	u32 version;
	size_t subbuf_size;
	size_t n_subbufs;
	size_t alloc_size;		// subbuf_size * n_subbufs, in whole pages
	const relay_callbacks *cb;
	kref kref;			// the channel and one per buffer
	void *private_data;
	relay_buf **buf;		// per processor; every slot the one buffer if global
	int is_global;
	list_head list;			// in relay_channels
	dentry *parent;
	int has_base_filename;
	char base_filename[255];	// NUL-terminated
};

struct relay_buf {
	void *start;
	void *data;			// the current sub-buffer
	size_t offset;			// subbuf_size + 1: the ring is full, writing stopped
	size_t subbufs_produced;	// wraps
	size_t subbufs_consumed;
	relay_chan *chan;
	wait_queue_head read_wait;
	irq_work wakeup_work;
	dentry *dentry;
	kref kref;			// 1 from the channel, one per open file
	unsigned int full_count;
	unsigned int big_count;
	page **page_array;
	unsigned int page_count;
	unsigned int finalized;
	size_t *padding;		// per sub-buffer: bytes at its end without data
	size_t bytes_consumed;
	size_t early_bytes;		// produced before the buffer had a file
	unsigned int cpu;
};

[[nodiscard]] relay_chan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size,
				     size_t n_subbufs, const relay_callbacks *cb, void *private_data);
void relay_close(relay_chan *chan);
void relay_reset(relay_chan *chan);
void relay_flush(relay_chan *chan);
size_t relay_switch_subbuf(relay_buf *buf, size_t length);
void relay_subbufs_consumed(relay_chan *chan, unsigned int cpu, size_t consumed);
int relay_prepare_cpu(unsigned int cpu);

// True when the writer has filled every sub-buffer the reader has not finished.
static inline bool relay_buf_full(const relay_buf *buf)
{
	size_t ready = buf->subbufs_produced - buf->subbufs_consumed;

	return ready >= buf->chan->n_subbufs;
}

// The write fast path: copies a record into the current sub-buffer of buf,
// switching sub-buffers when it does not fit; a record that cannot be written
// is dropped (counted by the switch).
static inline void __relay_write(relay_buf *buf, const void *data, size_t length)
{
	if (unlikely(buf->offset + length > buf->chan->subbuf_size)) {
		length = relay_switch_subbuf(buf, length);
		if (!length)
			return;
	}
	memcpy(static_cast<char *>(buf->data) + buf->offset, data, length);
	buf->offset += length;
}
