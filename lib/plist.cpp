// Priority lists.
#include <vorna/panic.h>
#include <vorna/plist.h>

namespace {

plist_node *leader_next(const plist_node *leader)
{
	return list_entry(leader->prio_list.next, plist_node, prio_list);
}

plist_node *leader_prev(const plist_node *leader)
{
	return list_entry(leader->prio_list.prev, plist_node, prio_list);
}

plist_node *node_next(const plist_node *node)
{
	return list_entry(node->node_list.next, plist_node, node_list);
}

}

void plist_add(plist_node *node, priority_list *head)
{
	// Re-adding a listed node corrupts the list it is on; that is the
	// caller's fault, so only warn and go on.
	WARN_ON(!list_empty(&node->node_list) || !list_empty(&node->prio_list));

	if (plist_head_empty(head)) {
		list_add_tail(&node->node_list, &head->node_list);
		return;
	}

	// Walk the leaders from both ends at once: the insertion point lies in
	// front of the first leader of higher priority.
	plist_node *first = plist_first(head);
	plist_node *last = leader_prev(first);
	plist_node *fwd = first, *back = last, *prev = nullptr;
	list_head *insert_before = &head->node_list;

	do {
		if (node->prio < fwd->prio) {
			insert_before = &fwd->node_list;
			break;
		}
		if (node->prio >= back->prio) {
			prev = back;
			fwd = leader_next(back);
			if (back != last)
				insert_before = &fwd->node_list;
			break;
		}
		prev = fwd;
		fwd = leader_next(fwd);
		back = leader_prev(back);
	} while (fwd != first);

	// A new priority starts a group: its leader joins the circle in front of
	// the next group's leader (or at the end, in front of the first).
	if (!prev || prev->prio != node->prio)
		list_add_tail(&node->prio_list, &fwd->prio_list);
	list_add_tail(&node->node_list, insert_before);
}

void plist_del(plist_node *node, priority_list *head)
{
	if (!list_empty(&node->prio_list)) {
		// A departing leader hands the circle to the next node of its
		// group, if there is one.
		if (!list_is_last(&node->node_list, &head->node_list)) {
			plist_node *next = node_next(node);

			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}

void plist_requeue(plist_node *node, priority_list *head)
{
	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;

	plist_node *iter = node_next(node);

	if (node->prio != iter->prio)
		return;

	plist_del(node, head);

	list_head *insert_before = &head->node_list;

	if (!list_empty(&iter->prio_list)) {
		// iter took over as leader: the group ends in front of the next
		// leader, unless the circle wraps round to the first group.
		plist_node *next_leader = leader_next(iter);

		if (next_leader != plist_first(head))
			insert_before = &next_leader->node_list;
	} else {
		for (list_head *pos = iter->node_list.next; pos != &head->node_list; pos = pos->next) {
			if (list_entry(pos, plist_node, node_list)->prio != node->prio) {
				insert_before = pos;
				break;
			}
		}
	}
	list_add_tail(&node->node_list, insert_before);
}
