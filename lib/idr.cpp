// The ID allocators: the idr over the radix tree's free tag, the ida over an
// allocating XArray of 1024-bit leaves.
#include <vorna/errno.h>
#include <vorna/idr.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/radix_tree.h>
#include <vorna/slab.h>
#include <vorna/xarray.h>

int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	radix_tree_iter iter;
	unsigned int base = idr->base;
	u32 id = *nextid;

	if (WARN_ON_ONCE(!(idr->tree.flags & ROOT_IS_IDR)))
		idr->tree.flags |= IDR_RT_MARKER;
	if (max < base)
		return -ENOSPC;

	radix_tree_iter_init(&iter, id < base ? 0 : id - base);
	void **slot = idr_get_free(&idr->tree, &iter, gfp, static_cast<u32>(max - base));
	if (IS_ERR(slot))
		return static_cast<int>(PTR_ERR(slot));

	*nextid = iter.index + base;
	// The slot was free, so it now counts as occupied even when ptr is null.
	radix_tree_iter_replace(&idr->tree, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->tree, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = start;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : IDR_MAX, gfp);
	if (ret)
		return ret;
	return id;
}

int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->next;
	int max = end > 0 ? end - 1 : IDR_MAX;

	if (static_cast<int>(id) < start)
		id = start;
	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if (err == -ENOSPC && static_cast<int>(id) > start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;

	idr->next = id + 1;
	return id;
}

// An ID below base wraps to a huge index, which finds nothing.
void *idr_find(const idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->tree, static_cast<u32>(id - idr->base));
}

void *idr_remove(idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->tree, static_cast<u32>(id - idr->base), nullptr);
}

void *idr_replace(idr *idr, void *ptr, unsigned long id)
{
	radix_tree_node *node;
	void **slot = nullptr;
	u32 index = static_cast<u32>(id - idr->base);

	void *entry = __radix_tree_lookup(&idr->tree, index, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->tree, index, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->tree, node, slot, ptr);
	return entry;
}

