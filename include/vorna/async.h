// Asynchronous function calls: slow, independent start-up steps run in
// parallel on the "async" work queue, ordered by cookies that waiters compare.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

using async_cookie_t = u64;
using async_func_t = void (*)(void *data, async_cookie_t cookie);

// A set of calls that can be waited for apart from the others. A registered
// domain's calls also count for the waits over all domains.
struct async_domain {
	list_head pending;		// its unfinished calls, in cookie order
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(name) async_domain name = { LIST_HEAD_INIT((name).pending), 1 }
// Waited for only by name: the waits over all domains ignore it.
#define ASYNC_DOMAIN_EXCLUSIVE(name) async_domain name = { LIST_HEAD_INIT((name).pending), 0 }

// Schedules func(data, cookie) and returns its cookie; the call runs at once
// in the caller when memory is short or too many calls are outstanding.
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);

static inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}

static inline async_cookie_t async_schedule_domain(async_func_t func, void *data, async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}

// Waits until every call with a smaller cookie has finished: in the domain, in
// the default domain, or (null domain) in every registered one.
void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
// Waits until nothing is outstanding in the domain (null: every registered one).
void async_synchronize_full_domain(async_domain *domain);
// Waits until every asynchronous call scheduled so far has finished.
void async_synchronize_full();

// Whether the current task is a worker running an asynchronous call.
bool current_is_async();

// Start-up: the "async" queue.
void async_init();
