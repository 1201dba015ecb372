// Reclaimable-object lists of the super blocks (unused dentries and inodes).
#include <vorna/panic.h>
#include <vorna/list_lru.h>
#include <vorna/shrinker.h>

int __list_lru_init(list_lru *lru, bool memcg_aware, shrinker *shrinker)
{
	spin_lock_init(&lru->lock);
	INIT_LIST_HEAD(&lru->one.list);
	lru->one.nr_items = 0;
	lru->memcg_aware = memcg_aware;
	lru->shrinker = shrinker;
	lru->initialised = true;
	return 0;
}

void list_lru_destroy(list_lru *lru)
{
	if (!lru->initialised)
		return;
	WARN_ON_ONCE(lru->one.nr_items);
	lru->initialised = false;
}

bool list_lru_add_obj(list_lru *lru, list_head *item)
{
	spin_lock(&lru->lock);
	if (!list_empty(item)) {
		spin_unlock(&lru->lock);
		return false;
	}
	list_add_tail(item, &lru->one.list);
	lru->one.nr_items++;
	spin_unlock(&lru->lock);
	return true;
}

bool list_lru_del_obj(list_lru *lru, list_head *item)
{
	spin_lock(&lru->lock);
	if (list_empty(item)) {
		spin_unlock(&lru->lock);
		return false;
	}
	list_del_init(item);
	lru->one.nr_items--;
	spin_unlock(&lru->lock);
	return true;
}

unsigned long list_lru_count_one(list_lru *lru, int nid, mem_cgroup *memcg)
{
	(void)nid;
	(void)memcg;
	long n = READ_ONCE(lru->one.nr_items);

	return n > 0 ? static_cast<unsigned long>(n) : 0;
}

unsigned long list_lru_shrink_count(list_lru *lru, shrink_request *sc)
{
	return list_lru_count_one(lru, sc->nid, sc->memcg);
}

void list_lru_isolate(list_lru_one *list, list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(list_lru_one *list, list_head *item, list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_walk_one(list_lru *lru, int nid, mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk)
{
	(void)nid;
	(void)memcg;
	unsigned long isolated = 0;

	spin_lock(&lru->lock);
restart:
	for (list_head *item = lru->one.list.next, *next; item != &lru->one.list; item = next) {
		next = item->next;
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;

		switch (isolate(item, &lru->one, &lru->lock, cb_arg)) {
		case LRU_REMOVED_RETRY:
			isolated++;
			// The lock was dropped: the list may have changed under us.
			goto restart;
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &lru->one.list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		case LRU_STOP:
			goto out;
		}
	}
out:
	spin_unlock(&lru->lock);
	return isolated;
}

unsigned long list_lru_shrink_walk(list_lru *lru, shrink_request *sc, list_lru_walk_cb isolate, void *cb_arg)
{
	return list_lru_walk_one(lru, sc->nid, sc->memcg, isolate, cb_arg, &sc->nr_to_scan);
}
