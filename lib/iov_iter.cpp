// I/O iterators.
#include <arch/page.h>
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>
#include <vorna/uio.h>
#include <vorna/xarray.h>

// The user-access test: len bytes at addr, all below the top of user space.
static bool user_range_ok(const void __user *addr, size_t len) { return access_ok(addr, len); }

static void iter_direction_warn(unsigned int direction)
{
	WARN_ON(direction & ~(READ | WRITE));
}

// Construction.

// The fields every kind sets; the caller adds where its segments are.
static void iter_start(iov_iter *i, u8 type, unsigned int direction, size_t count, unsigned long nr_segs)
{
	*i = {};
	i->iter_type = type;
	i->data_source = direction != 0;
	i->count = count;
	i->nr_segs = nr_segs;
}

void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs, size_t count)
{
	iter_direction_warn(direction);
	iter_start(i, ITER_IOVEC, direction, count, nr_segs);
	i->__iov = iov;
}

void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kv, unsigned long nr_segs, size_t count)
{
	iter_direction_warn(direction);
	iter_start(i, ITER_KVEC, direction, count, nr_segs);
	i->kvec = kv;
}

void iov_iter_bvec(iov_iter *i, unsigned int direction, const bio_segment *bvec, unsigned long nr_segs, size_t count)
{
	iter_direction_warn(direction);
	iter_start(i, ITER_BVEC, direction, count, nr_segs);
	i->bvec = bvec;
}

void iov_iter_folio_queue(iov_iter *i, unsigned int direction, const folio_queue *folioq, unsigned int first_slot,
			  unsigned int offset, size_t count)
{
	BUG_ON(direction & ~1u);
	*i = {};
	i->iter_type = ITER_FOLIOQ;
	i->data_source = direction != 0;
	i->folioq = folioq;
	i->folioq_slot = static_cast<u8>(first_slot);
	i->iov_offset = offset;
	i->count = count;
}

void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count)
{
	BUG_ON(direction & ~1u);
	*i = {};
	i->iter_type = ITER_XARRAY;
	i->data_source = direction != 0;
	i->xarray = xa;
	i->xarray_start = start;
	i->count = count;
}

void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	*i = {};
	i->iter_type = ITER_DISCARD;
	i->data_source = false;
	i->count = count;
}

void iov_iter_ubuf(iov_iter *i, unsigned int direction, void __user *buf, size_t count)
{
	iter_direction_warn(direction);
	iter_start(i, ITER_UBUF, direction, count, 1);
	i->ubuf = buf;
}

int import_ubuf(unsigned int direction, void __user *buf, size_t len, iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!user_range_ok(buf, len)))
		return -EFAULT;
	iov_iter_ubuf(i, direction, buf, len);
	return 0;
}

// Folio queues.

static size_t folioq_folio_size(const folio_queue *fq, unsigned int slot)
{
	return PAGE_SIZE << fq->orders[slot];
}

