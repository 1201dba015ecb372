// The resource trees: claims, re-parenting, adjusting, allocation, busy regions,
// searches by type and the boot options. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/ioport.h>
#include <vorna/list.h>
#include <warn_record.h>

namespace {

// The tree below root as "name[start-end]{children} ...", in list order.
void put_hex(char *buf, unsigned int *n, u32 v)
{
	char d[8];
	int k = 0;

	do {
		d[k++] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v);
	while (k)
		buf[(*n)++] = d[--k];
}

void put_tree(char *buf, unsigned int *n, const resource *r)
{
	for (const resource *p = r->child; p; p = p->sibling) {
		if (p != r->child)
			buf[(*n)++] = ' ';
		for (const char *s = p->name; *s; s++)
			buf[(*n)++] = *s;
		buf[(*n)++] = '[';
		put_hex(buf, n, p->start);
		buf[(*n)++] = '-';
		put_hex(buf, n, p->end);
		buf[(*n)++] = ']';
		if (p->parent != r)
			buf[(*n)++] = '!';	// a broken parent link shows
		if (p->child) {
			buf[(*n)++] = '{';
			put_tree(buf, n, p);
			buf[(*n)++] = '}';
		}
	}
}

const char *tree(const resource *root)
{
	static char buf[512];
	unsigned int n = 0;

	put_tree(buf, &n, root);
	buf[n] = 0;
	return buf;
}

bool log_has(const char *text)
{
	for (const char *h = test_log_text(); *h; h++) {
		unsigned int i = 0;
		while (text[i] && h[i] == text[i])
			i++;
		if (!text[i])
			return true;
	}
	return false;
}

resource node(const char *name, u32 start, u32 end, unsigned long flags = RES_IO)
{
	resource r = {};
	r.name = name;
	r.start = start;
	r.end = end;
	r.flags = flags;
	return r;
}

TEST(Resource, RequestFindsConflicts)
{
	resource root = node("root", 0, 0xffff);
	resource a = node("a", 0x100, 0x1ff), b = node("b", 0x180, 0x27f), c = node("c", 0, 0xff);
	resource rev = node("rev", 0x10, 0x5), out = node("out", 0xff00, 0x10000);

	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource_conflict(&root, &b), &a);
	EXPECT_EQ(request_resource(&root, &b), -EBUSY);
	EXPECT_EQ(request_resource_conflict(&root, &rev), &root);
	EXPECT_EQ(request_resource_conflict(&root, &out), &root);
	EXPECT_EQ(request_resource(&root, &c), 0);
	b.start = 0x200;
	EXPECT_EQ(request_resource(&root, &b), 0);
	EXPECT_STREQ(tree(&root), "c[0-ff] a[100-1ff] b[200-27f]");
}

TEST(Resource, ReleaseTakesChildrenRemoveLeavesThem)
{
	resource root = node("root", 0, 0xffff);
	resource a = node("a", 0x000, 0x0ff), p = node("p", 0x100, 0x3ff), z = node("z", 0x400, 0x4ff);
	resource x = node("x", 0x100, 0x1ff), y = node("y", 0x200, 0x2ff), w = node("w", 0x400, 0x40f);

	resource *top[] = {&a, &p, &z};
	for (resource *r : top)
		ASSERT_EQ(request_resource(&root, r), 0);
	ASSERT_EQ(request_resource(&p, &x), 0);
	ASSERT_EQ(request_resource(&p, &y), 0);
	ASSERT_EQ(request_resource(&z, &w), 0);
	EXPECT_STREQ(tree(&root), "a[0-ff] p[100-3ff]{x[100-1ff] y[200-2ff]} z[400-4ff]{w[400-40f]}");

	EXPECT_EQ(remove_resource(&p), 0);
	EXPECT_STREQ(tree(&root), "a[0-ff] x[100-1ff] y[200-2ff] z[400-4ff]{w[400-40f]}");
	EXPECT_EQ(p.parent, nullptr);
	EXPECT_EQ(remove_resource(&p), -EINVAL);

	EXPECT_EQ(release_resource(&z), 0);
	EXPECT_STREQ(tree(&root), "a[0-ff] x[100-1ff] y[200-2ff]");
	EXPECT_EQ(release_resource(&z), -EINVAL);
	EXPECT_EQ(release_resource(&a), 0);
	EXPECT_STREQ(tree(&root), "x[100-1ff] y[200-2ff]");
}

