// Interrupt domains over a small descriptor table: linear and tree reverse maps,
// legacy association, hierarchies with failing and trimming children, activation
// order, and the translation of firmware specifiers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <test_support.h>
#include <vector>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/irqdomain.h>
#include <vorna/of.h>
#include <warn_record.h>

#include "irq_fixture.h"

namespace {

// What the operations saw, in order.
std::vector<std::string> calls;
int map_result;

int rec_map(irq_domain *d, unsigned int virq, u32 hw)
{
	calls.push_back("map " + std::to_string(virq) + " " + std::to_string(hw));
	return map_result;
}

void rec_unmap(irq_domain *d, unsigned int virq)
{
	calls.push_back("unmap " + std::to_string(virq));
}

const irq_domain_operations plain_ops = {
	.map = rec_map,
	.unmap = rec_unmap,
	.xlate = irq_domain_xlate_onetwocell,
};

class IrqDomain : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool tree_ready;
		if (!tree_ready) {
			radix_tree_init();	// the node cache of the reverse-map trees
			tree_ready = true;
		}
		fixture_reset_descs();
		calls.clear();
		map_result = 0;
		warn_count = 0;
		test_log_clear();
		test_alloc_reset();
		live = test_alloc_live();
	}
	void TearDown() override
	{
		for (irq_domain *d : domains)
			irq_domain_remove(d);
		irq_set_default_domain(nullptr);
		test_rcu_grace_period();	// tree nodes go after readers
		EXPECT_EQ(test_alloc_live(), live);
	}
	irq_domain *keep(irq_domain *d)
	{
		EXPECT_NE(d, nullptr);
		if (d && !IS_ERR(d))
			domains.push_back(d);
		return d;
	}
	std::vector<irq_domain *> domains;
	long live;
};