// The walk: cuts min<size_t>(len, count) bytes into pieces and runs a step on each.
// A step returns the bytes of its piece it could not move; the iterator then
// advances by exactly what was moved, which is the result.
template <typename UStep, typename KStep>
static size_t iterate_and_advance(iov_iter *i, size_t len, UStep ustep, KStep kstep)
{
	size_t progress = 0;

	if (len > i->count)
		len = i->count;
	if (unlikely(!len))
		return 0;

	switch (i->iter_type) {
	case ITER_UBUF: {
		void __user *base = static_cast<char __user *>(i->ubuf) + i->iov_offset;
		size_t remain = ustep(base, progress, len);
		progress = len - remain;
		i->iov_offset += progress;
		break;
	}
	case ITER_IOVEC:
	case ITER_KVEC: {
		bool user = i->iter_type == ITER_IOVEC;
		const kvec *p = user ? reinterpret_cast<const kvec *>(i->__iov) : i->kvec;
		const kvec *start = p;
		size_t skip = i->iov_offset;
		do {
			size_t part = min<size_t>(len, p->iov_len - skip);
			if (likely(part)) {
				void *base = static_cast<char *>(p->iov_base) + skip;
				size_t remain = user ? ustep(static_cast<void __user *>(base), progress, part)
						     : kstep(base, progress, part);
				size_t consumed = part - remain;
				progress += consumed;
				skip += consumed;
				len -= consumed;
				if (skip < p->iov_len)
					break;
			}
			p++;
			skip = 0;
		} while (len);
		i->nr_segs -= static_cast<unsigned long>(p - start);
		if (user)
			i->__iov = reinterpret_cast<const iovec *>(p);
		else
			i->kvec = p;
		i->iov_offset = skip;
		break;
	}
	case ITER_BVEC: {
		const bio_segment *p = i->bvec;
		const bio_segment *start = p;
		size_t skip = i->iov_offset;
		do {
			size_t offset = p->bv_offset + skip;
			size_t part = min<size_t>(min<size_t>(len, p->bv_len - skip), PAGE_SIZE - offset % PAGE_SIZE);
			size_t remain = 0;
			if (part) {
				char *kaddr = static_cast<char *>(kmap_local_page(p->bv_page + offset / PAGE_SIZE));
				remain = kstep(kaddr + offset % PAGE_SIZE, progress, part);
				kunmap_local(kaddr);
			}
			size_t consumed = part - remain;
			len -= consumed;
			progress += consumed;
			skip += consumed;
			if (skip >= p->bv_len) {
				skip = 0;
				p++;
			}
			if (remain)
				break;
		} while (len);
		i->nr_segs -= static_cast<unsigned long>(p - start);
		i->bvec = p;
		i->iov_offset = skip;
		break;
	}
	case ITER_FOLIOQ: {
		const folio_queue *fq = i->folioq;
		unsigned int slot = i->folioq_slot;
		size_t skip = i->iov_offset;
		if (slot == FOLIOQ_NR_SLOTS) {
			fq = fq->next;
			slot = 0;
		}
		do {
			folio *f = fq->slots[slot];
			if (!f)
				break;
			size_t fsize = folioq_folio_size(fq, slot);
			if (skip < fsize) {
				size_t part = min<size_t>(len, PAGE_SIZE - skip % PAGE_SIZE);
				char *kaddr = static_cast<char *>(kmap_local_page(folio_page(f, skip / PAGE_SIZE)));
				size_t remain = kstep(kaddr + skip % PAGE_SIZE, progress, part);
				kunmap_local(kaddr);
				size_t consumed = part - remain;
				len -= consumed;
				progress += consumed;
				skip += consumed;
				if (remain)
					break;
			}
			if (skip >= fsize) {
				skip = 0;
				slot++;
				if (slot == FOLIOQ_NR_SLOTS && fq->next) {
					fq = fq->next;
					slot = 0;
				}
			}
		} while (len);
		i->folioq = fq;
		i->folioq_slot = static_cast<u8>(slot);
		i->iov_offset = skip;
		break;
	}
	case ITER_XARRAY: {
		loff_t start = i->xarray_start + static_cast<loff_t>(i->iov_offset);
		XA_STATE(xas, i->xarray, static_cast<u32>(start / PAGE_SIZE));
		rcu_read_lock();
		for (void *entry = xas_find(&xas, ~0u); entry; entry = xas_find(&xas, ~0u)) {
			if (xas_retry(&xas, entry))
				continue;
			if (WARN_ON(xa_is_value(entry)))
				break;
			auto *f = static_cast<folio *>(entry);
			size_t fsize = PAGE_SIZE << folio_order(f);
			size_t offset = static_cast<size_t>(static_cast<u64>(start + static_cast<loff_t>(progress)) %
							    fsize);
			size_t flen = min<size_t>(fsize - offset, len);
			bool short_step = false;
			while (flen) {
				size_t part = min<size_t>(flen, PAGE_SIZE - offset % PAGE_SIZE);
				char *kaddr = static_cast<char *>(kmap_local_page(folio_page(f, offset / PAGE_SIZE)));
				size_t remain = kstep(kaddr + offset % PAGE_SIZE, progress, part);
				kunmap_local(kaddr);
				size_t consumed = part - remain;
				progress += consumed;
				len -= consumed;
				offset += consumed;
				flen -= consumed;
				if (remain) {
					short_step = true;
					break;
				}
			}
			if (short_step || !len)
				break;
		}
		rcu_read_unlock();
		i->iov_offset += progress;
		break;
	}
	case ITER_DISCARD:
		progress = len;
		break;
	default:
		return 0;
	}
	i->count -= progress;
	return progress;
}

// Copies.