TEST(Resource, InsertReparentsCoveredSiblings)
{
	resource root = node("root", 0, 0xffff);
	resource a = node("a", 0x100, 0x1ff), b = node("b", 0x200, 0x2ff), c = node("c", 0x400, 0x4ff);
	resource n = node("n", 0x100, 0x2ff), k = node("k", 0x150, 0x250), q = node("q", 0x110, 0x120);
	resource r = node("r", 0x400, 0x4ff), big = node("big", 0x0, 0x3ff);

	resource *top[] = {&a, &b, &c};
	for (resource *e : top)
		ASSERT_EQ(request_resource(&root, e), 0);

	EXPECT_EQ(insert_resource(&root, &n), 0);
	EXPECT_STREQ(tree(&root), "n[100-2ff]{a[100-1ff] b[200-2ff]} c[400-4ff]");

	// Partial overlap cannot be fixed; nothing changes.
	EXPECT_EQ(insert_resource(&root, &k), -EBUSY);
	EXPECT_EQ(k.parent, nullptr);

	// Descends through every node that contains it.
	EXPECT_EQ(insert_resource(&root, &q), 0);
	EXPECT_EQ(q.parent, &a);

	// An identical range becomes the parent.
	EXPECT_EQ(insert_resource(&root, &r), 0);

	// Covering the first child of the root.
	EXPECT_EQ(insert_resource(&root, &big), 0);
	EXPECT_STREQ(tree(&root),
		     "big[0-3ff]{n[100-2ff]{a[100-1ff]{q[110-120]} b[200-2ff]}} r[400-4ff]{c[400-4ff]}");

	// Inserting a node twice warns and fails.
	warn_count = 0;
	EXPECT_EQ(insert_resource(&root, &r), -EBUSY);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(__insert_resource(&root, &k), &a);
}

TEST(Resource, InsertExpandToFit)
{
	resource root = node("root", 0, 0xffff);
	resource a = node("a", 0x100, 0x1ff), b = node("b", 0x300, 0x3ff);
	resource e = node("e", 0x180, 0x37f);

	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&root, &b), 0);
	test_log_clear();
	insert_resource_expand_to_fit(&root, &e);
	EXPECT_STREQ(tree(&root), "e[100-3ff]{a[100-1ff] b[300-3ff]}");
	EXPECT_TRUE(log_has("resource: Expanded resource e due to conflict with a\n"));
	EXPECT_TRUE(log_has("resource: Expanded resource e due to conflict with b\n"));

	// Already in a tree: nothing to do.
	test_log_clear();
	insert_resource_expand_to_fit(&root, &e);
	EXPECT_STREQ(test_log_text(), "");
}

TEST(Resource, Adjust)
{
	resource p = node("p", 0, 0xfff);
	resource a = node("a", 0x100, 0x1ff), ch = node("ch", 0x180, 0x18f), b = node("b", 0x300, 0x3ff);

	EXPECT_EQ(request_resource(&p, &a), 0);
	EXPECT_EQ(request_resource(&a, &ch), 0);
	EXPECT_EQ(request_resource(&p, &b), 0);

	struct {
		resource *res;
		u32 start, size;
		int ret;
	} cases[] = {
		{&a, 0x80, 0x200, 0},		// grows down and up
		{&a, 0x80, 0x281, -EBUSY},	// reaches the next sibling
		{&a, 0x190, 0x10, -EBUSY},	// would lose its child
		{&b, 0x27f, 0x100, -EBUSY},	// reaches the previous sibling's end
		{&b, 0x280, 0x100, 0},
		{&b, 0xf00, 0x101, -EBUSY},	// sticks out of the parent
		{&b, 0x380, 0, -EBUSY},		// empty
		{&p, 0x100, 0x100, -EBUSY},	// no parent, but its children must fit
		{&p, 0x0, 0x2000, 0},
	};
	for (auto &t : cases)
		EXPECT_EQ(adjust_resource(t.res, t.start, t.size), t.ret)
			<< t.res->name << " " << t.start << " " << t.size;
	EXPECT_STREQ(tree(&p), "a[80-27f]{ch[180-18f]} b[280-37f]");
	EXPECT_EQ(p.end, 0x1fffu);
}

