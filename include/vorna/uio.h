// I/O iterators: one cursor over the bytes of a read or write, wherever they
// live (user buffers, kernel buffers, pages, folio queues, an XArray, or
// nowhere), so that the paths below never look at the kind.
#pragma once

#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/types.h>

struct folio;
struct folio_queue;
struct page;
struct xarray;

// A user buffer: base address and length (the user record of readv/writev).
struct iovec {
	void __user *iov_base;
	size_t iov_len;
};
static_assert(sizeof(iovec) == 2 * sizeof(void *));

// A kernel buffer, laid out like iovec.
struct kvec {
	void *iov_base;
	size_t iov_len;
};

// A fragment of memory starting in a page; may run on into the following page records.
struct bio_segment {
	::page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

// Slots of one folio-queue segment.
constexpr unsigned int FOLIOQ_NR_SLOTS = 31;

// A segment of a queue of folios: each slot a folio (null when empty) and its order.
struct folio_queue {
	::folio *slots[FOLIOQ_NR_SLOTS];
	u8 orders[FOLIOQ_NR_SLOTS];
	folio_queue *next;
	folio_queue *prev;
};

// Kinds of iterator (iov_iter.iter_type).
enum iter_type : u8 {
	ITER_UBUF = 0,
	ITER_IOVEC = 1,
	ITER_BVEC = 2,
	ITER_KVEC = 3,
	ITER_FOLIOQ = 4,
	ITER_XARRAY = 5,
	ITER_DISCARD = 6,
};

// Direction: READ receives data into the iterator, WRITE takes data from it.
constexpr unsigned int READ = 0;
constexpr unsigned int WRITE = 1;
constexpr unsigned int ITER_SOURCE = WRITE;
constexpr unsigned int ITER_DEST = READ;

struct iov_iter {
	u8 iter_type;
	bool nofault;		// page look-ups must not fault pages in
	bool data_source;	// the iterator supplies the data (WRITE)
	size_t iov_offset;	// consumed of the current segment
	union {
		void __user *ubuf;
		const iovec *__iov;
		const kvec *kvec;
		const bio_segment *bvec;
		const folio_queue *folioq;
		xarray *xarray;
	};
	size_t count;		// bytes remaining
	union {
		unsigned long nr_segs;	// segments remaining, the current one included
		u8 folioq_slot;
		loff_t xarray_start;	// file position of the first byte
	};
};

// What a partial operation may consume, saved to be handed back to iov_iter_restore.
struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

// The largest single transfer: the largest int rounded down to a page.
constexpr size_t MAX_RW_COUNT = 0x7ffff000;

// The largest vector readv and writev accept.
constexpr unsigned int UIO_MAXIOV = 1024;
// Entries the system calls import without allocating.
constexpr unsigned int UIO_FASTIOV = 8;

static inline bool iter_is_ubuf(const iov_iter *i) { return i->iter_type == ITER_UBUF; }
static inline bool iter_is_iovec(const iov_iter *i) { return i->iter_type == ITER_IOVEC; }
static inline bool iov_iter_is_kvec(const iov_iter *i) { return i->iter_type == ITER_KVEC; }
static inline bool iov_iter_is_bvec(const iov_iter *i) { return i->iter_type == ITER_BVEC; }
static inline bool iov_iter_is_discard(const iov_iter *i) { return i->iter_type == ITER_DISCARD; }
static inline bool iov_iter_is_folioq(const iov_iter *i) { return i->iter_type == ITER_FOLIOQ; }
static inline bool iov_iter_is_xarray(const iov_iter *i) { return i->iter_type == ITER_XARRAY; }
// Only these touch user memory.
static inline bool user_backed_iter(const iov_iter *i) { return iter_is_ubuf(i) || iter_is_iovec(i); }
static inline size_t iov_iter_count(const iov_iter *i) { return i->count; }
static inline unsigned int iov_iter_rw(const iov_iter *i) { return i->data_source ? WRITE : READ; }
static inline const iovec *iter_iov(const iov_iter *i) { return i->__iov; }
// Where the current segment of a user iterator continues, and how much of it is left.
static inline void __user *iter_iov_addr(const iov_iter *i)
{
	void __user *base = iter_is_ubuf(i) ? i->ubuf : i->__iov->iov_base;
	return static_cast<char __user *>(base) + i->iov_offset;
}
static inline size_t iter_iov_len(const iov_iter *i)
{
	if (iter_is_ubuf(i))
		return i->count;
	size_t left = i->__iov->iov_len - i->iov_offset;
	return left < i->count ? left : i->count;
}
// Cuts the iterator to at most count bytes.
static inline void iov_iter_truncate(iov_iter *i, size_t count)
{
	if (i->count > count)
		i->count = count;
}
// Gives back bytes cut by iov_iter_truncate.
static inline void iov_iter_reexpand(iov_iter *i, size_t count) { i->count = count; }
static inline void iov_iter_save_state(const iov_iter *i, iov_iter_state *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}

// Construction.
void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs, size_t count);
void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kvec, unsigned long nr_segs, size_t count);
void iov_iter_bvec(iov_iter *i, unsigned int direction, const bio_segment *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_folio_queue(iov_iter *i, unsigned int direction, const folio_queue *folioq, unsigned int first_slot,
			  unsigned int offset, size_t count);
void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count);
void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count);
// One user buffer: 0 or -EFAULT.
[[nodiscard]] int import_ubuf(unsigned int direction, void __user *buf, size_t len, iov_iter *i);
// A one-buffer user iterator, without the access test (the caller made it).
void iov_iter_ubuf(iov_iter *i, unsigned int direction, void __user *buf, size_t count);

