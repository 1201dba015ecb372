// The live tree's matching, typed readers and run-time property changes on
// hand-built nodes: compatible scores and table ties, availability, searches
// from a node on, u32 array bounds, and adding, removing and replacing
// properties with the removed list kept newest first.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/of.h>

// List corruption reports name no objects here.
void mem_dump_obj(void *object) {}

namespace {

struct test_node {
	device_node np = {};
	std::deque<property> props;
	std::deque<std::vector<u8>> values;

	property *add_bytes(const char *name, std::vector<u8> v)
	{
		std::vector<u8> &val = values.emplace_back(std::move(v));
		property &p = props.emplace_back();
		p.name = name;
		p.length = static_cast<int>(val.size());
		p.value = val.data();
		property **next = &np.properties;
		while (*next)
			next = &(*next)->next;
		*next = &p;
		return &p;
	}

	property *add_cells(const char *name, std::vector<u32> cells)
	{
		std::vector<u8> v;
		for (u32 c : cells)
			for (int s = 24; s >= 0; s -= 8)
				v.push_back(u8(c >> s));
		return add_bytes(name, v);
	}

	// Strings packed back to back, each with its NUL.
	property *add_strs(const char *name, std::vector<std::string> strs)
	{
		std::vector<u8> v;
		for (const std::string &s : strs) {
			v.insert(v.end(), s.begin(), s.end());
			v.push_back(0);
		}
		return add_bytes(name, v);
	}
};

std::deque<test_node> nodes;

test_node *new_node(test_node *parent, const char *full_name)
{
	test_node *n = &nodes.emplace_back();
	n->np.full_name = full_name;
	n->np.name = full_name;
	n->np.fwnode.ops = &of_fwnode_ops;
	if (parent) {
		n->np.parent = &parent->np;
		device_node **next = &parent->np.child;
		while (*next)
			next = &(*next)->sibling;
		*next = &n->np;
	}
	return n;
}

std::vector<std::string> names(const property *pp)
{
	std::vector<std::string> out;
	for (; pp; pp = pp->next)
		out.push_back(pp->name);
	return out;
}

property loose(const char *name)
{
	property p = {};
	p.name = name;
	return p;
}

using strs = std::vector<std::string>;

TEST(OfMatch, CompatibleScoresByPositionTypeAndName)
{
	test_node *n = new_node(nullptr, "serial@3f8");
	n->add_strs("compatible", {"vnd,a", "vnd,b"});
	n->add_strs("device_type", {"serial"});

	EXPECT_EQ(of_device_is_compatible(&n->np, "VND,A"), 0x3fffffff);
	EXPECT_EQ(of_device_is_compatible(&n->np, "vnd,b"), 0x3fffffff - 4);
	EXPECT_EQ(of_device_is_compatible(&n->np, "vnd,c"), 0);

	const of_device_id table[] = {
		{"", "", "vnd,b", nullptr},
		{"", "serial", "vnd,b", nullptr},
		{"serial", "serial", "vnd,b", nullptr},
		{"", "uart", "vnd,a", nullptr},	// a type given and missed scores 0
		{},
	};
	EXPECT_EQ(of_match_node(table, &n->np), &table[2]);

	// Equal scores: the first entry wins.
	const of_device_id ties[] = {
		{"", "", "vnd,a", nullptr}, {"", "", "VND,A", nullptr}, {},
	};
	EXPECT_EQ(of_match_node(ties, &n->np), &ties[0]);
	const of_device_id none[] = {{"", "", "vnd,z", nullptr}, {}};
	EXPECT_EQ(of_match_node(none, &n->np), nullptr);
}

TEST(OfMatch, AvailabilityFromStatus)
{
	const struct {
		const char *status;	// null: no property
		bool available;
	} table[] = {
		{nullptr, true}, {"okay", true}, {"ok", true}, {"disabled", false},
		{"fail", false}, {"reserved", false}, {"", false}, {"okay-ish", false},
	};
	for (const auto &row : table) {
		SCOPED_TRACE(row.status ? row.status : "(none)");
		test_node *n = new_node(nullptr, "dev");
		if (row.status)
			n->add_strs("status", {row.status});
		EXPECT_EQ(of_device_is_available(&n->np), row.available);
	}
	EXPECT_FALSE(of_device_is_available(nullptr));
}

TEST(OfMatch, SearchesStartAfterTheGivenNodeInPreOrder)
{
	test_node *root = new_node(nullptr, "");
	test_node *a = new_node(root, "a");
	test_node *a1 = new_node(a, "timer@1");
	test_node *b = new_node(root, "timer@2");
	a1->add_strs("compatible", {"vnd,timer"});
	b->add_strs("compatible", {"vnd,other", "vnd,timer"});
	root->add_strs("compatible", {"vnd,board"});
	of_root = &root->np;

	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "vnd,timer"), &a1->np);
	EXPECT_EQ(of_find_compatible_node(&a1->np, nullptr, "vnd,timer"), &b->np);
	EXPECT_EQ(of_find_compatible_node(&b->np, nullptr, "vnd,timer"), nullptr);
	// The root itself is searched when no node is given.
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "vnd,board"), &root->np);

	const of_device_id table[] = {{"", "", "vnd,other", nullptr}, {"", "", "vnd,timer", nullptr}, {}};
	std::vector<std::pair<device_node *, const of_device_id *>> seen;
	device_node *np;
	const of_device_id *match;
	for_each_matching_node_and_match(np, table, &match)
		seen.push_back({np, match});
	EXPECT_EQ(seen, (std::vector<std::pair<device_node *, const of_device_id *>>{{&a1->np, &table[1]},
										      {&b->np, &table[0]}}));
	EXPECT_EQ(of_find_matching_node_and_match(nullptr, nullptr, &match), nullptr);
	EXPECT_EQ(match, nullptr);
	of_root = nullptr;
}

