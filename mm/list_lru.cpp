// Reclaimable-object lists.
//
// Stand-in: one memory node and no memory-cgroup lists yet; every object goes on
// the node's own list, and the group arguments are ignored.
#include <vorna/panic.h>
#include <vorna/list_lru.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>

namespace {

constexpr int lru_nr_nodes = 1;	// this board has one memory node

lru_item_list *lru_list(list_lru *lru, int nid)
{
	if (!lru->nodes || nid < 0 || nid >= lru_nr_nodes)
		return nullptr;
	return &lru->nodes[nid].own_list;
}

unsigned long walk_one(list_lru *lru, int nid, lru_isolate_fn isolate, void *cb_arg, unsigned long *nr_to_walk,
		       bool irq)
{
	unsigned long isolated = 0;

restart:
	lru_item_list *l = lru_list(lru, nid);
	if (!l)
		return isolated;
	if (irq)
		spin_lock_irq(&l->lock);
	else
		spin_lock(&l->lock);
	if (l->item_count == LRU_ITEM_COUNT_DEAD)
		goto out;
	for (list_head *item = l->items.next, *next = item->next; item != &l->items; item = next, next = item->next) {
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;
		switch (isolate(item, l, cb_arg)) {
		case walk_removed:
			isolated++;
			atomic_long_dec(&lru->nodes[nid].node_total);
			break;
		case walk_removed_relock:
			isolated++;
			atomic_long_dec(&lru->nodes[nid].node_total);
			goto restart;
		case walk_rotate:
			list_move_tail(item, &l->items);
			break;
		case walk_skip:
			break;
		case walk_relock:
			goto restart;
		case walk_stop:
			return isolated;
		default:
			BUG();
		}
	}
out:
	if (irq)
		spin_unlock_irq(&l->lock);
	else
		spin_unlock(&l->lock);
	return isolated;
}

} // namespace

int __list_lru_init(list_lru *lru, bool memcg_aware, shrinker *shrink)
{
	(void)memcg_aware;
	lru->shrinker_id = shrink ? shrink->id : -1;
	lru->memcg_aware = false;
	lru->nodes = static_cast<lru_node_record *>(kcalloc(lru_nr_nodes, sizeof(lru_node_record), GFP_KERNEL));
	if (!lru->nodes)
		return -ENOMEM;
	for (int i = 0; i < lru_nr_nodes; i++) {
		INIT_LIST_HEAD(&lru->nodes[i].own_list.items);
		lru->nodes[i].own_list.item_count = 0;
		spin_lock_init(&lru->nodes[i].own_list.lock);
	}
	return 0;
}

void list_lru_destroy(list_lru *lru)
{
	if (!lru->nodes)
		return;
	kfree(lru->nodes);
	lru->nodes = nullptr;
	lru->shrinker_id = -1;
}

bool list_lru_add(list_lru *lru, list_head *item, int nid, mem_cgroup *memcg)
{
	(void)memcg;
	lru_item_list *l = lru_list(lru, nid);

	spin_lock(&l->lock);
	if (!list_empty(item)) {
		spin_unlock(&l->lock);
		return false;
	}
	list_add_tail(item, &l->items);
	l->item_count++;
	spin_unlock(&l->lock);
	atomic_long_inc(&lru->nodes[nid].node_total);
	return true;
}

bool list_lru_del(list_lru *lru, list_head *item, int nid, mem_cgroup *memcg)
{
	(void)memcg;
	lru_item_list *l = lru_list(lru, nid);

	spin_lock(&l->lock);
	if (list_empty(item)) {
		spin_unlock(&l->lock);
		return false;
	}
	list_del_init(item);
	l->item_count--;
	spin_unlock(&l->lock);
	atomic_long_dec(&lru->nodes[nid].node_total);
	return true;
}

bool list_lru_add_obj(list_lru *lru, list_head *item) { return list_lru_add(lru, item, 0, nullptr); }
bool list_lru_del_obj(list_lru *lru, list_head *item) { return list_lru_del(lru, item, 0, nullptr); }

void list_lru_isolate(lru_item_list *list, list_head *item)
{
	list_del_init(item);
	list->item_count--;
}

void list_lru_isolate_move(lru_item_list *list, list_head *item, list_head *head)
{
	list_move(item, head);
	list->item_count--;
}

unsigned long list_lru_count_one(list_lru *lru, int nid, mem_cgroup *memcg)
{
	(void)memcg;
	lru_item_list *l = lru_list(lru, nid);
	long count = l ? READ_ONCE(l->item_count) : 0;

	return count < 0 ? 0 : static_cast<unsigned long>(count);
}

unsigned long list_lru_count_node(list_lru *lru, int nid)
{
	if (!lru_list(lru, nid))
		return 0;
	return static_cast<unsigned long>(atomic_long_read(&lru->nodes[nid].node_total));
}

unsigned long list_lru_walk_one(list_lru *lru, int nid, mem_cgroup *memcg, lru_isolate_fn isolate, void *cb_arg,
				unsigned long *nr_to_walk)
{
	(void)memcg;
	return walk_one(lru, nid, isolate, cb_arg, nr_to_walk, false);
}

unsigned long list_lru_walk_one_irq(list_lru *lru, int nid, mem_cgroup *memcg, lru_isolate_fn isolate,
				    void *cb_arg, unsigned long *nr_to_walk)
{
	(void)memcg;
	return walk_one(lru, nid, isolate, cb_arg, nr_to_walk, true);
}

unsigned long list_lru_walk_node(list_lru *lru, int nid, lru_isolate_fn isolate, void *cb_arg,
				 unsigned long *nr_to_walk)
{
	return walk_one(lru, nid, isolate, cb_arg, nr_to_walk, false);
}

unsigned long list_lru_shrink_count(list_lru *lru, shrink_request *sc)
{
	return list_lru_count_one(lru, sc->nid, sc->memcg);
}

unsigned long list_lru_shrink_walk(list_lru *lru, shrink_request *sc, lru_isolate_fn isolate, void *cb_arg)
{
	return list_lru_walk_one(lru, sc->nid, sc->memcg, isolate, cb_arg, &sc->nr_to_scan);
}
