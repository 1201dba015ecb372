// Intrusive doubly linked lists and hash-bucket lists.
#pragma once

// Stand-in: only the link records; the list operations come with the containers.
struct list_head {
	list_head *next, *prev;
};

struct hlist_node {
	hlist_node *next, **pprev;
};

struct hlist_head {
	hlist_node *first;
};