TEST(OfRead, U32ArraysWithinTheirBounds)
{
	test_node *n = new_node(nullptr, "dev");
	n->add_cells("four", {1, 2, 3, 4});
	n->add_bytes("six", {0, 0, 0, 9, 0, 0});
	n->add_bytes("empty", {});
	n->props.back().value = nullptr;

	u32 out[4] = {};
	EXPECT_EQ(of_property_read_variable_u32_array(&n->np, "four", out, 2, 0), 2);
	EXPECT_EQ(out[0], 1u);
	EXPECT_EQ(out[1], 2u);
	EXPECT_EQ(out[2], 0u);
	EXPECT_EQ(of_property_read_variable_u32_array(&n->np, "four", out, 1, 3), -EOVERFLOW);
	EXPECT_EQ(of_property_read_variable_u32_array(&n->np, "four", out, 1, 4), 4);
	EXPECT_EQ(out[3], 4u);
	EXPECT_EQ(of_property_read_variable_u32_array(&n->np, "four", out, 5, 0), -EOVERFLOW);

	u32 v = 0;
	EXPECT_EQ(of_property_read_u32(&n->np, "six", &v), 0);
	EXPECT_EQ(v, 9u);
	u32 two[2];
	EXPECT_EQ(of_property_read_u32_array(&n->np, "six", two, 2), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32(&n->np, "absent", &v), -EINVAL);
	EXPECT_EQ(of_property_read_u32(&n->np, "empty", &v), -ENODATA);
}

TEST(OfProps, AddAppendsAndRefusesATakenName)
{
	test_node *n = new_node(nullptr, "dev");
	n->add_cells("a", {1});
	n->add_cells("b", {2});
	property c = loose("c");
	EXPECT_EQ(of_add_property(&n->np, &c), 0);
	EXPECT_EQ(names(n->np.properties), (strs{"a", "b", "c"}));

	property b2 = loose("b");
	EXPECT_EQ(of_add_property(&n->np, &b2), -EEXIST);
	EXPECT_EQ(names(n->np.properties), (strs{"a", "b", "c"}));
	EXPECT_EQ(n->np.deadprops, nullptr);
	EXPECT_EQ(of_find_property(&n->np, "c", nullptr), &c);
}

TEST(OfProps, RemovedPropertiesGoToTheHeadOfTheRemovedList)
{
	test_node *n = new_node(nullptr, "dev");
	property *a = n->add_cells("a", {1});
	property *b = n->add_cells("b", {2});
	n->add_cells("c", {3});

	EXPECT_EQ(of_remove_property(&n->np, b), 0);
	EXPECT_EQ(of_remove_property(&n->np, a), 0);
	EXPECT_EQ(names(n->np.properties), (strs{"c"}));
	EXPECT_EQ(names(n->np.deadprops), (strs{"a", "b"}));
	// Not on the live list (any more), or none at all.
	EXPECT_EQ(of_remove_property(&n->np, b), -ENODEV);
	EXPECT_EQ(of_remove_property(&n->np, nullptr), -ENODEV);
	// Removed values stay readable through pointers taken earlier.
	EXPECT_EQ(static_cast<const u8 *>(b->value)[3], 2);

	// Adding one back takes it off the removed list.
	EXPECT_EQ(of_add_property(&n->np, b), 0);
	EXPECT_EQ(names(n->np.properties), (strs{"c", "b"}));
	EXPECT_EQ(names(n->np.deadprops), (strs{"a"}));
}

TEST(OfProps, UpdateReplacesInPlaceOrAppends)
{
	test_node *n = new_node(nullptr, "timer");
	n->add_strs("compatible", {"mti,gic-timer"});
	property *old = n->add_cells("clock-frequency", {100});
	n->add_cells("interrupts", {1, 1, 0});

	u32 cell = 0x05f5e100;	// big-endian on the host too: built by hand below
	u8 bytes[4] = {u8(cell >> 24), u8(cell >> 16), u8(cell >> 8), u8(cell)};
	property fresh = loose("clock-frequency");
	fresh.length = 4;
	fresh.value = bytes;
	EXPECT_EQ(of_update_property(&n->np, &fresh), 0);
	EXPECT_EQ(names(n->np.properties), (strs{"compatible", "clock-frequency", "interrupts"}));
	EXPECT_EQ(of_find_property(&n->np, "clock-frequency", nullptr), &fresh);
	EXPECT_EQ(n->np.deadprops, old);
	u32 v = 0;
	EXPECT_EQ(of_property_read_u32(&n->np, "clock-frequency", &v), 0);
	EXPECT_EQ(v, 100000000u);

	// Putting the old one back: it leaves the removed list, the newer one joins it.
	EXPECT_EQ(of_update_property(&n->np, old), 0);
	EXPECT_EQ(of_find_property(&n->np, "clock-frequency", nullptr), old);
	EXPECT_EQ(names(n->np.deadprops), (strs{"clock-frequency"}));
	EXPECT_EQ(n->np.deadprops, &fresh);

	// A name not there yet is appended.
	property extra = loose("status");
	EXPECT_EQ(of_update_property(&n->np, &extra), 0);
	EXPECT_EQ(names(n->np.properties), (strs{"compatible", "clock-frequency", "interrupts", "status"}));

	property nameless = {};
	EXPECT_EQ(of_update_property(&n->np, &nameless), -EINVAL);
	EXPECT_EQ(names(n->np.properties).size(), 4u);
}

}