size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ONCE(i->data_source, "copy_to_iter on a source iterator"))
		return 0;
	const char *from = static_cast<const char *>(addr);
	return iterate_and_advance(
		i, bytes,
		[from](void __user *base, size_t progress, size_t len) -> size_t {
			if (!user_range_ok(base, len))
				return len;
			return copy_to_user(base, from + progress, len);
		},
		[from](void *base, size_t progress, size_t len) -> size_t {
			memcpy(base, from + progress, len);
			return 0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ONCE(!i->data_source, "copy_from_iter on a destination iterator"))
		return 0;
	char *to = static_cast<char *>(addr);
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) -> size_t {
			if (!user_range_ok(base, len))
				return len;
			return raw_copy_from_user(to + progress, base, len);
		},
		[to](void *base, size_t progress, size_t len) -> size_t {
			memcpy(to + progress, base, len);
			return 0;
		});
}

size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ONCE(!i->data_source, "copy_from_iter_nocache on a destination iterator"))
		return 0;
	char *to = static_cast<char *>(addr);
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) -> size_t {
			__check_object_size(to + progress, len, false);
			if (!user_range_ok(base, len))
				return len;
			return raw_copy_from_user(to + progress, base, len);
		},
		[to](void *base, size_t progress, size_t len) -> size_t {
			memcpy(to + progress, base, len);
			return 0;
		});
}

size_t iov_iter_zero(size_t bytes, iov_iter *i)
{
	return iterate_and_advance(
		i, bytes,
		[](void __user *base, size_t, size_t len) -> size_t {
			if (!user_range_ok(base, len))
				return len;
			return clear_user(base, len);
		},
		[](void *base, size_t, size_t len) -> size_t {
			memset(base, 0, len);
			return 0;
		});
}

// Whether (page, offset, bytes) lies within the page, or its folio.
static bool page_copy_sane(page *p, size_t offset, size_t n)
{
	size_t v = n + offset;
	if (likely(v >= n && v <= PAGE_SIZE))
		return true;
	folio *f = page_folio(p);
	v += static_cast<size_t>(p - folio_page(f, 0)) * PAGE_SIZE;
	size_t fsize = PAGE_SIZE << folio_order(f);
	if (likely(n <= v && v <= fsize))
		return true;
	WARN_ON(1);
	return false;
}

size_t copy_page_to_iter(page *p, size_t offset, size_t bytes, iov_iter *i)
{
	size_t res = 0;
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	if (WARN_ONCE(i->data_source, "copy_page_to_iter on a source iterator"))
		return 0;
	p += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	while (1) {
		char *kaddr = static_cast<char *>(kmap_local_page(p));
		size_t n = min<size_t>(bytes, PAGE_SIZE - offset);
		n = _copy_to_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			p++;
			offset = 0;
		}
	}
	return res;
}

size_t copy_page_to_iter_nofault(page *p, unsigned int offset, size_t bytes, iov_iter *i)
{
	size_t res = 0;
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	if (WARN_ONCE(i->data_source, "copy_page_to_iter_nofault on a source iterator"))
		return 0;
	p += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	while (1) {
		char *kaddr = static_cast<char *>(kmap_local_page(p));
		const char *from = kaddr + offset;
		size_t n = min<size_t>(bytes, static_cast<size_t>(PAGE_SIZE - offset));
		n = iterate_and_advance(
			i, n,
			[from](void __user *base, size_t progress, size_t len) -> size_t {
				// All of the piece or nothing.
				return copy_to_user_nofault(base, from + progress, len) ? len : 0;
			},
			[from](void *base, size_t progress, size_t len) -> size_t {
				memcpy(base, from + progress, len);
				return 0;
			});
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += static_cast<unsigned int>(n);
		if (offset == PAGE_SIZE) {
			p++;
			offset = 0;
		}
	}
	return res;
}

size_t copy_page_from_iter(page *p, size_t offset, size_t bytes, iov_iter *i)
{
	size_t res = 0;
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	p += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	while (1) {
		char *kaddr = static_cast<char *>(kmap_local_page(p));
		size_t n = min<size_t>(bytes, PAGE_SIZE - offset);
		n = _copy_from_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			p++;
			offset = 0;
		}
	}
	return res;
}

size_t copy_folio_from_iter_atomic(folio *f, size_t offset, size_t bytes, iov_iter *i)
{
	size_t copied = 0;
	if (!page_copy_sane(folio_page(f, 0), offset, bytes))
		return 0;
	if (WARN_ONCE(!i->data_source, "copy_folio_from_iter_atomic on a destination iterator"))
		return 0;
	do {
		char *kaddr = static_cast<char *>(kmap_local_page(folio_page(f, offset / PAGE_SIZE)));
		// One page at a time: every page is mapped on its own.
		size_t n = min<size_t>(bytes - copied, PAGE_SIZE - offset % PAGE_SIZE);
		pagefault_disable();
		n = _copy_from_iter(kaddr + offset % PAGE_SIZE, n, i);
		pagefault_enable();
		kunmap_local(kaddr);
		copied += n;
		offset += n;
		if (!n)
			break;
	} while (copied != bytes);
	return copied;
}

