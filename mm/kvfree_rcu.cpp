// Freeing of blocks after a grace period. Each CPU gathers the pointers in
// page-sized blocks (or, with no block to be had, on a list threaded through the
// callers' records); a monitor hands them to a grace period in batches, and work
// run after it frees each block's pointers with one bulk call.
#include <vorna/cpumask.h>
#include <vorna/gfp.h>
#include <vorna/jiffies.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/vmalloc.h>

#include "slab.h"

int rcu_min_cached_objs = 5;
int rcu_delay_page_cache_fill_msec = 5000;
define_kernel_param(rcu_min_cached_objs, "slab_common.rcu_min_cached_objs", param_ops_int,
		    &rcu_min_cached_objs, 0444, -1, 0);
define_kernel_param(rcu_delay_page_cache_fill_msec, "slab_common.rcu_delay_page_cache_fill_msec",
		    param_ops_int, &rcu_delay_page_cache_fill_msec, 0444, -1, 0);

constexpr int RCU_DELAY_PAGE_CACHE_FILL_MAX_MSEC = 100000;

workqueue *rcu_reclaim_wq;
shrinker *kfree_rcu_shrinker;

static DEFINE_PER_CPU(rcu_free_cpu, krc);

// Set once the scheduler runs RCU work; before it no monitor is armed.
static bool kfree_rcu_scheduler_up;

// Pages for pointer blocks are taken without reclaim effort and without the
// emergency reserves: the head list and a synchronous wait remain as fallbacks.
static constexpr gfp_t RCU_BLOCK_GFP = GFP_KERNEL | __GFP_NORETRY | __GFP_NOMEMALLOC | __GFP_NOWARN;

static bool kmem_cache_has_sheaves(const kmem_cache *s) { return s->cpu_sheaves != nullptr; }

// Objects of caches with sheaves go to the CPU's grace-period sheaf when it
// takes them.
static bool kfree_rcu_sheaf(void *ptr)
{
	slab *slab = virt_to_slab(ptr);

	return slab && kmem_cache_has_sheaves(slab->slab_cache) && __kfree_rcu_sheaf(slab->slab_cache, ptr);
}

rcu_free_cpu *rcu_free_cpu_of(int cpu) { return per_cpu_ptr(&krc, cpu); }

static rcu_free_cpu *krc_this_cpu_lock(unsigned long *flags)
{
	unsigned long irq;

	// Interrupts off first, so that the CPU cannot change under us.
	local_irq_save(irq);
	rcu_free_cpu *krcp = this_cpu_ptr(&krc);
	raw_spin_lock(&krcp->lock);
	*flags = irq;
	return krcp;
}

static rcu_free_cpu *krc_lock(rcu_free_cpu *krcp, unsigned long *flags)
{
	raw_spin_lock_irqsave(&krcp->lock, *flags);
	return krcp;
}