int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	radix_tree_iter iter;
	void **slot;

	radix_tree_for_each_slot(slot, &idr->tree, &iter, 0) {
		u64 id = static_cast<u64>(iter.index) + idr->base;

		if (WARN_ON_ONCE(id > IDR_MAX))
			break;
		int ret = fn(static_cast<int>(id), rcu_dereference(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

void *idr_get_next_ul(idr *idr, unsigned long *nextid)
{
	radix_tree_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->base;
	unsigned long id = *nextid;

	id = id < base ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->tree, &iter, static_cast<u32>(id)) {
		entry = rcu_dereference(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		// In a node an internal-looking entry is a pointer of the user, unless
		// it is a retry entry left for readers of a detached node.
		if (slot != &idr->tree.head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;

	*nextid = iter.index + base;
	return entry;
}

void *idr_get_next(idr *idr, int *nextid)
{
	unsigned long id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(id > static_cast<unsigned long>(IDR_MAX)))
		return nullptr;
	*nextid = static_cast<int>(id);
	return entry;
}

// The ida's 1024-bit leaves, as 32-bit words.

static inline bool ida_test_bit(const ida_bitmap *b, unsigned int bit)
{
	return (b->bitmap[bit / 32] >> (bit % 32)) & 1;
}
static inline void ida_set_bit(ida_bitmap *b, unsigned int bit) { b->bitmap[bit / 32] |= 1u << (bit % 32); }
static inline void ida_clear_bit(ida_bitmap *b, unsigned int bit) { b->bitmap[bit / 32] &= ~(1u << (bit % 32)); }

// The first bit at or after `from` that is set (want_set) or clear; IDA_BITMAP_BITS for none.
static unsigned int ida_find_bit(const ida_bitmap *b, unsigned int from, bool want_set)
{
	while (from < IDA_BITMAP_BITS) {
		u32 word = b->bitmap[from / 32];

		if (!want_set)
			word = ~word;
		word &= ~0u << (from % 32);
		if (word)
			return (from & ~31u) + __builtin_ctz(word);
		from = (from & ~31u) + 32;
	}
	return IDA_BITMAP_BITS;
}

static bool ida_bitmap_full(const ida_bitmap *b)
{
	for (u32 word : b->bitmap) {
		if (word != ~0u)
			return false;
	}
	return true;
}

static bool ida_bitmap_empty(const ida_bitmap *b)
{
	for (u32 word : b->bitmap) {
		if (word)
			return false;
	}
	return true;
}

// The first bit at or after `from` among the 31 of a value leaf; 31 for none.
static unsigned int value_find_bit(unsigned long value, unsigned int from, bool want_set)
{
	u32 bits = static_cast<u32>(want_set ? value : ~value) & ((1u << BITS_PER_XA_VALUE) - 1);

	if (from >= BITS_PER_XA_VALUE)
		return BITS_PER_XA_VALUE;
	bits &= ~0u << from;
	return bits ? __builtin_ctz(bits) : BITS_PER_XA_VALUE;
}

int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	ida_bitmap *alloc = nullptr;
	void *entry = nullptr;
	unsigned long flags;

	if (static_cast<int>(min) < 0)
		return -ENOSPC;
	if (static_cast<int>(max) < 0)
		max = IDR_MAX;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	entry = xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.node == XAS_RESTART || static_cast<u64>(xas.index) * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(entry)) {
		unsigned long value = xa_to_value(entry);

		if (bit < BITS_PER_XA_VALUE) {
			bit = value_find_bit(value, bit, false);
			if (static_cast<u64>(xas.index) * IDA_BITMAP_BITS + bit > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				entry = xa_mk_value(value | (1ul << bit));
				xas_store(&xas, entry);
				goto out;
			}
		}
		// The leaf outgrows a value entry.
		auto *bitmap = alloc ? alloc : static_cast<ida_bitmap *>(kzalloc(sizeof(ida_bitmap), GFP_NOWAIT));
		if (!bitmap)
			goto alloc;
		alloc = nullptr;
		bitmap->bitmap[0] = static_cast<u32>(value);
		entry = bitmap;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			// Not stored: keep it, cleared, for the retry.
			bitmap->bitmap[0] = 0;
			alloc = bitmap;
			goto out;
		}
	}

	if (entry) {
		auto *bitmap = static_cast<ida_bitmap *>(entry);

		bit = ida_find_bit(bitmap, bit, false);
		if (static_cast<u64>(xas.index) * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;
		ida_set_bit(bitmap, bit);
		if (ida_bitmap_full(bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else if (bit < BITS_PER_XA_VALUE) {
		entry = xa_mk_value(1ul << bit);
		xas_store(&xas, entry);
	} else {
		auto *bitmap = alloc ? alloc : static_cast<ida_bitmap *>(kzalloc(sizeof(ida_bitmap), GFP_NOWAIT));
		if (!bitmap)
			goto alloc;
		alloc = nullptr;
		ida_set_bit(bitmap, bit);
		entry = bitmap;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			ida_clear_bit(bitmap, bit);
			alloc = bitmap;
		}
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	// Whatever is left in alloc was not used.
	kfree(alloc);
	if (xas_error(&xas))
		return xas_error(&xas);
	return xas.index * IDA_BITMAP_BITS + bit;

alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = static_cast<ida_bitmap *>(kzalloc(sizeof(ida_bitmap), gfp));
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;

nospc:
	xas_unlock_irqrestore(&xas, flags);
	kfree(alloc);
	return -ENOSPC;
}

void ida_free(ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	unsigned long flags;

	if (static_cast<int>(id) < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	void *entry = xas_load(&xas);

	if (xa_is_value(entry)) {
		unsigned long value = xa_to_value(entry);

		if (bit >= BITS_PER_XA_VALUE || !(value & (1ul << bit)))
			goto err;
		value &= ~(1ul << bit);
		xas_store(&xas, value ? xa_mk_value(value) : nullptr);
	} else if (entry) {
		auto *bitmap = static_cast<ida_bitmap *>(entry);

		if (!ida_test_bit(bitmap, bit))
			goto err;
		ida_clear_bit(bitmap, bit);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (ida_bitmap_empty(bitmap)) {
			xas_store(&xas, nullptr);
			kfree(bitmap);
		}
	} else {
		goto err;
	}
	xas_unlock_irqrestore(&xas, flags);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

int ida_find_first_range(ida *ida, unsigned int min, unsigned int max)
{
	u32 index = min / IDA_BITMAP_BITS;
	unsigned int offset = min % IDA_BITMAP_BITS;
	unsigned int bit, size;
	unsigned long flags;

	if (static_cast<int>(min) < 0)
		return -EINVAL;
	if (static_cast<int>(max) < 0)
		max = IDR_MAX;

	xa_lock_irqsave(&ida->xa, flags);
	// Only the first present leaf is looked at.
	void *entry = xa_find(&ida->xa, &index, max / IDA_BITMAP_BITS, XA_PRESENT);
	if (!entry)
		goto nothing;
	if (index > min / IDA_BITMAP_BITS)
		offset = 0;
	if (static_cast<u64>(index) * IDA_BITMAP_BITS + offset > max)
		goto nothing;

	if (xa_is_value(entry)) {
		size = BITS_PER_XA_VALUE;
		bit = value_find_bit(xa_to_value(entry), offset, true);
	} else {
		size = IDA_BITMAP_BITS;
		bit = ida_find_bit(static_cast<ida_bitmap *>(entry), offset, true);
	}
	xa_unlock_irqrestore(&ida->xa, flags);

	if (bit == size || static_cast<u64>(index) * IDA_BITMAP_BITS + bit > max)
		return -ENOENT;
	return index * IDA_BITMAP_BITS + bit;

nothing:
	xa_unlock_irqrestore(&ida->xa, flags);
	return -ENOENT;
}

void ida_destroy(ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	unsigned long flags;
	void *entry;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, 0xffffffffu) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}