TEST_F(IrqDomain, LinearMapFindAndDispose)
{
	irq_domain *d = keep(irq_domain_create_simple(nullptr, 16, 0, &plain_ops, nullptr));
	EXPECT_EQ(fixture_descs_allocated(), 0u);	// first interrupt 0: nothing associated

	unsigned int virq = irq_create_mapping(d, 5);
	EXPECT_EQ(virq, 5u);	// lands on the equal number
	EXPECT_EQ(irq_create_mapping(d, 5), virq);	// no second descriptor
	EXPECT_EQ(fixture_descs_allocated(), 1u);
	EXPECT_EQ(d->mapcount, 1u);
	EXPECT_EQ(irq_find_mapping(d, 5), virq);
	EXPECT_EQ(irq_find_mapping(d, 6), 0u);
	EXPECT_FALSE(irq_to_desc(virq)->settings & IRQ_NOREQUEST);
	EXPECT_EQ(irq_get_irq_data(virq)->domain, d);

	// hwirq 0 gets the hint 1, never interrupt 0.
	unsigned int v0 = irq_create_mapping(d, 0);
	EXPECT_GE(v0, 1u);

	irq_dispose_mapping(virq);
	EXPECT_EQ(irq_find_mapping(d, 5), 0u);
	EXPECT_FALSE(fixture_desc_allocated(virq));
	EXPECT_EQ(irq_get_irq_data(virq)->domain, nullptr);
	EXPECT_EQ(fixture_syncs, 1u);
	irq_dispose_mapping(v0);
	EXPECT_EQ(d->mapcount, 0u);
	std::vector<std::string> want = {"map 5 5", "map " + std::to_string(v0) + " 0", "unmap 5",
					 "unmap " + std::to_string(v0)};
	EXPECT_EQ(calls, want);
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(IrqDomain, TreeBeyondTheLinearMap)
{
	irq_domain_info info = {};
	info.size = 16;
	info.hwirq_max = 1000;
	info.ops = &plain_ops;
	irq_domain *d = keep(irq_domain_instantiate(&info));
	ASSERT_FALSE(IS_ERR(d));

	unsigned int a = irq_create_mapping(d, 15), b = irq_create_mapping(d, 16), c = irq_create_mapping(d, 700);
	ASSERT_NE(a, 0u);
	ASSERT_NE(b, 0u);
	ASSERT_NE(c, 0u);
	EXPECT_NE(d->revmap[15], nullptr);
	EXPECT_EQ(radix_tree_lookup(&d->revmap_tree, 16), irq_get_irq_data(b));
	unsigned int got = 0;
	EXPECT_EQ(__irq_resolve_mapping(d, 16, &got), irq_to_desc(b));
	EXPECT_EQ(got, b);
	EXPECT_EQ(irq_find_mapping(d, 700), c);
	EXPECT_EQ(irq_create_mapping(d, 700), c);

	irq_dispose_mapping(b);
	irq_dispose_mapping(c);
	EXPECT_TRUE(radix_tree_empty(&d->revmap_tree));
	EXPECT_EQ(irq_find_mapping(d, 16), 0u);
	irq_dispose_mapping(a);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	EXPECT_EQ(warn_count, 0u);	// removal finds the tree empty
}

TEST_F(IrqDomain, LegacyAssociatesEveryLineAtCreation)
{
	irq_domain *d = keep(irq_domain_create_legacy(nullptr, 16, 0, 0, &plain_ops, nullptr));
	EXPECT_EQ(d->mapcount, 16u);
	for (u32 hw = 0; hw < 16; hw++)
		EXPECT_EQ(irq_find_mapping(d, hw), hw) << hw;
	EXPECT_EQ(calls.size(), 16u);
	EXPECT_EQ(irq_create_mapping(d, 16), 0u);	// beyond hwirq_max
	EXPECT_NE(std::string(warn_text).find("hwirq 0x10 is too large"), std::string::npos);
	EXPECT_EQ(fixture_descs_allocated(), 0u);	// the failed mapping freed its descriptor
	for (unsigned int v = 1; v < 16; v++)
		irq_dispose_mapping(v);
	EXPECT_EQ(d->mapcount, 1u);	// interrupt 0 is never disposed of
	EXPECT_EQ(irq_find_mapping(d, 3), 0u);
	EXPECT_EQ(irq_find_mapping(d, 0), 0u);	// found, but number 0 means none
	EXPECT_NE(__irq_resolve_mapping(d, 0, nullptr), nullptr);
}

TEST_F(IrqDomain, RefusedMappings)
{
	irq_domain *d = keep(irq_domain_create_simple(nullptr, 8, 0, &plain_ops, nullptr));
	map_result = -EPERM;
	EXPECT_EQ(irq_create_mapping(d, 3), 0u);
	EXPECT_EQ(std::string(test_log_text()).find("didn't like"), std::string::npos);	// silent
	map_result = -EIO;
	EXPECT_EQ(irq_create_mapping(d, 3), 0u);
	EXPECT_NE(std::string(test_log_text()).find("didn't like hwirq-0x3 to VIRQ3 mapping (rc=-5)"),
		  std::string::npos);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	EXPECT_EQ(irq_get_irq_data(3)->domain, nullptr);
	EXPECT_EQ(d->mapcount, 0u);

	map_result = 0;
	unsigned int v = irq_create_mapping(d, 3);
	EXPECT_EQ(irq_domain_associate(d, v, 4), -EINVAL);	// already associated
	EXPECT_NE(std::string(warn_text).find("is already associated"), std::string::npos);
	irq_dispose_mapping(v);

	EXPECT_EQ(irq_create_mapping(nullptr, 1), 0u);	// no default domain
	EXPECT_NE(std::string(warn_text).find("irq_create_mapping_affinity(, 1) called with NULL domain"),
		  std::string::npos);
	irq_set_default_domain(d);
	v = irq_create_mapping(nullptr, 1);
	EXPECT_EQ(irq_find_mapping(d, 1), v);
	irq_dispose_mapping(v);
}

TEST_F(IrqDomain, NamesDefaultDomainAndFailedCreation)
{
	device_node np;
	fixture_init_node(&np, "pic@1000");
	irq_domain_info info = {};
	info.fwnode = of_fwnode_handle(&np);
	info.size = 4;
	info.hwirq_max = 4;
	info.bus_token = DOMAIN_BUS_WIRED;
	info.name_suffix = "x/y";
	irq_domain *d = keep(irq_domain_instantiate(&info));
	EXPECT_STREQ(d->name, ":pic@1000-x:y-1");

	irq_domain *u = keep(irq_domain_create_simple(nullptr, 4, 0, &plain_ops, nullptr));
	EXPECT_EQ(std::string(u->name).rfind("unknown-", 0), 0u);
	irq_domain_update_bus_token(u, DOMAIN_BUS_WIRED);
	EXPECT_EQ(std::string(u->name).substr(std::string(u->name).size() - 2), "-1");

	irq_set_default_domain(u);
	domains.pop_back();
	irq_domain_remove(u);
	EXPECT_EQ(irq_get_default_domain(), nullptr);

	info.direct_max = 4;
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -EINVAL);
	info.direct_max = 0;
	test_alloc_fail_nth(1);
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -ENOMEM);
	test_alloc_fail_nth(2);	// the name
	EXPECT_EQ(PTR_ERR(irq_domain_instantiate(&info)), -ENOMEM);
	test_alloc_reset();
}