u32 top_of_gap(void *data, const resource *avail, u32 size, u32)
{
	*static_cast<int *>(data) += 1;
	return avail->end - size + 1;
}

TEST(Resource, AllocateFindsAlignedGaps)
{
	resource root = node("root", 0, 0xfff, RES_MEM);
	resource lo = node("lo", 0x0, 0xff, RES_MEM), hi = node("hi", 0x200, 0x2ff, RES_MEM);
	resource n1 = node("n1", 0, 0, RES_MEM), n2 = node("n2", 0, 0, RES_MEM);
	resource n3 = node("n3", 0, 0, RES_MEM), n4 = node("n4", 0, 0, RES_MEM | RES_UNSET);
	resource n5 = node("n5", 0, 0, RES_MEM);
	int calls = 0;

	EXPECT_EQ(request_resource(&root, &lo), 0);
	EXPECT_EQ(request_resource(&root, &hi), 0);
	EXPECT_EQ(allocate_resource(&root, &n1, 0x100, 0, 0xfff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(n1.start, 0x100u);
	EXPECT_EQ(n1.end, 0x1ffu);
	EXPECT_EQ(allocate_resource(&root, &n2, 0x80, 0x800, 0xfff, 0x400, nullptr, nullptr), 0);
	EXPECT_EQ(n2.start, 0x800u);
	EXPECT_EQ(allocate_resource(&root, &n3, 0x100, 0, 0xfff, 1, top_of_gap, &calls), 0);
	EXPECT_EQ(n3.start, 0x700u);		// the callback chose the top of the first gap
	EXPECT_GT(calls, 0);
	EXPECT_EQ(allocate_resource(&root, &n4, 0x1000, 0, 0xfff, 1, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(n4.parent, nullptr);
	EXPECT_STREQ(tree(&root), "lo[0-ff] n1[100-1ff] hi[200-2ff] n3[700-7ff] n2[800-87f]");

	// Searching only: nothing is claimed.
	resource_constraint c = {0x900, 0xfff, 0x100, nullptr, nullptr};
	EXPECT_EQ(find_resource_space(&root, &n5, 0x100, &c), 0);
	EXPECT_EQ(n5.start, 0x900u);
	EXPECT_EQ(n5.parent, nullptr);

	// A node in the tree moves to the first fit unless that fit contains it or
	// lies inside it.
	EXPECT_EQ(allocate_resource(&root, &n2, 0x100, 0, 0xfff, 0x100, nullptr, nullptr), 0);
	EXPECT_STREQ(tree(&root), "lo[0-ff] n1[100-1ff] hi[200-2ff] n2[300-3ff] n3[700-7ff]");

	resource root2 = node("root2", 0, 0xfff, RES_MEM);
	resource x = node("x", 0x100, 0x1ff, RES_MEM), xc = node("xc", 0x0, 0xf, RES_MEM);
	EXPECT_EQ(request_resource(&root2, &x), 0);
	EXPECT_EQ(allocate_resource(&root2, &x, 0x200, 0, 0xfff, 0x100, nullptr, nullptr), 0);
	EXPECT_STREQ(tree(&root2), "x[0-1ff]");		// grown over its old range
	EXPECT_EQ(allocate_resource(&root2, &x, 0x100, 0, 0xfff, 0x100, nullptr, nullptr), 0);
	EXPECT_STREQ(tree(&root2), "x[0-ff]");		// shrunk inside it
	ASSERT_EQ(request_resource(&x, &xc), 0);
	EXPECT_EQ(allocate_resource(&root2, &x, 0x100, 0x800, 0xfff, 0x100, nullptr, nullptr),
		  -EBUSY);				// would move with a child
	EXPECT_STREQ(tree(&root2), "x[0-ff]{xc[0-f]}");
}

TEST(Resource, Alignment)
{
	resource r = node("r", 0x1000, 0x1fff, RES_MEM | RES_SIZEALIGN);
	EXPECT_EQ(resource_alignment(&r), 0x1000u);
	r.flags = RES_MEM | RES_STARTALIGN;
	r.start = 0x400;
	EXPECT_EQ(resource_alignment(&r), 0x400u);
	r.flags = RES_MEM;
	EXPECT_EQ(resource_alignment(&r), 0u);
}

TEST(Resource, ReleaseChildResourcesKeepsSizes)
{
	resource root = node("root", 0, 0xffff);
	resource a = node("a", 0x100, 0x1ff), a1 = node("a1", 0x180, 0x18f), b = node("b", 0x300, 0x37f);

	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&a, &a1), 0);
	EXPECT_EQ(request_resource(&root, &b), 0);
	test_log_clear();
	release_child_resources(&root);
	EXPECT_EQ(root.child, nullptr);
	EXPECT_EQ(a.parent, nullptr);
	EXPECT_EQ(a.child, nullptr);
	EXPECT_EQ(a1.parent, nullptr);
	EXPECT_EQ(a.start, 0u);
	EXPECT_EQ(a.end, 0xffu);
	EXPECT_EQ(a1.end, 0xfu);
	EXPECT_EQ(b.end, 0x7fu);
	EXPECT_TRUE(log_has("release child resource [io  0x0180-0x018f]"));
	EXPECT_TRUE(log_has("release child resource [io  0x0300-0x037f]"));
}

// Busy regions are allocated: every test below starts with empty roots and ends
// without leaks.
long live;

void reset_trees()
{
	ioport_resource.child = nullptr;
	iomem_resource.child = nullptr;
	test_log_clear();
	warn_count = 0;
	live = test_alloc_live();
}

TEST(ResourceTrees, BusyRegionNestsInsideClaim)
{
	reset_trees();
	resource serial = node("serial", 0x3f8, 0x3ff);
	ASSERT_EQ(request_resource(&ioport_resource, &serial), 0);

	resource *r = request_region(0x3f8, 8, "serial8250");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, &serial);
	EXPECT_EQ(r->flags, RES_IO | RES_BUSY);
	EXPECT_EQ(request_region(0x3f8, 8, "again"), nullptr);
	EXPECT_EQ(request_region(0x3fc, 8, "straddles"), nullptr);
	EXPECT_EQ(test_alloc_live(), live + 1);

	release_region(0x3f8, 8);
	EXPECT_EQ(serial.child, nullptr);
	EXPECT_EQ(test_alloc_live(), live);

	release_region(0x3f8, 8);
	EXPECT_TRUE(log_has("resource: Trying to free nonexistent resource <0x000003f8-0x000003ff>"));

	// Out of memory: no claim.
	test_alloc_fail_nth(1);
	EXPECT_EQ(request_region(0x3f8, 8, "nomem"), nullptr);
	test_alloc_reset();
	EXPECT_EQ(request_region(0x3f8, 0, "empty"), nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(ResourceTrees, BusyRegionTakesParentTypeAndSystemRam)
{
	reset_trees();
	resource ram = node("System RAM", 0, 0xffff, RES_SYSTEM_RAM);
	ram.desc = 3;
	ASSERT_EQ(request_resource(&iomem_resource, &ram), 0);

	resource *r = __request_region(&iomem_resource, 0x1000, 0x100, "kernel", RES_EXCLUSIVE);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, &ram);
	EXPECT_EQ(r->flags, RES_SYSTEM_RAM | RES_BUSY | RES_EXCLUSIVE);
	EXPECT_EQ(r->desc, 3u);
	release_mem_region(0x1000, 0x100);

	resource dev = node("devmem", 0x100000, 0x1fffff, RES_MEM | RES_BUSY);
	dev.desc = IORES_DESC_DEVICE_PRIVATE_MEMORY;
	ASSERT_EQ(request_resource(&iomem_resource, &dev), 0);
	EXPECT_EQ(request_mem_region(0x100000, 0x1000, "drv"), nullptr);
	EXPECT_TRUE(log_has("resource: Unaddressable device devmem [mem 0x00100000-0x001fffff] "
			    "conflicts with [mem 0x00100000-0x00100fff]"));
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(ResourceTrees, ReserveWithSplit)
{
	reset_trees();
	resource x = node("x", 0x2000, 0x2fff, RES_MEM | RES_BUSY);
	ASSERT_EQ(request_resource(&iomem_resource, &x), 0);

	reserve_region_with_split(&iomem_resource, 0x1000, 0x3fff, "r");
	EXPECT_STREQ(tree(&iomem_resource), "r[1000-1fff] x[2000-2fff] r[3000-3fff]");
	EXPECT_EQ(iomem_resource.child->flags, RES_MEM | RES_BUSY);

	// Fully claimed already: nothing added.
	reserve_region_with_split(&iomem_resource, 0x2100, 0x21ff, "s");
	EXPECT_STREQ(tree(&iomem_resource), "r[1000-1fff] x[2000-2fff] r[3000-3fff]");

	// Partly outside the root: clipped.
	reserve_region_with_split(&ioport_resource, 0xff00, 0x1ffff, "t");
	EXPECT_TRUE(log_has("resource: requested range [0xff00-0x1ffff] not in root"));
	EXPECT_TRUE(log_has("resource: fixing request to [0xff00-0xffff]"));
	EXPECT_STREQ(tree(&ioport_resource), "t[ff00-ffff]");
	EXPECT_EQ(ioport_resource.child->flags, RES_IO | RES_BUSY);
	reserve_region_with_split(&ioport_resource, 0x20000, 0x2ffff, "u");
	EXPECT_STREQ(tree(&ioport_resource), "t[ff00-ffff]");

	for (resource *r = iomem_resource.child; r;) {
		resource *next = r->sibling;
		if (r != &x)
			release_mem_region(r->start, resource_size(r));
		r = next;
	}
	release_region(0xff00, 0x100);
	EXPECT_EQ(test_alloc_live(), live);
}

struct found {
	u32 start[8], end[8];
	int n;
	int stop_at;	// return nonzero on this call (1-based), 0: never
};

int collect(resource *r, void *arg)
{
	found *f = static_cast<found *>(arg);
	f->start[f->n] = r->start;
	f->end[f->n] = r->end;
	return ++f->n == f->stop_at ? 7 : 0;
}

int collect_pfn(unsigned long pfn, unsigned long nr, void *arg)
{
	found *f = static_cast<found *>(arg);
	f->start[f->n] = pfn;
	f->end[f->n] = nr;
	f->n++;
	return 0;
}

// RAM, a device, a window with RAM inside, and RAM holding no whole page.
struct mem_map {
	resource ram = node("System RAM", 0x0, 0x7fff, RES_SYSTEM_RAM | RES_BUSY);
	resource dev = node("dev", 0x10000, 0x10fff, RES_MEM);
	resource win = node("window", 0x20000, 0x2ffff, RES_MEM);
	resource ram2 = node("System RAM", 0x20000, 0x21fff, RES_SYSTEM_RAM | RES_BUSY);
	resource odd = node("System RAM", 0x40800, 0x40fff, RES_SYSTEM_RAM | RES_BUSY);

	bool build()
	{
		reset_trees();
		return !request_resource(&iomem_resource, &ram) &&
		       !request_resource(&iomem_resource, &dev) &&
		       !request_resource(&iomem_resource, &win) && !request_resource(&win, &ram2) &&
		       !request_resource(&iomem_resource, &odd);
	}
};

TEST(ResourceMemMap, WalkByType)
{
	mem_map m;
	ASSERT_TRUE(m.build());
	found f = {};
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_NONE, RES_SYSTEM_RAM | RES_BUSY, 0x4000, 0x20fff,
				      &f, collect), 0);
	ASSERT_EQ(f.n, 2);
	EXPECT_EQ(f.start[0], 0x4000u);
	EXPECT_EQ(f.end[0], 0x7fffu);
	EXPECT_EQ(f.start[1], 0x20000u);
	EXPECT_EQ(f.end[1], 0x20fffu);

	f = {};
	f.stop_at = 1;
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_NONE, RES_SYSTEM_RAM, 0, 0xffffffff, &f, collect), 7);
	EXPECT_EQ(f.n, 1);

	f = {};
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_NONE, RES_SYSTEM_RAM, 0x8000, 0xffff, &f, collect),
		  -EINVAL);
	EXPECT_EQ(walk_iomem_res_desc(5, RES_MEM, 0, 0xffffffff, &f, collect), -EINVAL);
	EXPECT_EQ(f.n, 0);

	// Whole pages only: the range at 0x40800 holds none.
	f = {};
	EXPECT_EQ(walk_system_ram_range(0, 0x100, &f, collect_pfn), 0);
	ASSERT_EQ(f.n, 2);
	EXPECT_EQ(f.start[0], 0u);
	EXPECT_EQ(f.end[0], 8u);
	EXPECT_EQ(f.start[1], 0x20u);
	EXPECT_EQ(f.end[1], 2u);

	EXPECT_TRUE(page_is_ram(7));
	EXPECT_FALSE(page_is_ram(8));
	EXPECT_TRUE(page_is_ram(0x21));
	EXPECT_FALSE(page_is_ram(0x22));
	EXPECT_FALSE(page_is_ram(0x40));
}

