// The maple tree reference model and structural checker.
#include "maple_check.h"

#include <vorna/sprintf.h>

namespace {

using ul = unsigned long;

char fault[200];

struct walk_state {
	maple_tree *mt;
	const mt_model *model;
	unsigned int model_pos;
	int leaf_depth;
	ul next_index;		// the first index the next leaf must start at
	ul nodes;
};

maple_node *to_node(const void *ref) { return reinterpret_cast<maple_node *>(reinterpret_cast<ul>(ref) & ~0xfful); }
unsigned int ref_kind(const void *ref) { return (reinterpret_cast<ul>(ref) >> 3) & 0xf; }

#define FAIL(...) do { snprintf(fault, sizeof(fault), __VA_ARGS__); return fault; } while (0)

ul *pivots_of(maple_node *n, unsigned int kind) { return kind == maple_alloc_range ? n->ma.pivot : n->mr.pivot; }
void **slots_of(maple_node *n, unsigned int kind) { return kind == maple_alloc_range ? n->ma.slot : n->mr.slot; }
unsigned char meta_byte(maple_node *n, unsigned int kind, int i)
{
	const void *word = kind == maple_alloc_range ? static_cast<const void *>(&n->ma.meta)
						     : static_cast<const void *>(&n->mr.slot[MAPLE_RANGE_SLOTS - 1]);
	return static_cast<const unsigned char *>(word)[i];
}

unsigned int data_end(maple_node *n, unsigned int kind, ul max)
{
	if (kind == maple_alloc_range)
		return meta_byte(n, kind, 0);
	ul last = n->mr.pivot[MAPLE_RANGE_PIVOTS - 1];
	if (!last)
		return meta_byte(n, kind, 0);
	return last == max ? MAPLE_RANGE_PIVOTS - 1 : MAPLE_RANGE_PIVOTS;
}

// The largest run of empty indices of a leaf that the tree accounts for: a null
// last range counts only when the leaf ends the index space, since a null
// range at a leaf's end merges into the next leaf on the next null store.
ul leaf_gap(maple_node *n, unsigned int end, ul min, ul max)
{
	ul best = 0;
	ul *piv = n->mr.pivot;
	for (unsigned int i = 0; i <= end; i++) {
		if (n->mr.slot[i])
			continue;
		if (i == end && end && max != MAPLE_INDEX_MAX)
			continue;
		ul lo = i ? piv[i - 1] + 1 : min;
		ul hi = i < end ? piv[i] : max;
		ul gap = hi - lo + 1;
		if (!gap)
			gap = MAPLE_INDEX_MAX;
		if (gap > best)
			best = gap;
	}
	return best;
}

const char *check_node(walk_state *ws, void *ref, ul min, ul max, int depth, maple_node *parent,
		       unsigned int pslot, ul *gap_out)
{
	maple_tree *mt = ws->mt;
	maple_node *n = to_node(ref);
	unsigned int kind = ref_kind(ref);
	bool root = !parent;

	ws->nodes++;
	if (!(reinterpret_cast<ul>(ref) & 4))
		FAIL("reference %p without the node tag", ref);
	if (kind != maple_leaf && kind != (mt_is_alloc(mt) ? maple_alloc_range : maple_range))
		FAIL("node %p of kind %u", n, kind);
	if (n->parent == reinterpret_cast<ul>(n))
		FAIL("dead node %p reachable [%lx, %lx]", n, min, max);
	ul want = root ? (reinterpret_cast<ul>(mt) | 1) : (reinterpret_cast<ul>(parent) | (ul(pslot) << 3) | 6);
	if (n->parent != want)
		FAIL("node %p [%lx, %lx] parent word %lx, expected %lx", n, min, max, n->parent, want);

	unsigned int end = data_end(n, kind, max);
	unsigned int slots = mt_slots[kind], pivs = mt_pivots[kind];
	ul *piv = pivots_of(n, kind);
	void **slot = slots_of(n, kind);

	if (end >= slots)
		FAIL("node %p data end %u", n, end);
	if (!root && end + 1 < mt_min_slots[kind])
		FAIL("node %p [%lx, %lx] holds %u ranges, below the minimum", n, min, max, end + 1);
	if (root && kind != maple_leaf && end < 1)
		FAIL("root %p has one child", n);
	ul lo = min;
	for (unsigned int i = 0; i <= end; i++) {
		ul hi = i < end ? piv[i] : max;
		if (i < end && (piv[i] < lo || piv[i] >= max))
			FAIL("node %p [%lx, %lx] pivot %u = %lx out of order", n, min, max, i, piv[i]);
		lo = hi + 1;
	}
	if (end < pivs && piv[end] != max)
		FAIL("node %p [%lx, %lx] pivot at its end %u is %lx", n, min, max, end, piv[end]);
	for (unsigned int i = end + 1; i < pivs; i++)
		if (piv[i])
			FAIL("node %p pivot %u past the end is %lx", n, i, piv[i]);
	for (unsigned int i = end + 1; i < slots - 1; i++)
		if (slot[i])
			FAIL("node %p slot %u past the end is %p", n, i, slot[i]);

	if (kind == maple_leaf) {
		if (ws->leaf_depth < 0)
			ws->leaf_depth = depth;
		else if (ws->leaf_depth != depth)
			FAIL("leaf %p at depth %d, others at %d", n, depth, ws->leaf_depth);
		if (min != ws->next_index)
			FAIL("leaf %p starts at %lx, expected %lx", n, min, ws->next_index);
		lo = min;
		for (unsigned int i = 0; i <= end; i++) {
			ul hi = i < end ? piv[i] : max;
			if (!slot[i] && i && !slot[i - 1])
				FAIL("leaf %p [%lx, %lx] has adjacent null ranges at %u", n, min, max, i);
			if (slot[i] && reinterpret_cast<ul>(slot[i]) > 4096 && (reinterpret_cast<ul>(slot[i]) & 3) == 2)
				FAIL("leaf %p holds a node reference at %u", n, i);
			if (ws->model && slot[i]) {
				const mt_model::range *r = ws->model_pos < ws->model->n ? &ws->model->r[ws->model_pos] : nullptr;
				if (!r || r->first != lo || r->last != hi || r->entry != slot[i])
					FAIL("range [%lx, %lx] = %p, model has [%lx, %lx] = %p", lo, hi, slot[i],
					     r ? r->first : 0ul, r ? r->last : 0ul, r ? r->entry : nullptr);
				ws->model_pos++;
			}
			lo = hi + 1;
		}
		ws->next_index = max + 1;
		*gap_out = leaf_gap(n, end, min, max);
		return nullptr;
	}

	ul best = 0;
	unsigned int best_off = end;
	lo = min;
	for (unsigned int i = 0; i <= end; i++) {
		ul hi = i < end ? piv[i] : max;
		void *child = slot[i];
		ul cgap = 0;
		if (!child || (reinterpret_cast<ul>(child) & 7) != 4)
			FAIL("node %p slot %u holds %p, not a child", n, i, child);
		const char *err = check_node(ws, child, lo, hi, depth + 1, n, i, &cgap);
		if (err)
			return err;
		if (kind == maple_alloc_range) {
			if (n->ma.gap[i] != cgap)
				FAIL("node %p [%lx, %lx] gap %u is %lx, child's largest is %lx", n, min, max, i, n->ma.gap[i], cgap);
		}
		if (cgap > best || (cgap == best && i > best_off) || (!best && !cgap)) {
			best = cgap;
			best_off = i;
		}
		lo = hi + 1;
	}
	if (kind == maple_alloc_range && n->ma.gap[meta_byte(n, kind, 1)] != best)
		FAIL("node %p meta gap offset %u does not name its largest gap %lx", n, meta_byte(n, kind, 1), best);
	*gap_out = best;
	return nullptr;
}

}