static void krc_unlock(rcu_free_cpu *krcp, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

// Pointers queued on the CPU and not yet handed to a batch.
static int krc_count(rcu_free_cpu *krcp)
{
	int sum = atomic_read(&krcp->head_count);

	for (int i = 0; i < RCU_FREE_CHANNELS; i++)
		sum += atomic_read(&krcp->block_count[i]);
	return sum;
}

static bool need_offload_krc(rcu_free_cpu *krcp)
{
	for (int i = 0; i < RCU_FREE_CHANNELS; i++)
		if (!list_empty(&krcp->blocks[i]))
			return true;
	return READ_ONCE(krcp->head) != nullptr;
}

// Spare pages: called with the CPU's lock held.
static rcu_ptr_block *get_cached_block(rcu_free_cpu *krcp)
{
	if (!krcp->nr_spare_pages)
		return nullptr;
	krcp->nr_spare_pages--;
	return reinterpret_cast<rcu_ptr_block *>(llist_del_first(&krcp->spare_pages));
}

static bool put_cached_block(rcu_free_cpu *krcp, rcu_ptr_block *block)
{
	if (krcp->nr_spare_pages >= rcu_min_cached_objs)
		return false;
	llist_add(reinterpret_cast<lockless_list_node *>(block), &krcp->spare_pages);
	krcp->nr_spare_pages++;
	return true;
}

static int drain_page_cache(rcu_free_cpu *krcp)
{
	unsigned long flags;
	int freed;

	if (!rcu_min_cached_objs)
		return 0;
	krc_lock(krcp, &flags);
	lockless_list_node *pages = llist_del_all(&krcp->spare_pages);
	freed = krcp->nr_spare_pages;
	krcp->nr_spare_pages = 0;
	krc_unlock(krcp, flags);

	while (pages) {
		lockless_list_node *next = pages->next;
		free_page(reinterpret_cast<unsigned long>(pages));
		pages = next;
	}
	return freed;
}

// Frees the pointers of one block whose grace period has ended, then keeps the
// page as a spare or frees it.
static void kvfree_rcu_bulk(rcu_free_cpu *krcp, rcu_ptr_block *block, int channel)
{
	unsigned long flags;

	// Pointers whose grace period has not really ended stay unfreed: a leak is
	// the safe side of a use after free.
	if (!WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&block->gp_cookie))) {
		if (channel == 0) {
			kmem_cache_free_bulk(nullptr, block->count, block->records);
		} else {
			for (unsigned long i = 0; i < block->count; i++)
				vfree(block->records[i]);
		}
	}

	krc_lock(krcp, &flags);
	bool kept = put_cached_block(krcp, block);
	krc_unlock(krcp, flags);
	if (!kept)
		free_page(reinterpret_cast<unsigned long>(block));
	cond_resched();
}

// Frees the blocks of records queued with head; each record's function word
// holds the address of its block.
static void kvfree_rcu_list(rcu_head *head)
{
	while (head) {
		rcu_head *next = head->next;
		kvfree(reinterpret_cast<void *>(head->func));
		head = next;
		cond_resched();
	}
}

void kfree_rcu_work(work_item *work)
{
	rcu_free_batch *batch = container_of(to_rcu_work(work), &rcu_free_batch::work);
	rcu_free_cpu *krcp = batch->cpu_state;
	list_head blocks[RCU_FREE_CHANNELS];
	rcu_full_cookie head_cookie;
	unsigned long flags;

	krc_lock(krcp, &flags);
	for (int i = 0; i < RCU_FREE_CHANNELS; i++) {
		INIT_LIST_HEAD(&blocks[i]);
		list_splice_init(&batch->block_lists[i], &blocks[i]);
	}
	rcu_head *head = batch->head_list;
	batch->head_list = nullptr;
	head_cookie = batch->head_list_cookie;
	krc_unlock(krcp, flags);

	for (int i = 0; i < RCU_FREE_CHANNELS; i++)
		for (rcu_ptr_block *block : list_entries<&rcu_ptr_block::list>(&blocks[i]))
			kvfree_rcu_bulk(krcp, block, i);

	if (head && !WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&head_cookie)))
		kvfree_rcu_list(head);
}

// A batch can take new lists once its previous ones have been freed.
static bool batch_busy(rcu_free_batch *batch)
{
	for (int i = 0; i < RCU_FREE_CHANNELS; i++)
		if (!list_empty(&batch->block_lists[i]))
			return true;
	return batch->head_list != nullptr;
}

bool kvfree_rcu_queue_batch(rcu_free_cpu *krcp)
{
	rcu_free_batch *queued = nullptr;
	unsigned long flags;

	krc_lock(krcp, &flags);
	for (int b = 0; b < RCU_FREE_BATCHES; b++) {
		rcu_free_batch *batch = &krcp->batches[b];

		if (batch_busy(batch))
			continue;
		if (!need_offload_krc(krcp))
			break;
		for (int i = 0; i < RCU_FREE_CHANNELS; i++) {
			if (list_empty(&batch->block_lists[i])) {
				list_splice_init(&krcp->blocks[i], &batch->block_lists[i]);
				atomic_set(&krcp->block_count[i], 0);
			}
		}
		if (!batch->head_list) {
			batch->head_list = krcp->head;
			get_state_synchronize_rcu_full(&batch->head_list_cookie);
			WRITE_ONCE(krcp->head, nullptr);
			atomic_set(&krcp->head_count, 0);
		}
		queued = batch;
		break;
	}
	krc_unlock(krcp, flags);

	// Queued after the unlock: the batch is no longer free, so nobody else
	// fills it, and its work may start at once and take the lock itself.
	if (!queued)
		return false;
	bool ok = queue_rcu_work(rcu_reclaim_wq, &queued->work);
	WARN_ON_ONCE(!ok);
	return ok;
}