TEST(ResourceMemMap, RegionIntersects)
{
	mem_map m;
	ASSERT_TRUE(m.build());
	struct {
		u32 start;
		size_t size;
		int ret;
	} cases[] = {
		{0x1000, 0x1000, REGION_INTERSECTS},
		{0x7000, 0x2000, REGION_INTERSECTS},	// the rest is not claimed at all
		{0x10000, 0x100, REGION_DISJOINT},
		{0x7000, 0x9100, REGION_MIXED},		// RAM and the device
		{0x20000, 0x1000, REGION_INTERSECTS},	// inside the window, covered by RAM
		{0x21000, 0x2000, REGION_MIXED},	// the window's overlap is only half RAM
		{0x50000, 0x1000, REGION_DISJOINT},
		{0x1000, 0, REGION_DISJOINT},
	};
	for (auto &t : cases)
		EXPECT_EQ(region_intersects(t.start, t.size, RES_SYSTEM_RAM, IORES_DESC_NONE), t.ret)
			<< t.start << " " << static_cast<u32>(t.size);
}

TEST(ResourceMemMap, Exclusive)
{
	mem_map m;
	ASSERT_TRUE(m.build());
	char relaxed[] = "relaxed", strict[] = "strict";
	resource *r = request_mem_region_exclusive(0x10000, 0x1000, "drv");

	ASSERT_NE(r, nullptr);
	strict_iomem(relaxed);
	EXPECT_FALSE(iomem_is_exclusive(0x10800));
	strict_iomem(strict);
	EXPECT_TRUE(iomem_is_exclusive(0x10800));
	EXPECT_FALSE(iomem_is_exclusive(0x11000));
	strict_iomem(relaxed);
	EXPECT_FALSE(iomem_is_exclusive(0x10800));
	release_mem_region(0x10000, 0x1000);

	// Exclusive system RAM is never mappable, strict or not.
	m.ram.flags |= RES_EXCLUSIVE;
	EXPECT_TRUE(iomem_is_exclusive(0x7fff));
	EXPECT_FALSE(iomem_is_exclusive(0x8000));
	EXPECT_TRUE(resource_is_exclusive(&iomem_resource, 0x7f00, 0x200));
	EXPECT_EQ(strict_iomem(nullptr), 0);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(ResourceTrees, ReserveOption)
{
	reset_trees();
	char io[] = "0x1000,0x10";
	char mem[] = "0x20000,0x100,0x3000";

	EXPECT_EQ(reserve_setup(nullptr), 0);
	EXPECT_EQ(reserve_setup(io), 1);
	EXPECT_STREQ(tree(&ioport_resource), "reserved[1000-100f]");
	EXPECT_EQ(ioport_resource.child->flags, RES_IO | RES_BUSY);
	EXPECT_EQ(reserve_setup(mem), 1);
	EXPECT_STREQ(tree(&iomem_resource), "reserved[20000-200ff]");
	EXPECT_EQ(iomem_resource.child->flags, RES_MEM | RES_BUSY);
}

TEST(ResourceTrees, ResourceList)
{
	reset_trees();
	LIST_HEAD(head);
	resource own = node("own", 0, 1);

	resource_entry *e1 = resource_list_create_entry(nullptr, 0);
	resource_entry *e2 = resource_list_create_entry(&own, 16);
	ASSERT_NE(e1, nullptr);
	ASSERT_NE(e2, nullptr);
	EXPECT_EQ(e1->res, &e1->__res);
	EXPECT_EQ(e2->res, &own);
	list_add_tail(&e1->node, &head);
	list_add_tail(&e2->node, &head);
	EXPECT_EQ(test_alloc_live(), live + 2);
	resource_list_free(&head);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ(test_alloc_live(), live);

	test_alloc_fail_nth(1);
	EXPECT_EQ(resource_list_create_entry(nullptr, 0), nullptr);
	test_alloc_reset();
}

} // namespace