void mt_model::store(unsigned long first, unsigned long last, void *entry)
{
	unsigned int w = 0, pos = 0;
	range out[2];
	unsigned int nout = 0;
	// Trim or drop what the store covers, keeping the order.
	range *tmp = r;
	static range buf[CAPACITY];
	for (unsigned int i = 0; i < n; i++) {
		range x = tmp[i];
		if (x.last < first) {
			buf[w++] = x;
			pos = w;
			continue;
		}
		if (x.first > last) {
			buf[w++] = x;
			continue;
		}
		if (x.first < first) {
			buf[w++] = { x.first, first - 1, x.entry };
			pos = w;
		}
		if (x.last > last)
			buf[w++] = { last + 1, x.last, x.entry };
	}
	(void)out;
	(void)nout;
	n = 0;
	for (unsigned int i = 0; i < w; i++) {
		if (i == pos && entry)
			r[n++] = { first, last, entry };
		r[n++] = buf[i];
	}
	if (pos == w && entry)
		r[n++] = { first, last, entry };
}

const mt_model::range *mt_model::find(unsigned long index) const
{
	unsigned int lo = 0, hi = n;
	while (lo < hi) {
		unsigned int mid = (lo + hi) / 2;
		if (r[mid].last < index)
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < n && r[lo].first <= index)
		return &r[lo];
	return nullptr;
}

void *mt_model::load(unsigned long index) const
{
	const range *x = find(index);
	return x ? x->entry : nullptr;
}

bool mt_model::occupied(unsigned long first, unsigned long last) const
{
	unsigned int lo = 0, hi = n;
	while (lo < hi) {
		unsigned int mid = (lo + hi) / 2;
		if (r[mid].last < first)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < n && r[lo].first <= last;
}

const char *mt_check(maple_tree *mt, const mt_model *model)
{
	walk_state ws = { mt, model, 0, -1, 0, 0 };
	void *root = mt->root;
	unsigned int height = mt_height(mt);

	if (!root || (reinterpret_cast<ul>(root) & 3) != 2 || reinterpret_cast<ul>(root) <= 4096) {
		if (height)
			FAIL("height %u without a root node", height);
		if (model) {
			if (root && (model->n != 1 || model->r[0].first || model->r[0].last || model->r[0].entry != root))
				FAIL("root entry %p, model has %u ranges", root, model->n);
			if (!root && model->n)
				FAIL("empty tree, model has %u ranges", model->n);
		}
		return nullptr;
	}
	ul gap;
	const char *err = check_node(&ws, reinterpret_cast<void *>(reinterpret_cast<ul>(root) & ~2ul), 0,
				     MAPLE_INDEX_MAX, 1, nullptr, 0, &gap);
	if (err)
		return err;
	if (ws.leaf_depth != static_cast<int>(height))
		FAIL("leaves at depth %d, height %u", ws.leaf_depth, height);
	if (model && ws.model_pos != model->n)
		FAIL("tree holds %u ranges, model %u", ws.model_pos, model->n);
	return nullptr;
}

unsigned long mt_count_nodes(maple_tree *mt)
{
	walk_state ws = { mt, nullptr, 0, -1, 0, 0 };
	void *root = mt->root;
	ul gap;

	if (!root || (reinterpret_cast<ul>(root) & 3) != 2 || reinterpret_cast<ul>(root) <= 4096)
		return 0;
	check_node(&ws, reinterpret_cast<void *>(reinterpret_cast<ul>(root) & ~2ul), 0, MAPLE_INDEX_MAX, 1,
		   nullptr, 0, &gap);
	return ws.nodes;
}
