// Bottom-up merge sort of a list: pending runs of power-of-two sizes, merged
// only in pairs of equal size while the input is read, which keeps the merges
// balanced without knowing the length and needs no extra memory.
#include <vorna/list_sort.h>

// Merge two null-terminated runs; a is the older run and wins ties, which keeps
// the sort stable. The comparison is always given the older element first.
static list_head *merge(void *priv, list_cmp_func_t cmp, list_head *a, list_head *b)
{
	list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

// The last merge builds the ring at head and restores the prev links.
static void merge_final(void *priv, list_cmp_func_t cmp, list_head *head, list_head *a,
			list_head *b)
{
	list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	// Link the rest of the other run. It needs no comparisons, so a long
	// already-sorted tail would run without ever calling out: every 256 nodes
	// the comparison is called with one node twice, which lets it reschedule.
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

void list_sort(void *priv, list_head *head, list_cmp_func_t cmp)
{
	list_head *list = head->next, *pending = nullptr;
	unsigned long count = 0;

	if (list == head->prev)
		return;

	// Runs are null-terminated through next and stacked through the prev of
	// their first entries, newest on top.
	head->prev->next = nullptr;

	do {
		list_head **tail = &pending;
		unsigned long bits;

		// The set low bits of count say how many runs on top are of
		// distinct sizes; below them lie two runs of equal size.
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (bits) {
			list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	list = pending;
	pending = pending->prev;
	for (;;) {
		list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
