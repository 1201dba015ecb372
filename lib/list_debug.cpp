// Reports of list corruption: the list operations call these only when an
// insertion or deletion test has failed, to say what is wrong before they leave
// the list alone.
#include <vorna/list.h>
#include <vorna/mm.h>
#include <vorna/panic.h>

bool __list_add_valid_or_report(list_head *new_, list_head *prev, list_head *next)
{
	if (!prev) {
		WARN(true, "list_add corruption. prev is NULL.\n");
		return false;
	}
	if (!next) {
		WARN(true, "list_add corruption. next is NULL.\n");
		return false;
	}
	if (next->prev != prev) {
		mem_dump_obj(next);
		WARN(true, "list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
		     prev, next->prev, next);
		return false;
	}
	if (prev->next != next) {
		mem_dump_obj(prev);
		WARN(true, "list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
		     next, prev->next, prev);
		return false;
	}
	if (new_ == prev || new_ == next) {
		WARN(true, "list_add double add: new=%px, prev=%px, next=%px.\n", new_, prev, next);
		return false;
	}
	return true;
}

bool __list_del_entry_valid_or_report(list_head *entry)
{
	list_head *prev = entry->prev, *next = entry->next;

	if (!next) {
		WARN(true, "list_del corruption, %px->next is NULL\n", entry);
		return false;
	}
	if (!prev) {
		WARN(true, "list_del corruption, %px->prev is NULL\n", entry);
		return false;
	}
	if (next == LIST_POISON1) {
		mem_dump_obj(next);
		WARN(true, "list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1);
		return false;
	}
	if (prev == LIST_POISON2) {
		mem_dump_obj(prev);
		WARN(true, "list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2);
		return false;
	}
	if (prev->next != entry) {
		mem_dump_obj(prev);
		WARN(true, "list_del corruption. prev->next should be %px, but was %px. (prev=%px)\n",
		     entry, prev->next, prev);
		return false;
	}
	if (next->prev != entry) {
		mem_dump_obj(next);
		WARN(true, "list_del corruption. next->prev should be %px, but was %px. (next=%px)\n",
		     entry, next->prev, next);
		return false;
	}
	return true;
}

void __list_add_checked(list_head *new_, list_head *prev, list_head *next)
{
	if (__list_add_valid_or_report(new_, prev, next))
		__list_link(new_, prev, next);
}

void __list_del_entry_checked(list_head *entry)
{
	if (__list_del_entry_valid_or_report(entry))
		__list_del(entry->prev, entry->next);
}