// A three-level hierarchy: outer -> mid -> root. Each alloc sets its level and
// asks the parent for the levels further in.
struct level_ctl {
	const char *name;
	int fail;		// alloc result when negative
	bool disconnect_parent;	// cut the chain in front of the parent
	int activate_result;
	bool leaf;		// sets its own level only
};
irq_chip chips[3] = {{"outer"}, {"mid"}, {"root"}};

int h_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	auto *ctl = static_cast<level_ctl *>(d->host_data);
	calls.push_back(std::string("alloc ") + ctl->name);
	if (ctl->fail)
		return ctl->fail;
	int idx = ctl - static_cast<level_ctl *>(d->root->host_data);
	idx = 2 - idx;	// controls are stored root first
	auto *spec = static_cast<irq_firmware_spec *>(arg);
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, spec ? spec->param[0] + i : 100 * idx + virq + i,
					      &chips[idx], nullptr);
	if (ctl->disconnect_parent) {
		for (unsigned int i = 0; i < nr; i++)
			irq_domain_disconnect_hierarchy(d->parent, virq + i);
		return 0;
	}
	if (!d->parent || ctl->leaf)
		return 0;
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	return ret;
}

void h_free(irq_domain *d, unsigned int virq, unsigned int nr)
{
	calls.push_back(std::string("free ") + static_cast<level_ctl *>(d->host_data)->name);
	irq_domain_free_irqs_common(d, virq, nr);
}

int h_activate(irq_domain *d, irq_data *irqd, bool reserve)
{
	auto *ctl = static_cast<level_ctl *>(d->host_data);
	calls.push_back(std::string("activate ") + ctl->name);
	return ctl->activate_result;
}

void h_deactivate(irq_domain *d, irq_data *irqd)
{
	calls.push_back(std::string("deactivate ") + static_cast<level_ctl *>(d->host_data)->name);
}

const irq_domain_operations h_ops = {
	.alloc = h_alloc,
	.free = h_free,
	.activate = h_activate,
	.deactivate = h_deactivate,
};

class IrqHierarchy : public IrqDomain {
protected:
	void SetUp() override
	{
		IrqDomain::SetUp();
		irq_domain *parent = nullptr;
		for (int i = 0; i < 3; i++) {
			irq_domain_info info = {};
			info.size = 8;
			info.hwirq_max = 1000;
			info.ops = &h_ops;
			info.host_data = &ctl[i];
			info.parent = parent;
			parent = keep(irq_domain_instantiate(&info));
			lvl[2 - i] = parent;
		}
		std::reverse(domains.begin(), domains.end());	// remove the outer domain first
	}
	level_ctl ctl[3] = {{"root"}, {"mid"}, {"outer"}};
	irq_domain *lvl[3];	// outer, mid, root
};

TEST_F(IrqHierarchy, AllocatesAChainAndFreesIt)
{
	EXPECT_EQ(lvl[0]->root, lvl[2]);
	EXPECT_TRUE(lvl[0]->flags & IRQ_DOMAIN_FLAG_HIERARCHY);
	int virq = __irq_domain_alloc_irqs(lvl[0], -1, 2, -1, nullptr, false, nullptr);
	ASSERT_GT(virq, 0);
	for (int i = 0; i < 2; i++) {
		irq_data *d = irq_get_irq_data(virq + i);
		for (int l = 0; l < 3; l++) {
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(d->domain, lvl[l]);
			EXPECT_EQ(d->chip, &chips[l]);
			EXPECT_EQ(d->irq, static_cast<u32>(virq + i));
			EXPECT_EQ(d->common, irq_get_irq_data(virq + i)->common);
			EXPECT_EQ(irq_domain_get_irq_data(lvl[l], virq + i), d);
			EXPECT_EQ(d->hwirq, static_cast<u32>(100 * l + virq + i));
			EXPECT_EQ(irq_find_mapping(lvl[l], d->hwirq), static_cast<u32>(virq + i));
			d = d->parent_data;
		}
		EXPECT_EQ(d, nullptr);
		EXPECT_FALSE(irq_to_desc(virq + i)->settings & IRQ_NOREQUEST);
	}
	EXPECT_EQ(lvl[2]->mapcount, 2u);

	calls.clear();
	irq_domain_free_irqs(virq, 2);
	std::vector<std::string> want = {"free outer", "free mid", "free root", "free outer", "free mid", "free root"};
	EXPECT_EQ(calls, want);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(lvl[l]->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(lvl[2], 200 + virq), 0u);
}