// Frees at once what has already waited out its grace period.
static void kvfree_rcu_drain_ready(rcu_free_cpu *krcp)
{
	list_head ready[RCU_FREE_CHANNELS];
	rcu_head *head_ready = nullptr;
	unsigned long flags;

	krc_lock(krcp, &flags);
	for (int i = 0; i < RCU_FREE_CHANNELS; i++) {
		INIT_LIST_HEAD(&ready[i]);
		// Oldest first: stop at the first block still waiting.
		for (rcu_ptr_block *block : list_entries_reverse<&rcu_ptr_block::list>(&krcp->blocks[i])) {
			if (!poll_state_synchronize_rcu_full(&block->gp_cookie))
				break;
			atomic_sub(static_cast<int>(block->count), &krcp->block_count[i]);
			list_move(&block->list, &ready[i]);
		}
	}
	if (krcp->head && poll_state_synchronize_rcu(krcp->head_gp_cookie)) {
		head_ready = krcp->head;
		atomic_set(&krcp->head_count, 0);
		WRITE_ONCE(krcp->head, nullptr);
	}
	krc_unlock(krcp, flags);

	for (int i = 0; i < RCU_FREE_CHANNELS; i++)
		for (rcu_ptr_block *block : list_entries<&rcu_ptr_block::list>(&ready[i]))
			kvfree_rcu_bulk(krcp, block, i);
	if (head_ready)
		kvfree_rcu_list(head_ready);
}

// Arms the monitor, or brings a pending one forward when the new delay is
// shorter; called with the CPU's lock held.
static void __schedule_delayed_monitor_work(rcu_free_cpu *krcp)
{
	long delay = krc_count(krcp) >= static_cast<int>(RCU_BLOCK_SLOTS) ? 1 : static_cast<long>(RCU_DRAIN_DELAY);

	if (delayed_work_pending(&krcp->monitor_work)) {
		long left = static_cast<long>(READ_ONCE(krcp->monitor_work.timer.expires) - jiffies);
		if (delay < left)
			mod_delayed_work_on(WORK_CPU_UNBOUND, rcu_reclaim_wq, &krcp->monitor_work, delay);
		return;
	}
	queue_delayed_work(rcu_reclaim_wq, &krcp->monitor_work, delay);
}

static void schedule_delayed_monitor_work(rcu_free_cpu *krcp)
{
	unsigned long flags;

	krc_lock(krcp, &flags);
	__schedule_delayed_monitor_work(krcp);
	krc_unlock(krcp, flags);
}

void kfree_rcu_monitor(work_item *work)
{
	rcu_free_cpu *krcp = container_of(to_delayed_work(work), &rcu_free_cpu::monitor_work);

	kvfree_rcu_drain_ready(krcp);
	kvfree_rcu_queue_batch(krcp);
	if (need_offload_krc(krcp))
		schedule_delayed_monitor_work(krcp);
}

void fill_page_cache_func(work_item *work)
{
	rcu_free_cpu *krcp = container_of(to_delayed_work(work), &rcu_free_cpu::refill_work);
	int target = atomic_read(&krcp->refill_backoff) ? 1 : rcu_min_cached_objs;
	unsigned long flags;

	for (int i = READ_ONCE(krcp->nr_spare_pages); i < target; i++) {
		auto *block = reinterpret_cast<rcu_ptr_block *>(__get_free_page(RCU_BLOCK_GFP));
		if (!block)
			break;
		krc_lock(krcp, &flags);
		bool kept = put_cached_block(krcp, block);
		krc_unlock(krcp, flags);
		if (!kept) {
			free_page(reinterpret_cast<unsigned long>(block));
			break;
		}
	}
	atomic_set(&krcp->refill_pending, 0);
	atomic_set(&krcp->refill_backoff, 0);
}

