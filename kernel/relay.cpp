// Relay channels: the channel and buffer records, opening and closing,
// sub-buffer switching and the consumed accounting. Buffer files come from the
// client's callback; their file operations wait for the file layer.
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/mutex.h>
#include <vorna/pfn.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/relay.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

static LIST_HEAD(relay_channels);
static DEFINE_MUTEX(relay_channels_mutex);

// The padding array must stay a sane allocation.
constexpr size_t RELAY_MAX_SUBBUFS = 2097152;
// Channel sizes are 32-bit words.
constexpr size_t RELAY_SIZE_MAX = 0xffffffffu;

static void relay_destroy_channel(kref *kref)
{
	relay_chan *chan = container_of(kref, &relay_chan::kref);

	kfree(chan->buf);
	kfree(chan);
}

static void relay_free_page_array(relay_buf *buf)
{
	for (unsigned int i = 0; i < buf->page_count; i++)
		__free_page(buf->page_array[i]);
	kvfree(buf->page_array);
	buf->page_array = nullptr;
	buf->page_count = 0;
}

static void relay_destroy_buf(relay_buf *buf)
{
	relay_chan *chan = buf->chan;

	if (likely(buf->start)) {
		vunmap(buf->start);
		relay_free_page_array(buf);
	}
	if (chan->buf[buf->cpu] == buf)
		chan->buf[buf->cpu] = nullptr;
	kfree(buf->padding);
	kfree(buf);
	kref_put(&chan->kref, relay_destroy_channel);
}

static void relay_remove_buf(kref *kref)
{
	relay_destroy_buf(container_of(kref, &relay_buf::kref));
}

// Readers are woken from interrupt work: the writer may be anywhere.
static void wakeup_readers(irq_work *work)
{
	relay_buf *buf = container_of(work, &relay_buf::wakeup_work);

	wake_up_interruptible(&buf->read_wait);
}

// The pages of a buffer, zeroed and mapped contiguously.
static void *relay_alloc_buf(relay_buf *buf, size_t *size)
{
	*size = PAGE_ALIGN(*size);
	unsigned int n_pages = static_cast<unsigned int>(*size >> PAGE_SHIFT);

	buf->page_array = static_cast<page **>(kvzalloc(n_pages * sizeof(page *), GFP_KERNEL));
	if (!buf->page_array)
		return nullptr;

	for (unsigned int i = 0; i < n_pages; i++) {
		page *p = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (unlikely(!p))
			goto depopulate;
		p->private_ = reinterpret_cast<unsigned long>(buf);
		buf->page_array[i] = p;
		buf->page_count = i + 1;
	}
	buf->start = vmap(buf->page_array, n_pages, VM_MAP, pgprot_kernel());
	if (!buf->start)
		goto depopulate;
	return buf->start;

depopulate:
	relay_free_page_array(buf);
	return nullptr;
}

static relay_buf *relay_create_buf(relay_chan *chan)
{
	if (chan->n_subbufs > RELAY_MAX_SUBBUFS)
		return nullptr;

	auto *buf = static_cast<relay_buf *>(kzalloc(sizeof(relay_buf), GFP_KERNEL));
	if (!buf)
		return nullptr;
	buf->padding = static_cast<size_t *>(kmalloc_array(chan->n_subbufs, sizeof(size_t), GFP_KERNEL));
	if (!buf->padding)
		goto free_buf;

	buf->start = relay_alloc_buf(buf, &chan->alloc_size);
	if (!buf->start)
		goto free_buf;

	buf->chan = chan;
	kref_get(&buf->chan->kref);
	return buf;

free_buf:
	kfree(buf->padding);
	kfree(buf);
	return nullptr;
}

// Sub-buffer start: whether writing may move into the new sub-buffer.
static int relay_subbuf_start(relay_buf *buf, void *subbuf, void *prev_subbuf)
{
	int full = relay_buf_full(buf);

	if (full)
		buf->full_count++;
	if (!buf->chan->cb->subbuf_start)
		return !full;
	return buf->chan->cb->subbuf_start(buf, subbuf, prev_subbuf);
}

static void __relay_reset(relay_buf *buf, bool init)
{
	if (init) {
		init_waitqueue_head(&buf->read_wait);
		kref_init(&buf->kref);
		init_irq_work(&buf->wakeup_work, wakeup_readers);
	} else {
		irq_work_sync(&buf->wakeup_work);
	}

	buf->subbufs_produced = 0;
	buf->subbufs_consumed = 0;
	buf->bytes_consumed = 0;
	buf->finalized = 0;
	buf->data = buf->start;
	buf->offset = 0;
	buf->full_count = 0;
	buf->big_count = 0;

	for (size_t i = 0; i < buf->chan->n_subbufs; i++)
		buf->padding[i] = 0;

	relay_subbuf_start(buf, buf->data, nullptr);
}

