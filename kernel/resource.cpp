// The I/O-port and memory resource trees: claims, insertion with re-parenting,
// allocation of free space, busy regions for drivers and searches by type.
#define pr_fmt(fmt) "resource: " fmt

#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/ioport.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>

constinit resource ioport_resource = {
	.start = 0,
	.end = 0xffff,
	.name = "PCI IO",
	.flags = RES_IO,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

constinit resource iomem_resource = {
	.start = 0,
	.end = 0xffffffff,
	.name = "PCI mem",
	.flags = RES_MEM,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

namespace {

constexpr int MAXRESERVE = 4;

// Guards both trees.
DEFINE_RWLOCK(resource_lock);

bool strict_iomem_checks;

// The node after p in pre-order (children first unless skipped), staying inside
// the subtree of top when it is given.
resource *next_resource(resource *p, bool skip_children, const resource *top = nullptr)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent) {
		p = p->parent;
		if (p == top)
			return nullptr;
	}
	return p == top ? nullptr : p->sibling;
}

resource *alloc_resource(gfp_t flags)
{
	return static_cast<resource *>(kzalloc(sizeof(resource), flags));
}

void free_resource(resource *res)
{
	kfree(res);
}

// Link new under root, or return what is in the way: root itself when new is
// reversed or does not fit inside it.
resource *__request_resource(resource *root, resource *new_)
{
	u32 start = new_->start, end = new_->end;

	if (end < start || start < root->start || end > root->end)
		return root;

	resource **p = &root->child;
	for (;;) {
		resource *tmp = *p;

		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

// Unlink old; its children go with it, or take its place in order.
int __release_resource(resource *old, bool release_child)
{
	if (!old->parent)
		return -EINVAL;

	for (resource **p = &old->parent->child; *p; p = &(*p)->sibling) {
		resource *tmp = *p;

		if (tmp != old)
			continue;
		if (release_child || !tmp->child) {
			*p = tmp->sibling;
		} else {
			resource *chd = tmp->child;

			for (;; chd = chd->sibling) {
				chd->parent = tmp->parent;
				if (!chd->sibling)
					break;
			}
			*p = tmp->child;
			chd->sibling = tmp->sibling;
		}
		old->parent = nullptr;
		return 0;
	}
	return -EINVAL;
}

void __release_child_resources(resource *r)
{
	resource *p = r->child;

	r->child = nullptr;
	while (p) {
		resource *tmp = p;

		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);

		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		// Keep the size so that the owner can place it again.
		u32 size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

resource *insert_locked(resource *parent, resource *new_)
{
	resource *first, *next;

	for (;;) {
		first = __request_resource(parent, new_);
		if (!first)
			return nullptr;
		if (first == parent)
			return first;
		if (WARN_ON(first == new_))	// inserted twice
			return first;
		// Descend into a conflict that strictly contains new_.
		if (first->start > new_->start || first->end < new_->end)
			break;
		if (first->start == new_->start && first->end == new_->end)
			break;
		parent = first;
	}

	// The nodes new_ would cover must lie wholly inside it.
	for (next = first;; next = next->sibling) {
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

void resource_clip(resource *res, u32 min, u32 max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

// Free space for new_ in the gaps between root's children; old's own range
// counts as free when it is given.
int __find_resource_space(resource *root, resource *old, resource *new_, u32 size,
			  resource_constraint *constraint)
{
	resource *self = root->child;
	resource tmp = *new_, avail, alloc;
	u32 align = max(constraint->align, 1u);

	tmp.start = root->start;
	// A child at the very start of root leaves no gap before it (and start - 1
	// would wrap).
	if (self && self->start == root->start) {
		tmp.start = self == old ? old->start : self->end + 1;
		self = self->sibling;
	}
	for (;;) {
		if (self)
			tmp.end = self == old ? self->end : self->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end >= tmp.start) {
			resource_clip(&tmp, constraint->min, constraint->max);
			avail.start = ALIGN(tmp.start, align);
			avail.end = tmp.end;
			avail.flags = new_->flags & ~RES_UNSET;
			// Rounding up past the top wraps to below the gap.
			if (avail.start >= tmp.start && tmp.end >= tmp.start) {
				alloc.flags = avail.flags;
				if (constraint->alignf)
					alloc.start = constraint->alignf(constraint->alignf_data, &avail,
									 size, align);
				else
					alloc.start = avail.start;
				alloc.end = alloc.start + size - 1;
				if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
					new_->start = alloc.start;
					new_->end = alloc.end;
					return 0;
				}
			}
		}
		if (!self || self->end == root->end)
			break;
		if (self != old)
			tmp.start = self->end + 1;
		self = self->sibling;
	}
	return -EBUSY;
}

int reallocate_resource(resource *root, resource *old, u32 newsize,
			resource_constraint *constraint)
{
	resource new_ = *old;
	int err;

	write_lock(&resource_lock);
	err = __find_resource_space(root, old, &new_, newsize, constraint);
	if (err)
		goto out;

	if (resource_contains(&new_, old)) {
		old->start = new_.start;
		old->end = new_.end;
		goto out;
	}
	if (old->child) {
		err = -EBUSY;
		goto out;
	}
	if (resource_contains(old, &new_)) {
		old->start = new_.start;
		old->end = new_.end;
	} else {
		__release_resource(old, true);
		old->start = new_.start;
		old->end = new_.end;
		// The space was found free under the lock just now.
		BUG_ON(__request_resource(root, old));
	}
out:
	write_unlock(&resource_lock);
	return err;
}

void __reserve_region_with_split(resource *root, u32 start, u32 end, const char *name)
{
	resource *parent = root;
	resource *res = alloc_resource(GFP_ATOMIC);
	resource *next_res = nullptr;
	unsigned long type = resource_type(root);

	if (!res)
		return;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = type | RES_BUSY;
	res->desc = IORES_DESC_NONE;

	for (;;) {
		resource *conflict = __request_resource(parent, res);

		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}
		// Already claimed all over: nothing left of this piece.
		if (conflict->start <= res->start && conflict->end >= res->end) {
			free_resource(res);
			WARN_ON(next_res);
			break;
		}
		if (conflict->start > res->start) {
			end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < end) {
				next_res = alloc_resource(GFP_ATOMIC);
				if (!next_res) {
					free_resource(res);
					break;
				}
				next_res->name = name;
				next_res->start = conflict->end + 1;
				next_res->end = end;
				next_res->flags = type | RES_BUSY;
				next_res->desc = IORES_DESC_NONE;
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

bool is_type_match(const resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}

// The first memory resource, in address order, that overlaps [start, end] and
// matches; its overlap with the range goes to *res.
int find_next_iomem_res(u32 start, u32 end, unsigned long flags, unsigned long desc,
			resource *res)
{
	resource *p;
	bool skip_children = false;

	if (start > end)
		return -EINVAL;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, skip_children)) {
		skip_children = false;
		if (p->start > end) {
			p = nullptr;
			break;
		}
		// Nothing below a node that ends before the range can reach it.
		if (p->end < start) {
			skip_children = true;
			continue;
		}
		if (is_type_match(p, flags, desc))
			break;
	}
	if (p) {
		*res = {};
		res->start = max(start, p->start);
		res->end = min(end, p->end);
		res->flags = p->flags;
		res->desc = p->desc;
		res->parent = p->parent;
	}
	read_unlock(&resource_lock);
	return p ? 0 : -ENODEV;
}

int __is_ram(unsigned long, unsigned long, void *)
{
	return 1;
}

resource reserve[MAXRESERVE];
int reserved;

}

resource *request_resource_conflict(resource *root, resource *new_)
{
	write_lock(&resource_lock);
	resource *conflict = __request_resource(root, new_);
	write_unlock(&resource_lock);
	return conflict;
}

int request_resource(resource *root, resource *new_)
{
	return request_resource_conflict(root, new_) ? -EBUSY : 0;
}

int release_resource(resource *old)
{
	write_lock(&resource_lock);
	int ret = __release_resource(old, true);
	write_unlock(&resource_lock);
	return ret;
}

int remove_resource(resource *old)
{
	write_lock(&resource_lock);
	int ret = __release_resource(old, false);
	write_unlock(&resource_lock);
	return ret;
}

void release_child_resources(resource *r)
{
	write_lock(&resource_lock);
	__release_child_resources(r);
	write_unlock(&resource_lock);
}

resource *__insert_resource(resource *parent, resource *new_)
{
	return insert_locked(parent, new_);
}

int insert_resource(resource *parent, resource *new_)
{
	write_lock(&resource_lock);
	resource *conflict = insert_locked(parent, new_);
	write_unlock(&resource_lock);
	return conflict ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(resource *root, resource *new_)
{
	if (new_->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		resource *conflict = insert_locked(root, new_);

		if (!conflict || conflict == root || conflict == new_)
			break;
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;
		pr_info("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
	write_unlock(&resource_lock);
}

int adjust_resource(resource *res, u32 start, u32 size)
{
	resource *parent = res->parent;
	u32 end = start + size - 1;
	int result = -EBUSY;

	// A wrapped range is no range.
	if (!size || end < start)
		return -EBUSY;

	write_lock(&resource_lock);
	if (parent) {
		if (start < parent->start || end > parent->end)
			goto out;
		if (res->sibling && res->sibling->start <= end)
			goto out;
		resource *tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				goto out;
		}
	}
	for (resource *tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			goto out;

	res->start = start;
	res->end = end;
	result = 0;
out:
	write_unlock(&resource_lock);
	return result;
}

u32 resource_alignment(resource *res)
{
	switch (res->flags & (RES_SIZEALIGN | RES_STARTALIGN)) {
	case RES_SIZEALIGN:
		return resource_size(res);
	case RES_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

int find_resource_space(resource *root, resource *new_, u32 size,
			resource_constraint *constraint)
{
	read_lock(&resource_lock);
	int ret = __find_resource_space(root, nullptr, new_, size, constraint);
	read_unlock(&resource_lock);
	return ret;
}

int allocate_resource(resource *root, resource *new_, u32 size, u32 min, u32 max, u32 align,
		      resource_alignf alignf, void *alignf_data)
{
	resource_constraint constraint = {min, max, align, alignf, alignf_data};
	int err;

	if (new_->parent)
		return reallocate_resource(root, new_, size, &constraint);

	write_lock(&resource_lock);
	err = __find_resource_space(root, nullptr, new_, size, &constraint);
	if (err >= 0 && __request_resource(root, new_))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

void __init reserve_region_with_split(resource *root, u32 start, u32 end, const char *name)
{
	bool abort = false;

	write_lock(&resource_lock);
	if (root->start > start || root->end < end) {
		pr_err("requested range [0x%llx-0x%llx] not in root %pr\n",
		       static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
		       root);
		if (start > root->end || end < root->start) {
			abort = true;
		} else {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			pr_err("fixing request to [0x%llx-0x%llx]\n",
			       static_cast<unsigned long long>(start),
			       static_cast<unsigned long long>(end));
		}
		dump_stack();
	}
	if (!abort)
		__reserve_region_with_split(root, start, end, name);
	write_unlock(&resource_lock);
}

resource *__request_region(resource *parent, u32 start, u32 n, const char *name, int flags)
{
	resource *res = alloc_resource(GFP_KERNEL);

	if (!res)
		return nullptr;

	write_lock(&resource_lock);
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		res->flags = (parent->flags & (RES_TYPE_MASK | RES_SYSRAM)) | RES_BUSY |
			     static_cast<unsigned long>(static_cast<unsigned int>(flags));
		res->desc = parent->desc;

		resource *conflict = __request_resource(parent, res);
		if (!conflict)
			break;

		if (parent == &iomem_resource &&
		    conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			pr_warn("Unaddressable device %s %pR conflicts with %pR\n", conflict->name,
				conflict, res);

		// A claim that is not busy takes the request inside it.
		if (conflict != parent && !(conflict->flags & RES_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & flags & RES_MUXED) {
			// No wait queues yet: the waiter lets go of the lock and tries
			// again until the holder has released the region.
			write_unlock(&resource_lock);
			barrier();
			write_lock(&resource_lock);
			continue;
		}
		free_resource(res);
		res = nullptr;
		break;
	}
	write_unlock(&resource_lock);
	return res;
}

void __release_region(resource *parent, u32 start, u32 n)
{
	u32 end = start + n - 1;
	resource **p = &parent->child;

	write_lock(&resource_lock);
	for (;;) {
		resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & RES_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);

	pr_warn("Trying to free nonexistent resource <%pa-%pa>\n", &start, &end);
}

int walk_iomem_res_desc(u32 desc, unsigned long flags, u32 start, u32 end, void *arg,
			int (*func)(resource *, void *))
{
	resource res;
	int ret = -EINVAL;

	while (!find_next_iomem_res(start, end, flags, desc, &res)) {
		// The callback runs without the lock, on a copy.
		ret = func(&res, arg);
		if (ret || res.end == end)
			break;
		start = res.end + 1;
	}
	return ret;
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	u64 start64 = static_cast<u64>(start_pfn) << PAGE_SHIFT;
	u64 end64 = (static_cast<u64>(start_pfn) + nr_pages) << PAGE_SHIFT;
	resource res;
	int ret = -EINVAL;

	if (!nr_pages || start64 > 0xffffffffull)
		return -EINVAL;
	u32 start = static_cast<u32>(start64);
	u32 end = static_cast<u32>(min(end64 - 1, static_cast<u64>(0xffffffffull)));

	while (!find_next_iomem_res(start, end, RES_SYSTEM_RAM | RES_BUSY, IORES_DESC_NONE, &res)) {
		u64 res_end = static_cast<u64>(res.end) + 1;
		unsigned long pfn = PFN_UP(res.start);
		unsigned long end_pfn = PFN_DOWN(res_end);

		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret || res.end == end)
			break;
		start = res.end + 1;
	}
	return ret;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

int region_intersects(u32 start, size_t size, unsigned long flags, unsigned long desc)
{
	int type = 0, other = 0;

	if (!size)
		return REGION_DISJOINT;
	u32 end = start + static_cast<u32>(size) - 1;

	read_lock(&resource_lock);
	for (resource *p = iomem_resource.child; p; p = p->sibling) {
		if (p->end < start || p->start > end)
			continue;
		if (is_type_match(p, flags, desc)) {
			type++;
			continue;
		}
		// A top-level node of another type still counts as matching where
		// matching descendants cover all of its overlap with the range.
		u32 o_start = max(start, p->start), o_end = min(end, p->end);
		bool covered = false;

		for (resource *dp = p->child; dp; dp = next_resource(dp, false, p)) {
			if (dp->end < o_start || dp->start > o_end)
				continue;
			if (!is_type_match(dp, flags, desc))
				continue;
			type++;
			if (dp->start > o_start)
				break;		// a hole before it
			if (dp->end >= o_end) {
				covered = true;
				break;
			}
			o_start = dp->end + 1;
		}
		if (!covered)
			other++;
	}
	read_unlock(&resource_lock);

	if (!type)
		return REGION_DISJOINT;
	return other ? REGION_MIXED : REGION_INTERSECTS;
}

bool resource_is_exclusive(resource *root, u32 addr, u32 size)
{
	constexpr unsigned long EXCLUSIVE_RAM = RES_SYSTEM_RAM | RES_EXCLUSIVE;
	u32 end = addr + size - 1;
	bool skip_children = false, err = false;

	if (!size)
		return false;
	read_lock(&resource_lock);
	for (resource *p = root->child; p; p = next_resource(p, skip_children)) {
		skip_children = false;
		if (p->start > end)
			break;
		if (p->end < addr) {
			skip_children = true;
			continue;
		}
		if ((p->flags & EXCLUSIVE_RAM) == EXCLUSIVE_RAM) {
			err = true;
			break;
		}
		if (!strict_iomem_checks || !(p->flags & RES_BUSY))
			continue;
		if (p->flags & RES_EXCLUSIVE) {
			err = true;
			break;
		}
	}
	read_unlock(&resource_lock);
	return err;
}

bool iomem_is_exclusive(u32 addr)
{
	return resource_is_exclusive(&iomem_resource, addr & ~u32(PAGE_SIZE - 1), PAGE_SIZE);
}

resource_entry *resource_list_create_entry(resource *res, size_t extra_size)
{
	resource_entry *entry =
		static_cast<resource_entry *>(kzalloc(sizeof(*entry) + extra_size, GFP_KERNEL));

	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

void resource_list_free(list_head *head)
{
	list_head *pos, *n;

	list_for_each_safe(pos, n, head) {
		list_del(pos);
		kfree(list_entry(pos, resource_entry, node));
	}
}

// "reserve=start,size[,start,size...]": keep drivers off ranges they would probe.
int __init reserve_setup(char *str)
{
	if (!str)
		return 0;
	for (;;) {
		int io_start, io_num;
		int x = reserved;

		if (get_option(&str, &io_start) != 2)
			break;
		if (get_option(&str, &io_num) == 0)
			break;
		if (x < MAXRESERVE) {
			resource *res = reserve + x;
			resource *parent;
			u32 s = static_cast<u32>(io_start);

			if (s < 0x10000) {
				parent = &ioport_resource;
				res->flags = RES_IO;
			} else {
				parent = &iomem_resource;
				res->flags = RES_MEM;
			}
			res->name = "reserved";
			res->start = s;
			res->end = s + static_cast<u32>(io_num) - 1;
			res->flags |= RES_BUSY;
			res->desc = IORES_DESC_NONE;
			res->child = nullptr;
			if (request_resource(parent, res) == 0)
				reserved = x + 1;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup);

int __init strict_iomem(char *str)
{
	if (!str)
		return 0;
	if (strstr(str, "relaxed"))
		strict_iomem_checks = false;
	if (strstr(str, "strict"))
		strict_iomem_checks = true;
	return 1;
}
__setup("iomem=", strict_iomem);