// Cursor.

void iov_iter_advance(iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	switch (i->iter_type) {
	case ITER_UBUF:
	case ITER_XARRAY:
		i->iov_offset += size;
		i->count -= size;
		return;
	case ITER_IOVEC:
	case ITER_KVEC: {
		if (!i->count)
			return;
		i->count -= size;
		size += i->iov_offset;
		const kvec *p = i->iter_type == ITER_IOVEC ? reinterpret_cast<const kvec *>(i->__iov) : i->kvec;
		const kvec *start = p;
		// Segments of length 0 are passed too.
		for (; i->nr_segs > static_cast<unsigned long>(p - start) && size >= p->iov_len; p++)
			size -= p->iov_len;
		i->nr_segs -= static_cast<unsigned long>(p - start);
		i->iov_offset = size;
		if (i->iter_type == ITER_IOVEC)
			i->__iov = reinterpret_cast<const iovec *>(p);
		else
			i->kvec = p;
		return;
	}
	case ITER_BVEC: {
		if (!i->count)
			return;
		i->count -= size;
		size += i->iov_offset;
		const bio_segment *p = i->bvec;
		const bio_segment *start = p;
		for (; i->nr_segs > static_cast<unsigned long>(p - start) && size >= p->bv_len; p++)
			size -= p->bv_len;
		i->nr_segs -= static_cast<unsigned long>(p - start);
		i->iov_offset = size;
		i->bvec = p;
		return;
	}
	case ITER_FOLIOQ: {
		if (!i->count)
			return;
		i->count -= size;
		const folio_queue *fq = i->folioq;
		unsigned int slot = i->folioq_slot;
		if (slot >= FOLIOQ_NR_SLOTS) {
			fq = fq->next;
			slot = 0;
		}
		size += i->iov_offset;
		for (;;) {
			size_t fsize = folioq_folio_size(fq, slot);
			if (size < fsize)
				break;
			size -= fsize;
			slot++;
			if (slot >= FOLIOQ_NR_SLOTS && fq->next) {
				fq = fq->next;
				slot = 0;
			}
			if (!size)
				break;
		}
		i->iov_offset = size;
		i->folioq_slot = static_cast<u8>(slot);
		i->folioq = fq;
		return;
	}
	case ITER_DISCARD:
		i->count -= size;
		return;
	}
}