void relay_reset(relay_chan *chan)
{
	if (!chan)
		return;

	if (chan->is_global && chan->buf[0]) {
		__relay_reset(chan->buf[0], false);
		return;
	}

	mutex_lock(&relay_channels_mutex);
	unsigned int i;
	for_each_possible_cpu(i) {
		if (chan->buf[i])
			__relay_reset(chan->buf[i], false);
	}
	mutex_unlock(&relay_channels_mutex);
}

static void relay_set_buf_dentry(relay_buf *buf, dentry *dentry)
{
	buf->dentry = dentry;
	// The file's size would start at the early bytes; buffer files carry no
	// size until the file layer gives them inodes.
}

static dentry *relay_create_buf_file(relay_chan *chan, relay_buf *buf, unsigned int cpu)
{
	char *tmpname = static_cast<char *>(kzalloc(sizeof(chan->base_filename), GFP_KERNEL));

	if (!tmpname)
		return nullptr;
	snprintf(tmpname, sizeof(chan->base_filename), "%s%u", chan->base_filename, cpu);

	// Owner read only.
	dentry *d = chan->cb->create_buf_file(tmpname, chan->parent, 0400, buf, &chan->is_global);
	if (IS_ERR(d))
		d = nullptr;
	kfree(tmpname);
	return d;
}

// Closing a buffer: no more wake-ups, the file goes, the channel's reference goes.
static void relay_close_buf(relay_buf *buf)
{
	buf->finalized = 1;
	irq_work_sync(&buf->wakeup_work);
	buf->chan->cb->remove_buf_file(buf->dentry);
	kref_put(&buf->kref, relay_remove_buf);
}

static relay_buf *relay_open_buf(relay_chan *chan, unsigned int cpu)
{
	relay_buf *buf;

	if (chan->is_global && chan->buf[0])
		return chan->buf[0];

	buf = relay_create_buf(chan);
	if (!buf)
		return nullptr;

	if (chan->has_base_filename) {
		dentry *d = relay_create_buf_file(chan, buf, cpu);
		if (!d)
			goto free_buf;
		relay_set_buf_dentry(buf, d);
	} else {
		// Only so that the client can mark the channel global.
		dentry *d = chan->cb->create_buf_file(nullptr, nullptr, 0, buf, &chan->is_global);
		if (IS_ERR_OR_NULL(d))
			goto free_buf;
	}

	buf->cpu = cpu;
	__relay_reset(buf, true);

	if (chan->is_global) {
		chan->buf[0] = buf;
		buf->cpu = 0;
	}
	return buf;

free_buf:
	relay_destroy_buf(buf);
	return nullptr;
}

relay_chan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size,
		       size_t n_subbufs, const relay_callbacks *cb, void *private_data)
{
	if (!subbuf_size || !n_subbufs)
		return nullptr;
	if (subbuf_size > RELAY_SIZE_MAX / n_subbufs)
		return nullptr;
	// The size is raised to whole pages below: it must still fit then, or
	// the buffers would be far smaller than the ring they describe.
	if (subbuf_size * n_subbufs > RELAY_SIZE_MAX - (PAGE_SIZE - 1))
		return nullptr;
	if (!cb || !cb->create_buf_file || !cb->remove_buf_file)
		return nullptr;

	auto *chan = static_cast<relay_chan *>(kzalloc(sizeof(relay_chan), GFP_KERNEL));
	if (!chan)
		return nullptr;
	chan->buf = static_cast<relay_buf **>(kcalloc(NR_CPUS, sizeof(relay_buf *), GFP_KERNEL));
	if (!chan->buf) {
		kfree(chan);
		return nullptr;
	}

	chan->version = RELAYFS_CHANNEL_VERSION;
	chan->n_subbufs = n_subbufs;
	chan->subbuf_size = subbuf_size;
	chan->alloc_size = PAGE_ALIGN(subbuf_size * n_subbufs);
	chan->parent = parent;
	chan->private_data = private_data;
	if (base_filename) {
		chan->has_base_filename = 1;
		strscpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	}
	chan->cb = cb;
	kref_init(&chan->kref);

	mutex_lock(&relay_channels_mutex);
	unsigned int i;
	for_each_online_cpu(i) {
		relay_buf *buf = relay_open_buf(chan, i);
		if (!buf)
			goto free_bufs;
		chan->buf[i] = buf;
	}
	list_add(&chan->list, &relay_channels);
	mutex_unlock(&relay_channels_mutex);
	return chan;

free_bufs:
	for_each_possible_cpu(i) {
		relay_buf *buf = chan->buf[i];
		if (!buf)
			continue;
		// A global channel holds its one buffer in every slot: close it once.
		for (unsigned int j = i; j < NR_CPUS; j++) {
			if (chan->buf[j] == buf)
				chan->buf[j] = nullptr;
		}
		buf->cpu = i;
		relay_close_buf(buf);
	}
	kref_put(&chan->kref, relay_destroy_channel);
	mutex_unlock(&relay_channels_mutex);
	return nullptr;
}