TEST_F(IrqHierarchy, FailingChildLeavesNothingBehind)
{
	long before = test_alloc_live();
	ctl[0].fail = -ENOSPC;	// the root refuses
	EXPECT_EQ(__irq_domain_alloc_irqs(lvl[0], -1, 3, -1, nullptr, false, nullptr), -ENOSPC);
	std::vector<std::string> want = {"alloc outer", "alloc mid", "alloc root"};
	EXPECT_EQ(calls, want);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	EXPECT_EQ(test_alloc_live(), before);	// no parent level left allocated
	EXPECT_EQ(irq_get_irq_data(1)->parent_data, nullptr);

	// Running out of memory while building the chains.
	ctl[0].fail = 0;
	test_alloc_fail_nth(3);
	EXPECT_EQ(__irq_domain_alloc_irqs(lvl[0], -1, 2, -1, nullptr, false, nullptr), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	EXPECT_EQ(test_alloc_live(), before);
}

TEST_F(IrqHierarchy, MissingAllocAndNoDomain)
{
	irq_domain *plain = keep(irq_domain_create_simple(nullptr, 4, 0, &plain_ops, nullptr));
	EXPECT_EQ(__irq_domain_alloc_irqs(plain, -1, 1, -1, nullptr, false, nullptr), -ENOSYS);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
	EXPECT_EQ(__irq_domain_alloc_irqs(nullptr, -1, 1, -1, nullptr, false, nullptr), -EINVAL);
	EXPECT_NE(std::string(warn_text).find("domain is NULL; cannot allocate IRQ"), std::string::npos);
	EXPECT_EQ(irq_domain_alloc_irqs_parent(lvl[2], 1, 1, nullptr), -ENOSYS);
	EXPECT_EQ(irq_domain_set_hwirq_and_chip(plain, 9, 1, nullptr, nullptr), -ENOENT);
	EXPECT_EQ(irq_domain_disconnect_hierarchy(plain, 9), -EINVAL);
}

TEST_F(IrqHierarchy, DisconnectTrimsTheChain)
{
	ctl[1].disconnect_parent = true;	// mid cuts the root off
	int virq = __irq_domain_alloc_irqs(lvl[0], -1, 2, -1, nullptr, false, nullptr);
	ASSERT_GT(virq, 0);
	for (int i = 0; i < 2; i++) {
		irq_data *d = irq_get_irq_data(virq + i);
		EXPECT_EQ(d->parent_data->domain, lvl[1]);
		EXPECT_EQ(d->parent_data->parent_data, nullptr);
	}
	std::string log = test_log_text();
	size_t at = log.find("trimming hierarchy from " + std::string(lvl[2]->name));
	EXPECT_NE(at, std::string::npos);
	EXPECT_NE(log.find("IRQ" + std::to_string(virq + 1) + ": trimming"), std::string::npos);
	EXPECT_EQ(lvl[2]->mapcount, 0u);
	irq_domain_free_irqs(virq, 2);
	EXPECT_EQ(fixture_descs_allocated(), 0u);

	// A level left without a chip before any marker is refused.
	ctl[1].disconnect_parent = false;
	ctl[0].fail = 0;
	const irq_domain_operations bare = {.alloc = [](irq_domain *, unsigned int, unsigned int, void *) { return 0; }};
	irq_domain_info info = {};
	info.size = 4;
	info.hwirq_max = 4;
	info.ops = &bare;
	info.parent = lvl[2];
	irq_domain *top = keep(irq_domain_instantiate(&info));
	domains.pop_back();
	domains.insert(domains.begin(), top);
	EXPECT_EQ(__irq_domain_alloc_irqs(top, -1, 1, -1, nullptr, false, nullptr), -EINVAL);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

TEST_F(IrqHierarchy, ActivationInnermostFirst)
{
	int virq = __irq_domain_alloc_irqs(lvl[0], -1, 1, -1, nullptr, false, nullptr);
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data(virq);

	calls.clear();
	ctl[2].activate_result = -EBUSY;	// the outermost level fails
	EXPECT_EQ(irq_domain_activate_irq(d, false), -EBUSY);
	std::vector<std::string> want = {"activate root", "activate mid", "activate outer", "deactivate mid",
					 "deactivate root"};
	EXPECT_EQ(calls, want);
	EXPECT_FALSE(irqd_is_activated(d));

	ctl[2].activate_result = 0;
	calls.clear();
	EXPECT_EQ(irq_domain_activate_irq(d, false), 0);
	EXPECT_TRUE(irqd_is_activated(d));
	calls.clear();
	EXPECT_EQ(irq_domain_activate_irq(d, false), 0);	// already active: no operation
	EXPECT_TRUE(calls.empty());
	irq_domain_deactivate_irq(d);
	want = {"deactivate outer", "deactivate mid", "deactivate root"};
	EXPECT_EQ(calls, want);
	EXPECT_FALSE(irqd_is_activated(d));
	irq_dispose_mapping(virq);	// hierarchical: frees the whole chain
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

void *revmap_entry(irq_domain *d, u32 hw)
{
	return hw < d->revmap_size ? d->revmap[hw] : radix_tree_lookup(&d->revmap_tree, hw);
}

TEST_F(IrqHierarchy, PushThenPopRestoresTheLine)
{
	int virq = __irq_domain_alloc_irqs(lvl[1], -1, 1, -1, nullptr, false, nullptr);	// mid -> root
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data(virq);
	const irq_data saved = *d;
	EXPECT_EQ(irq_domain_push_irq(lvl[2], virq, nullptr), -EINVAL);	// not the outermost's parent
	irq_action installed = {};
	irq_to_desc(virq)->action = &installed;	// a handler is installed
	EXPECT_EQ(irq_domain_push_irq(lvl[0], virq, nullptr), -EBUSY);
	irq_to_desc(virq)->action = nullptr;

	ctl[2].leaf = true;
	ctl[2].fail = -EIO;	// a refused push leaves the line as it was
	EXPECT_EQ(irq_domain_push_irq(lvl[0], virq, nullptr), -EIO);
	EXPECT_EQ(memcmp(d, &saved, sizeof(saved)), 0);
	ctl[2].fail = 0;
	ASSERT_EQ(irq_domain_push_irq(lvl[0], virq, nullptr), 0);
	EXPECT_EQ(d->domain, lvl[0]);
	EXPECT_EQ(d->chip, &chips[0]);
	irq_data *moved = d->parent_data;
	EXPECT_EQ(moved->domain, lvl[1]);
	EXPECT_EQ(moved->hwirq, saved.hwirq);
	EXPECT_EQ(revmap_entry(lvl[1], saved.hwirq), moved);	// reverse map follows the move
	EXPECT_EQ(irq_find_mapping(lvl[0], d->hwirq), static_cast<u32>(virq));
	EXPECT_EQ(lvl[0]->mapcount, 1u);
	EXPECT_EQ(irq_domain_pop_irq(lvl[1], virq), -EINVAL);	// not the outermost level

	calls.clear();
	ASSERT_EQ(irq_domain_pop_irq(lvl[0], virq), 0);
	EXPECT_EQ(calls, std::vector<std::string>{"free outer"});
	EXPECT_EQ(memcmp(d, &saved, sizeof(saved)), 0);
	EXPECT_EQ(revmap_entry(lvl[1], saved.hwirq), d);
	EXPECT_EQ(irq_find_mapping(lvl[0], virq), 0u);
	EXPECT_EQ(lvl[0]->mapcount, 0u);
	EXPECT_EQ(irq_domain_pop_irq(lvl[1], virq), 0) << "mid over root pops too";
	irq_domain_free_irqs(virq, 1);

	// A pushed line freed as a whole leaves every count at zero.
	virq = __irq_domain_alloc_irqs(lvl[1], -1, 1, -1, nullptr, false, nullptr);
	ASSERT_EQ(irq_domain_push_irq(lvl[0], virq, nullptr), 0);
	irq_domain_free_irqs(virq, 1);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(lvl[l]->mapcount, 0u) << l;
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

// Firmware specifiers.

irq_domain_operations onecell_ops = {.xlate = irq_domain_xlate_onecell};

TEST_F(IrqDomain, FwspecOneAndTwoCells)
{
	device_node one, two;
	fixture_init_node(&one, "one");
	fixture_init_node(&two, "two");
	keep(irq_domain_create_simple(of_fwnode_handle(&one), 32, 0, &onecell_ops, nullptr));
	irq_domain *d2 = keep(irq_domain_create_simple(of_fwnode_handle(&two), 32, 0, &irq_domain_simple_ops, nullptr));

	irq_firmware_spec s1 = {of_fwnode_handle(&one), 1, {7}};
	unsigned int v1 = irq_create_fwspec_mapping(&s1);
	EXPECT_EQ(v1, 7u);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v1)), IRQ_TYPE_NONE);
	EXPECT_TRUE(irqd_trigger_type_was_set(irq_get_irq_data(v1)));
	EXPECT_EQ(irq_create_fwspec_mapping(&s1), v1);

	irq_firmware_spec s2 = {of_fwnode_handle(&two), 2, {9, IRQ_TYPE_LEVEL_HIGH}};
	unsigned int v2 = irq_create_fwspec_mapping(&s2);
	ASSERT_NE(v2, 0u);
	EXPECT_EQ(irq_find_mapping(d2, 9), v2);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v2)), IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(irq_create_fwspec_mapping(&s2), v2);
	s2.param[1] = 0;	// no type: the existing line, unchanged
	EXPECT_EQ(irq_create_fwspec_mapping(&s2), v2);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v2)), IRQ_TYPE_LEVEL_HIGH);
	s2.param[1] = IRQ_TYPE_EDGE_RISING;
	EXPECT_EQ(irq_create_fwspec_mapping(&s2), 0u);
	EXPECT_NE(std::string(test_log_text()).find("type mismatch, failed to map hwirq-9 for /two!"),
		  std::string::npos);

	// The first mapping set no type; a later specifier records one.
	irq_firmware_spec s3 = {of_fwnode_handle(&two), 1, {11}};
	unsigned int v3 = irq_create_fwspec_mapping(&s3);
	s3 = {of_fwnode_handle(&two), 2, {11, IRQ_TYPE_EDGE_FALLING}};
	EXPECT_EQ(irq_create_fwspec_mapping(&s3), v3);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v3)), IRQ_TYPE_EDGE_FALLING);

	irq_firmware_spec bad = {of_fwnode_handle(&one), 0, {}};
	unsigned int before = warn_count;
	EXPECT_EQ(irq_create_fwspec_mapping(&bad), 0u);	// the translator refuses zero cells
	EXPECT_EQ(warn_count, before + 1);

	irq_dispose_mapping(v1);
	irq_dispose_mapping(v2);
	irq_dispose_mapping(v3);
}

