// Priority lists: nodes kept in ascending priority, first in first out among
// equal priorities. Besides the list of all nodes, the first node of each
// priority group (its leader) is linked with the other leaders, so that adding
// costs steps in the number of distinct priorities, not of nodes.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

struct priority_list {
	list_head node_list;	// every node, in ascending priority
};

struct plist_node {
	int prio;		// smaller sorts first
	list_head prio_list;	// leaders only: the circle of leaders; empty otherwise
	list_head node_list;	// in the head's node_list
};

#define PLIST_HEAD_INIT(head) { LIST_HEAD_INIT((head).node_list) }
#define PLIST_NODE_INIT(node, p) { (p), LIST_HEAD_INIT((node).prio_list), LIST_HEAD_INIT((node).node_list) }

static inline void plist_head_init(priority_list *head)
{
	INIT_LIST_HEAD(&head->node_list);
}

static inline void plist_node_init(plist_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}

static inline bool plist_head_empty(const priority_list *head)
{
	return list_empty(&head->node_list);
}

// True when the node is on no list.
static inline bool plist_node_empty(const plist_node *node)
{
	return list_empty(&node->node_list);
}

static inline plist_node *plist_first(const priority_list *head)
{
	return list_entry(head->node_list.next, plist_node, node_list);
}

static inline plist_node *plist_last(const priority_list *head)
{
	return list_entry(head->node_list.prev, plist_node, node_list);
}

void plist_add(plist_node *node, priority_list *head);
void plist_del(plist_node *node, priority_list *head);
void plist_requeue(plist_node *node, priority_list *head);