void iov_iter_revert(iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(i->iter_type == ITER_DISCARD))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	switch (i->iter_type) {
	case ITER_UBUF:
	case ITER_XARRAY:
		// Nothing before the start was ever checked or pinned.
		BUG();
	case ITER_BVEC: {
		const bio_segment *p = i->bvec;
		for (;;) {
			size_t n = (--p)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = p;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
	case ITER_IOVEC:
	case ITER_KVEC: {
		const kvec *p = i->iter_type == ITER_IOVEC ? reinterpret_cast<const kvec *>(i->__iov) : i->kvec;
		for (;;) {
			size_t n = (--p)->iov_len;
			i->nr_segs++;
			if (unroll <= n) {
				if (i->iter_type == ITER_IOVEC)
					i->__iov = reinterpret_cast<const iovec *>(p);
				else
					i->kvec = p;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
	case ITER_FOLIOQ: {
		const folio_queue *fq = i->folioq;
		unsigned int slot = i->folioq_slot;
		for (;;) {
			if (slot == 0) {
				fq = fq->prev;
				slot = FOLIOQ_NR_SLOTS;
			}
			slot--;
			size_t fsize = folioq_folio_size(fq, slot);
			if (unroll <= fsize) {
				i->iov_offset = fsize - unroll;
				break;
			}
			unroll -= fsize;
		}
		i->folioq_slot = static_cast<u8>(slot);
		i->folioq = fq;
		return;
	}
	default:
		return;
	}
}

void iov_iter_restore(iov_iter *i, const iov_iter_state *state)
{
	switch (i->iter_type) {
	case ITER_UBUF:
		break;
	case ITER_IOVEC:
		i->__iov -= state->nr_segs - i->nr_segs;
		break;
	case ITER_KVEC:
		i->kvec -= state->nr_segs - i->nr_segs;
		break;
	case ITER_BVEC:
		i->bvec -= state->nr_segs - i->nr_segs;
		break;
	default:
		WARN_ONCE(1, "iov_iter_restore of an iterator that cannot be restored");
		return;
	}
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (i->iter_type != ITER_UBUF)
		i->nr_segs = state->nr_segs;
}

const void *dup_iter(iov_iter *new_, iov_iter *old, gfp_t gfp)
{
	*new_ = *old;
	switch (new_->iter_type) {
	case ITER_BVEC:
		return new_->bvec = static_cast<const bio_segment *>(
			       kmemdup_noprof(new_->bvec, new_->nr_segs * sizeof(bio_segment), gfp));
	case ITER_IOVEC:
		return new_->__iov = static_cast<const iovec *>(
			       kmemdup_noprof(new_->__iov, new_->nr_segs * sizeof(iovec), gfp));
	case ITER_KVEC:
		return new_->kvec = static_cast<const kvec *>(
			       kmemdup_noprof(new_->kvec, new_->nr_segs * sizeof(kvec), gfp));
	default:
		return nullptr;
	}
}

// Queries.

size_t iov_iter_single_seg_count(const iov_iter *i)
{
	if (i->nr_segs > 1) {
		if (i->iter_type == ITER_IOVEC)
			return min<size_t>(i->count, i->__iov->iov_len - i->iov_offset);
		if (i->iter_type == ITER_KVEC)
			return min<size_t>(i->count, i->kvec->iov_len - i->iov_offset);
		if (i->iter_type == ITER_BVEC)
			return min<size_t>(i->count, i->bvec->bv_len - i->iov_offset);
	}
	if (i->iter_type == ITER_FOLIOQ && i->count)
		return min<size_t>(i->count, folioq_folio_size(i->folioq, i->folioq_slot));
	return i->count;
}

unsigned long iov_iter_alignment(const iov_iter *i)
{
	switch (i->iter_type) {
	case ITER_UBUF: {
		if (!i->count)
			return 0;
		return (reinterpret_cast<unsigned long>(i->ubuf) + i->iov_offset) | i->count;
	}
	case ITER_IOVEC:
	case ITER_KVEC: {
		const kvec *p = i->iter_type == ITER_IOVEC ? reinterpret_cast<const kvec *>(i->__iov) : i->kvec;
		unsigned long res = 0;
		size_t size = i->count;
		size_t skip = i->iov_offset;
		for (; size; p++, skip = 0) {
			size_t len = p->iov_len - skip;
			if (!len)
				continue;
			res |= (reinterpret_cast<unsigned long>(p->iov_base) + skip);
			if (len > size)
				len = size;
			res |= len;
			size -= len;
		}
		return res;
	}
	case ITER_BVEC: {
		const bio_segment *p = i->bvec;
		unsigned long res = 0;
		size_t size = i->count;
		size_t skip = i->iov_offset;
		for (; size; p++, skip = 0) {
			size_t len = p->bv_len - skip;
			res |= p->bv_offset + skip;
			if (len > size)
				len = size;
			res |= len;
			size -= len;
		}
		return res;
	}
	case ITER_FOLIOQ:
		return i->iov_offset | i->count;
	case ITER_XARRAY:
		return (static_cast<unsigned long>(i->xarray_start) + i->iov_offset) | i->count;
	default:
		return 0;
	}
}

unsigned long iov_iter_gap_alignment(const iov_iter *i)
{
	if (iter_is_ubuf(i))
		return 0;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0ul;
	unsigned long res = 0;
	unsigned long v = 0;
	size_t size = i->count;
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		const iovec *iov = iter_iov(i) + k;
		if (iov->iov_len) {
			unsigned long base = reinterpret_cast<unsigned long>(iov->iov_base);
			if (v)	// gap between this segment and the previous non-empty one
				res |= base | v;
			v = base + iov->iov_len;
			if (size <= iov->iov_len)
				break;
			size -= iov->iov_len;
		}
	}
	return res;
}

static int pages_spanned(unsigned long start, size_t len)
{
	return static_cast<int>(DIV_ROUND_UP(start % PAGE_SIZE + len, PAGE_SIZE));
}

int iov_iter_npages(const iov_iter *i, int maxpages)
{
	if (unlikely(!i->count))
		return 0;
	switch (i->iter_type) {
	case ITER_UBUF:
		return min(pages_spanned(reinterpret_cast<unsigned long>(i->ubuf) + i->iov_offset, i->count),
			   maxpages);
	case ITER_FOLIOQ:
		return min(pages_spanned(i->iov_offset, i->count), maxpages);
	case ITER_IOVEC:
	case ITER_KVEC: {
		const kvec *p = i->iter_type == ITER_IOVEC ? reinterpret_cast<const kvec *>(i->__iov) : i->kvec;
		size_t skip = i->iov_offset, size = i->count;
		int npages = 0;
		for (; size; p++, skip = 0) {
			size_t len = p->iov_len - skip;
			if (!len)
				continue;
			if (len > size)
				len = size;
			npages += pages_spanned(reinterpret_cast<unsigned long>(p->iov_base) + skip, len);
			if (npages >= maxpages)
				return maxpages;
			size -= len;
		}
		return npages;
	}
	case ITER_BVEC: {
		const bio_segment *p = i->bvec;
		size_t skip = i->iov_offset, size = i->count;
		int npages = 0;
		for (; size; p++, skip = 0) {
			size_t len = p->bv_len - skip;
			if (!len)
				continue;
			if (len > size)
				len = size;
			npages += pages_spanned(p->bv_offset + skip, len);
			if (npages >= maxpages)
				return maxpages;
			size -= len;
		}
		return npages;
	}
	case ITER_XARRAY:
		return min(pages_spanned(static_cast<unsigned long>(static_cast<u64>(i->xarray_start + static_cast<loff_t>(i->iov_offset)) % PAGE_SIZE),
					 i->count),
			   maxpages);
	default:
		return 0;
	}
}

// Import of a user iovec array.

iovec *iovec_from_user(const iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs, iovec *fast_iov,
		       bool compat)
{
	(void)compat;	// both layouts are {32-bit base, 32-bit length} here
	iovec *iov = fast_iov;

	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return ERR_PTR<iovec>(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = static_cast<iovec *>(__kmalloc_noprof(nr_segs * sizeof(iovec), GFP_KERNEL));
		if (!iov)
			return ERR_PTR<iovec>(-ENOMEM);
	}
	int ret = 0;
	if (!access_ok(uvec, nr_segs * sizeof(iovec)) ||
	    raw_copy_from_user(iov, uvec, nr_segs * sizeof(iovec))) {
		ret = -EFAULT;
	} else {
		for (unsigned long k = 0; k < nr_segs; k++) {
			if (static_cast<ssize_t>(iov[k].iov_len) < 0) {
				ret = -EINVAL;
				break;
			}
		}
	}
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return ERR_PTR<iovec>(ret);
	}
	return iov;
}

// One entry: a user buffer, without the vector walk.
static ssize_t __import_iovec_ubuf(unsigned int direction, const iovec __user *uvec, iovec **iovp, iov_iter *i)
{
	iovec *iov = *iovp;
	*iovp = nullptr;
	if (copy_from_user(iov, uvec, sizeof(iovec)))
		return -EFAULT;
	if (static_cast<ssize_t>(iov->iov_len) < 0)
		return -EINVAL;
	ssize_t ret = import_ubuf(direction, iov->iov_base, iov->iov_len, i);
	if (unlikely(ret))
		return ret;
	return static_cast<ssize_t>(i->count);
}

ssize_t __import_iovec(unsigned int direction, const iovec __user *uvec, unsigned int nr_segs,
		       unsigned int fast_segs, iovec **iovp, iov_iter *i, bool compat)
{
	if (nr_segs == 1)
		return __import_iovec_ubuf(direction, uvec, iovp, i);

	iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	size_t total_len = 0;
	for (unsigned int seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		if (len > 0x80000000ul || !access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > MAX_RW_COUNT - total_len) {
			len = MAX_RW_COUNT - total_len;
			iov[seg].iov_len = len;
		}
		total_len += len;
	}
	iov_iter_init(i, direction, iov, nr_segs, total_len);
	if (iov == *iovp)
		*iovp = nullptr;
	else
		*iovp = iov;
	return static_cast<ssize_t>(total_len);
}

ssize_t import_iovec(unsigned int direction, const iovec __user *uvec, unsigned int nr_segs,
		     unsigned int fast_segs, iovec **iovp, iov_iter *i)
{
	return __import_iovec(direction, uvec, nr_segs, fast_segs, iovp, i, false);
}