TEST_F(IrqDomain, FwspecDomainLookup)
{
	device_node np;
	fixture_init_node(&np, "ctl");
	irq_domain *wired = keep(irq_domain_create_simple(of_fwnode_handle(&np), 8, 0, nullptr, nullptr));
	irq_domain_update_bus_token(wired, DOMAIN_BUS_WIRED);
	irq_domain *any = keep(irq_domain_create_simple(of_fwnode_handle(&np), 8, 0, nullptr, nullptr));

	irq_firmware_spec s = {of_fwnode_handle(&np), 1, {3}};
	EXPECT_EQ(irq_find_matching_fwspec(&s, DOMAIN_BUS_ANY), any);	// newest first
	unsigned int v = irq_create_fwspec_mapping(&s);
	EXPECT_EQ(irq_find_mapping(wired, 3), v);	// wired is preferred
	EXPECT_EQ(irq_find_mapping(any, 3), 0u);
	irq_dispose_mapping(v);

	// No node and no default domain.
	irq_firmware_spec none = {nullptr, 1, {3}};
	EXPECT_EQ(irq_create_fwspec_mapping(&none), 0u);
	EXPECT_NE(std::string(test_log_text()).find("no irq domain found for <no-node> !"), std::string::npos);
	irq_set_default_domain(any);
	v = irq_create_fwspec_mapping(&none);
	EXPECT_EQ(irq_find_mapping(any, 3), v);
	irq_dispose_mapping(v);

	device_node other;
	fixture_init_node(&other, "other");
	irq_firmware_spec miss = {of_fwnode_handle(&other), 1, {3}};
	EXPECT_EQ(irq_create_fwspec_mapping(&miss), 0u);
	EXPECT_NE(std::string(test_log_text()).find("no irq domain found for /other !"), std::string::npos);
}