static hrtimer_restart schedule_page_work_fn(hrtimer *t)
{
	rcu_free_cpu *krcp = container_of(t, &rcu_free_cpu::refill_timer);

	queue_delayed_work(rcu_reclaim_wq, &krcp->refill_work, 0);
	return HRTIMER_NORESTART;
}

// Starts a refill of the spare pages unless one is under way; called with the
// CPU's lock held, possibly from atomic context, hence the timer.
static void run_page_cache_worker(rcu_free_cpu *krcp)
{
	if (!rcu_min_cached_objs || !READ_ONCE(kfree_rcu_scheduler_up))
		return;
	if (atomic_xchg(&krcp->refill_pending, 1))
		return;
	if (atomic_read(&krcp->refill_backoff))
		queue_delayed_work(rcu_reclaim_wq, &krcp->refill_work,
				   msecs_to_jiffies(rcu_delay_page_cache_fill_msec));
	else
		hrtimer_start_range_ns(&krcp->refill_timer, 0, 0, HRTIMER_MODE_REL);
}

// Appends ptr to the current block of its channel, taking a new block when there
// is none or it is full. A head-less caller may sleep for a page, which drops the
// lock; *krcp then names the state of the CPU the caller runs on afterwards.
static bool add_ptr_to_bulk(rcu_free_cpu **krcp, unsigned long *flags, void *ptr, bool can_alloc)
{
	int channel = is_vmalloc_addr(ptr) ? 1 : 0;
	rcu_ptr_block *block = list_first_entry_or_null<&rcu_ptr_block::list>(&(*krcp)->blocks[channel]);

	if (!block || block->count == RCU_BLOCK_SLOTS) {
		block = get_cached_block(*krcp);
		if (!block && can_alloc) {
			krc_unlock(*krcp, *flags);
			block = reinterpret_cast<rcu_ptr_block *>(__get_free_page(RCU_BLOCK_GFP));
			*krcp = krc_this_cpu_lock(flags);
		}
		if (!block)
			return false;
		block->count = 0;
		list_add(&block->list, &(*krcp)->blocks[channel]);
	}
	block->records[block->count++] = ptr;
	get_state_synchronize_rcu_full(&block->gp_cookie);
	atomic_inc(&(*krcp)->block_count[channel]);
	return true;
}

void kvfree_call_rcu(rcu_head *head, void *ptr)
{
	unsigned long flags;

	if (!is_vmalloc_addr(ptr) && kfree_rcu_sheaf(ptr))
		return;

	rcu_free_cpu *krcp = krc_this_cpu_lock(&flags);
	bool queued = krcp->initialized && add_ptr_to_bulk(&krcp, &flags, ptr, !head);

	if (!queued) {
		run_page_cache_worker(krcp);
		if (!head) {
			// Nothing to queue it with: wait out the grace period here.
			krc_unlock(krcp, flags);
			synchronize_rcu();
			kvfree(ptr);
			return;
		}
		head->func = reinterpret_cast<rcu_callback_t>(ptr);
		head->next = krcp->head;
		WRITE_ONCE(krcp->head, head);
		atomic_inc(&krcp->head_count);
		krcp->head_gp_cookie = get_state_synchronize_rcu();
	}
	if (READ_ONCE(kfree_rcu_scheduler_up))
		__schedule_delayed_monitor_work(krcp);
	krc_unlock(krcp, flags);
}

unsigned long kfree_rcu_shrink_count(shrinker *s, shrink_request *req)
{
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);

		count += krc_count(krcp) + READ_ONCE(krcp->nr_spare_pages);
		atomic_set(&krcp->refill_backoff, 1);
	}
	return count ? count : SHRINK_EMPTY;
}