// Cursor.
void iov_iter_advance(iov_iter *i, size_t size);
void iov_iter_revert(iov_iter *i, size_t unroll);
void iov_iter_restore(iov_iter *i, const iov_iter_state *state);
// Copies the iterator and its segment array (IOVEC, KVEC, BVEC): the copied
// array, or null (other kinds, or no memory).
const void *dup_iter(iov_iter *new_, iov_iter *old, gfp_t gfp);

// Queries.
size_t iov_iter_single_seg_count(const iov_iter *i);
unsigned long iov_iter_alignment(const iov_iter *i);
unsigned long iov_iter_gap_alignment(const iov_iter *i);
int iov_iter_npages(const iov_iter *i, int maxpages);

// Copies: the bytes moved, the iterator advanced by as many.
size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i);
static inline size_t copy_to_iter(const void *addr, size_t bytes, iov_iter *i) { return _copy_to_iter(addr, bytes, i); }
static inline size_t copy_from_iter(void *addr, size_t bytes, iov_iter *i) { return _copy_from_iter(addr, bytes, i); }
// All bytes or none: a short copy is reverted.
static inline bool copy_from_iter_full(void *addr, size_t bytes, iov_iter *i)
{
	size_t copied = _copy_from_iter(addr, bytes, i);
	if (copied == bytes)
		return true;
	iov_iter_revert(i, copied);
	return false;
}
size_t iov_iter_zero(size_t bytes, iov_iter *i);
size_t copy_page_to_iter(page *p, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter(page *p, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_to_iter_nofault(page *p, unsigned int offset, size_t bytes, iov_iter *i);
size_t copy_folio_from_iter_atomic(folio *f, size_t offset, size_t bytes, iov_iter *i);

// Pages.
ssize_t iov_iter_get_pages2(iov_iter *i, page **pages, size_t maxsize, unsigned int maxpages, size_t *start);
ssize_t iov_iter_get_pages_alloc2(iov_iter *i, page ***pages, size_t maxsize, size_t *start);
// Bit 0 of extraction_flags: peer-to-peer DMA pages allowed.
constexpr unsigned int ITER_ALLOW_P2PDMA = 0x1;
ssize_t iov_iter_extract_pages(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages,
			       unsigned int extraction_flags, size_t *offset0);

// Import of a user iovec array: the total length or a negative error; *iovp
// leaves as the array the caller must free (null when none).
ssize_t import_iovec(unsigned int direction, const iovec __user *uvec, unsigned int nr_segs,
		     unsigned int fast_segs, iovec **iovp, iov_iter *i);
ssize_t __import_iovec(unsigned int direction, const iovec __user *uvec, unsigned int nr_segs,
		       unsigned int fast_segs, iovec **iovp, iov_iter *i, bool compat);
iovec *iovec_from_user(const iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
		       iovec *fast_iov, bool compat);

// Fault-in before a no-fault copy: the bytes that could not be faulted in.
size_t fault_in_iov_iter_readable(const iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const iov_iter *i, size_t size);