TEST_F(IrqDomain, FwspecThroughAHierarchy)
{
	level_ctl ctl = {"root"};
	irq_domain_info info = {};
	device_node np;
	fixture_init_node(&np, "gic");
	info.fwnode = of_fwnode_handle(&np);
	info.size = 8;
	info.hwirq_max = 1000;
	const irq_domain_operations tr_ops = {.alloc = h_alloc, .free = h_free,
					      .translate = irq_domain_translate_twocell};
	info.ops = &tr_ops;
	info.host_data = &ctl;
	keep(irq_domain_instantiate(&info));
	irq_firmware_spec s = {of_fwnode_handle(&np), 2, {4, IRQ_TYPE_LEVEL_LOW}};
	unsigned int v = irq_create_fwspec_mapping(&s);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v)), IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(irq_create_fwspec_mapping(&s), v);	// resolved through the reverse map
	irq_dispose_mapping(v);
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

TEST(IrqTranslate, CellTranslators)
{
	struct {
		int (*fn)(irq_domain *, irq_firmware_spec *, unsigned long *, unsigned int *);
		int count;
		u32 cells[3];
		int ret;
		unsigned long hw;
		unsigned int type;
		bool warns;
	} cases[] = {
		{irq_domain_translate_onecell, 1, {6, 4}, 0, 6, IRQ_TYPE_NONE, false},
		{irq_domain_translate_onecell, 0, {}, -EINVAL, 0, 0, true},
		{irq_domain_translate_twocell, 2, {6, 0x38}, 0, 6, 0x8, false},
		{irq_domain_translate_twocell, 1, {6}, -EINVAL, 0, 0, true},
		{irq_domain_translate_twothreecell, 2, {6, 1}, 0, 6, IRQ_TYPE_EDGE_RISING, false},
		{irq_domain_translate_twothreecell, 3, {1, 5, 4}, 0, 5, IRQ_TYPE_LEVEL_HIGH, false},
		{irq_domain_translate_twothreecell, 1, {1}, -EINVAL, 0, 0, false},
		{irq_domain_translate_twothreecell, 4, {1, 2, 3}, -EINVAL, 0, 0, false},
	};
	for (auto &c : cases) {
		irq_firmware_spec s = {nullptr, c.count, {c.cells[0], c.cells[1], c.cells[2]}};
		unsigned long hw = 0;
		unsigned int type = 0;
		unsigned int before = warn_count;
		EXPECT_EQ(c.fn(nullptr, &s, &hw, &type), c.ret) << c.count;
		EXPECT_EQ(warn_count != before, c.warns) << c.count;
		if (!c.ret) {
			EXPECT_EQ(hw, c.hw);
			EXPECT_EQ(type, c.type);
		}
	}

	const u32 cells[3] = {1, 5, 4};
	unsigned long hw;
	unsigned int type;
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, cells, 1, &hw, &type), 0);
	EXPECT_EQ(hw, 1u);
	EXPECT_EQ(type, IRQ_TYPE_NONE);
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, cells + 1, 2, &hw, &type), 0);
	EXPECT_EQ(hw, 5u);
	EXPECT_EQ(type, IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(irq_domain_xlate_twothreecell(nullptr, nullptr, cells, 3, &hw, &type), 0);
	EXPECT_EQ(hw, 5u);
	EXPECT_EQ(type, IRQ_TYPE_LEVEL_HIGH);
	unsigned int before = warn_count;
	EXPECT_EQ(irq_domain_xlate_twothreecell(nullptr, nullptr, cells, 0, &hw, &type), -EINVAL);
	EXPECT_EQ(warn_count, before);
	EXPECT_EQ(irq_domain_xlate_onecell(nullptr, nullptr, cells, 0, &hw, &type), -EINVAL);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, cells, 1, &hw, &type), -EINVAL);
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, cells + 1, 2, &hw, &type), 0);
	EXPECT_EQ(hw, 5u);
}

} // namespace