unsigned long kfree_rcu_shrink_scan(shrinker *s, shrink_request *req)
{
	unsigned long freed = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long count = krc_count(krcp);

		count += drain_page_cache(krcp);
		kfree_rcu_monitor(&krcp->monitor_work.work);
		freed += count;
		if (count >= req->nr_to_scan) {
			req->nr_to_scan = 0;
			break;
		}
		req->nr_to_scan -= count;
	}
	return freed ? freed : SHRINK_STOP;
}

void __kvfree_rcu_barrier()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);

		if (!krcp->initialized)
			continue;
		// Both batches may be busy: wait for them and try again.
		while (krc_count(krcp) || need_offload_krc(krcp)) {
			if (kvfree_rcu_queue_batch(krcp))
				break;
			for (int b = 0; b < RCU_FREE_BATCHES; b++)
				flush_rcu_work(&krcp->batches[b].work);
		}
	}
	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);

		if (!krcp->initialized)
			continue;
		cancel_delayed_work_sync(&krcp->monitor_work);
		for (int b = 0; b < RCU_FREE_BATCHES; b++)
			flush_rcu_work(&krcp->batches[b].work);
	}
	// A batch that ran where its grace period ended (a soft interrupt) could
	// only defer its vmalloc frees: the barrier does them before returning.
	vfree(nullptr);
}

void kvfree_rcu_barrier()
{
	flush_all_rcu_sheaves();
	__kvfree_rcu_barrier();
}

void kvfree_rcu_barrier_on_cache(kmem_cache *s)
{
	if (kmem_cache_has_sheaves(s)) {
		flush_rcu_sheaves_on_cache(s);
		rcu_barrier();
	}
	__kvfree_rcu_barrier();
}

void kfree_rcu_scheduler_running()
{
	unsigned int cpu;

	WRITE_ONCE(kfree_rcu_scheduler_up, true);
	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long flags;

		krc_lock(krcp, &flags);
		if (need_offload_krc(krcp))
			__schedule_delayed_monitor_work(krcp);
		krc_unlock(krcp, flags);
	}
}

void kvfree_rcu_init()
{
	unsigned int cpu;

	rcu_reclaim_wq = alloc_workqueue("kvfree_rcu_reclaim", WQ_UNBOUND | WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_reclaim_wq);

	if (rcu_delay_page_cache_fill_msec < 0 ||
	    rcu_delay_page_cache_fill_msec > RCU_DELAY_PAGE_CACHE_FILL_MAX_MSEC) {
		rcu_delay_page_cache_fill_msec = clamp(rcu_delay_page_cache_fill_msec, 0,
						       RCU_DELAY_PAGE_CACHE_FILL_MAX_MSEC);
		pr_info("slab_common.rcu_delay_page_cache_fill_msec limited to %d ms\n",
			rcu_delay_page_cache_fill_msec);
	}

	for_each_possible_cpu(cpu) {
		rcu_free_cpu *krcp = per_cpu_ptr(&krc, cpu);

		// Records queued with head before now stay on the head list.
		for (int i = 0; i < RCU_FREE_CHANNELS; i++)
			INIT_LIST_HEAD(&krcp->blocks[i]);
		for (int b = 0; b < RCU_FREE_BATCHES; b++) {
			rcu_free_batch *batch = &krcp->batches[b];

			INIT_RCU_WORK(&batch->work, kfree_rcu_work);
			for (int i = 0; i < RCU_FREE_CHANNELS; i++)
				INIT_LIST_HEAD(&batch->block_lists[i]);
			batch->cpu_state = krcp;
		}
		INIT_DELAYED_WORK(&krcp->monitor_work, kfree_rcu_monitor);
		INIT_DELAYED_WORK(&krcp->refill_work, fill_page_cache_func);
		hrtimer_setup(&krcp->refill_timer, schedule_page_work_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		krcp->initialized = true;
	}

	kfree_rcu_shrinker = shrinker_alloc(0, "slab-kvfree-rcu");
	if (!kfree_rcu_shrinker) {
		pr_err("Failed to allocate kfree_rcu() shrinker!\n");
		return;
	}
	kfree_rcu_shrinker->count = kfree_rcu_shrink_count;
	kfree_rcu_shrinker->scan = kfree_rcu_shrink_scan;
	shrinker_register(kfree_rcu_shrinker);
}