size_t relay_switch_subbuf(relay_buf *buf, size_t length)
{
	size_t subbuf_size = buf->chan->subbuf_size;

	if (unlikely(length > subbuf_size))
		goto toobig;

	if (buf->offset != subbuf_size + 1) {
		size_t old_subbuf = buf->subbufs_produced % buf->chan->n_subbufs;

		buf->padding[old_subbuf] = subbuf_size - buf->offset;
		buf->subbufs_produced++;
		// A buffer file would grow by these bytes; files carry no size
		// until the file layer gives them inodes.
		if (!buf->dentry)
			buf->early_bytes += subbuf_size - buf->padding[old_subbuf];
		if (waitqueue_active(&buf->read_wait))
			irq_work_queue(&buf->wakeup_work);
	}

	{
		void *old = buf->data;
		size_t new_subbuf = buf->subbufs_produced % buf->chan->n_subbufs;
		void *next = static_cast<char *>(buf->start) + new_subbuf * subbuf_size;

		buf->offset = 0;
		if (!relay_subbuf_start(buf, next, old)) {
			buf->offset = subbuf_size + 1;
			return 0;
		}
		buf->data = next;
		buf->padding[new_subbuf] = 0;
	}

	if (unlikely(length + buf->offset > subbuf_size))
		goto toobig;
	return length;

toobig:
	buf->big_count++;
	return 0;
}

void relay_subbufs_consumed(relay_chan *chan, unsigned int cpu, size_t subbufs_consumed)
{
	if (!chan || cpu >= NR_CPUS)
		return;

	relay_buf *buf = chan->buf[cpu];
	if (!buf || subbufs_consumed > chan->n_subbufs)
		return;

	if (subbufs_consumed > buf->subbufs_produced - buf->subbufs_consumed)
		buf->subbufs_consumed = buf->subbufs_produced;
	else
		buf->subbufs_consumed += subbufs_consumed;
}

void relay_close(relay_chan *chan)
{
	if (!chan)
		return;

	mutex_lock(&relay_channels_mutex);
	if (chan->is_global && chan->buf[0]) {
		relay_close_buf(chan->buf[0]);
	} else {
		unsigned int i;
		for_each_possible_cpu(i) {
			if (chan->buf[i])
				relay_close_buf(chan->buf[i]);
		}
	}
	list_del(&chan->list);
	kref_put(&chan->kref, relay_destroy_channel);
	mutex_unlock(&relay_channels_mutex);
}

void relay_flush(relay_chan *chan)
{
	if (!chan)
		return;

	if (chan->is_global && chan->buf[0]) {
		relay_switch_subbuf(chan->buf[0], 0);
		return;
	}

	mutex_lock(&relay_channels_mutex);
	unsigned int i;
	for_each_possible_cpu(i) {
		if (chan->buf[i])
			relay_switch_subbuf(chan->buf[i], 0);
	}
	mutex_unlock(&relay_channels_mutex);
}

// A processor coming up gets a buffer in every open channel.
int relay_prepare_cpu(unsigned int cpu)
{
	mutex_lock(&relay_channels_mutex);
	for (relay_chan *chan : list_entries<&relay_chan::list>(&relay_channels)) {
		if (chan->buf[cpu])
			continue;
		relay_buf *buf = relay_open_buf(chan, cpu);
		if (!buf) {
			pr_err("relay: cpu %u buffer creation failed\n", cpu);
			mutex_unlock(&relay_channels_mutex);
			return -ENOMEM;
		}
		chan->buf[cpu] = buf;
	}
	mutex_unlock(&relay_channels_mutex);
	return 0;
}
