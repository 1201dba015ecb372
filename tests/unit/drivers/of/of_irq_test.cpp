// Device-tree interrupts on a tree dtc compiles: parents, interrupts-extended,
// interrupt maps with masks and unavailable parents, mapping through the domain
// layer (recorded here), and the start-up order of controllers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/ioport.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/libfdt.h>
#include <vorna/of.h>
#include <vorna/of_fdt.h>
#include <vorna/of_irq.h>
#include <warn_record.h>

namespace {

// Controllers with a registered domain, and what mapping was asked for.
std::map<fwnode_handle *, irq_domain *> domains;
alignas(irq_domain) char domain_buf[sizeof(irq_domain)];
irq_firmware_spec last_mapped;

} // namespace

irq_desc *irq_to_desc(unsigned int irq)
{
	return nullptr;
}

void of_phandle_args_to_fwspec(device_node *np, const u32 *args, unsigned int count, irq_firmware_spec *fwspec)
{
	fwspec->fwnode = np ? of_fwnode_handle(np) : nullptr;
	fwspec->param_count = int(count);
	for (unsigned int i = 0; i < count; i++)
		fwspec->param[i] = args[i];
}

irq_domain *irq_find_matching_fwspec(irq_firmware_spec *fwspec, irq_domain_bus_token bus_token)
{
	auto it = domains.find(fwspec->fwnode);
	return it == domains.end() ? nullptr : it->second;
}

// Interrupt numbers: 100 plus the specifier's last-but-one cell for three cells,
// else plus its only cell.
unsigned int irq_create_fwspec_mapping(irq_firmware_spec *fwspec)
{
	last_mapped = *fwspec;
	if (!irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY))
		return 0;
	return 100 + fwspec->param[fwspec->param_count == 3 ? 1 : 0];
}

namespace {

std::vector<char> load(const char *name)
{
	std::ifstream in(std::string(OF_DTB_DIR) + "/" + name, std::ios::binary);
	return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void *host_alloc(u64 size, u64 align)
{
	return aligned_alloc(size_t(align), size_t((size + align - 1) & ~(align - 1)));
}

std::vector<std::string> init_order;
std::vector<std::string> init_parents;
bool fail_mid;

int record_init(device_node *np, device_node *parent)
{
	init_order.push_back(np->full_name);
	init_parents.push_back(parent ? parent->full_name : "-");
	if (fail_mid && !strcmp(np->full_name, "gic@1000"))
		return -ENODEV;
	return 0;
}

const void *const init_fn = reinterpret_cast<const void *>(record_init);

class OfIrq : public testing::Test {
protected:
	std::vector<char> blob = load("irq.dtb");
	void *mem = nullptr;

	void SetUp() override
	{
		ASSERT_FALSE(blob.empty());
		device_node *root;
		mem = __unflatten_device_tree(blob.data(), nullptr, &root, host_alloc, false);
		ASSERT_NE(mem, nullptr);
		of_root = root;
		domains.clear();
		init_order.clear();
		init_parents.clear();
		fail_mid = false;
		test_log_clear();
		warn_count = 0;
	}

	void TearDown() override
	{
		of_root = nullptr;
		free(mem);
	}

	device_node *node(const char *path)
	{
		device_node *np = of_find_node_by_path(path);
		EXPECT_NE(np, nullptr) << path;
		return np;
	}

	void register_domain(const char *path) { domains[of_fwnode_handle(node(path))] = reinterpret_cast<irq_domain *>(domain_buf); }

	std::vector<u32> cells(const of_phandle_args &a) { return std::vector<u32>(a.args, a.args + a.args_count); }
};

TEST_F(OfIrq, FindParentFollowsPhandlesAndTreeParents)
{
	EXPECT_EQ(of_irq_find_parent(node("/pic@20")), node("/gic@1000"));
	EXPECT_EQ(of_irq_find_parent(node("/nexus/slot@1a0")), node("/nexus"));
	EXPECT_EQ(of_irq_find_parent(node("/cpu-intc")), nullptr);
	EXPECT_EQ(of_irq_find_parent(node("/orphan/nothing")), nullptr);
}

TEST_F(OfIrq, PlainInterruptsOfAController)
{
	of_phandle_args a;
	ASSERT_EQ(of_irq_parse_one(node("/dev@100"), 1, &a), 0);
	EXPECT_EQ(a.np, node("/pic@20"));
	EXPECT_EQ(cells(a), std::vector<u32>{4});
	EXPECT_EQ(of_irq_count(node("/dev@100")), 3);
	EXPECT_EQ(of_irq_parse_one(node("/dev@100"), 3, &a), -EOVERFLOW);
	// A controller's own interrupt goes to its parent, with that parent's cells.
	ASSERT_EQ(of_irq_parse_one(node("/pic@20"), 0, &a), 0);
	EXPECT_EQ(a.np, node("/gic@1000"));
	EXPECT_EQ(cells(a), (std::vector<u32>{0, 3, 4}));
}

TEST_F(OfIrq, NoControllerUpTheChainIsInvalid)
{
	of_phandle_args a;
	EXPECT_EQ(of_irq_parse_one(node("/orphan/nothing"), 0, &a), -EINVAL);
	EXPECT_EQ(of_irq_count(node("/orphan/nothing")), 0);
}

TEST_F(OfIrq, InterruptsExtendedWinsOverInterrupts)
{
	of_phandle_args a;
	ASSERT_EQ(of_irq_parse_one(node("/ext@200"), 0, &a), 0);
	EXPECT_EQ(a.np, node("/gic@1000"));
	EXPECT_EQ(cells(a), (std::vector<u32>{0, 7, 4}));
	ASSERT_EQ(of_irq_parse_one(node("/ext@200"), 1, &a), 0);
	EXPECT_EQ(a.np, node("/cpu-intc"));
	EXPECT_EQ(cells(a), std::vector<u32>{6});
	EXPECT_EQ(of_irq_count(node("/ext@200")), 2);
}

TEST_F(OfIrq, NexusMapsThroughTheMaskedUnitAddress)
{
	of_phandle_args a;
	// 0x1a0 masked with 0xff00 is the map's 0x100.
	ASSERT_EQ(of_irq_parse_one(node("/nexus/slot@1a0"), 0, &a), 0);
	EXPECT_EQ(a.np, node("/pic@20"));
	EXPECT_EQ(cells(a), std::vector<u32>{10});
	ASSERT_EQ(of_irq_parse_one(node("/nexus/slot@1a0"), 1, &a), 0);
	EXPECT_EQ(a.np, node("/gic@1000"));
	EXPECT_EQ(cells(a), (std::vector<u32>{0, 12, 4}));
}

TEST_F(OfIrq, MapEntryToADisabledControllerDoesNotMatch)
{
	of_phandle_args a;
	EXPECT_EQ(of_irq_parse_one(node("/nexus/slot@200"), 0, &a), -EINVAL);
}

TEST_F(OfIrq, ControllerMappingOntoItselfStopsTheWalk)
{
	of_phandle_args a;
	ASSERT_EQ(of_irq_parse_one(node("/self-dev"), 0, &a), 0);
	EXPECT_EQ(a.np, node("/self-map"));
	EXPECT_EQ(cells(a), std::vector<u32>{40});
}

TEST_F(OfIrq, SpecifierOfTheWrongLengthIsInvalid)
{
	of_phandle_args a = {};
	a.np = node("/gic@1000");
	a.args_count = 1;
	EXPECT_EQ(of_irq_parse_raw(nullptr, &a), -EINVAL);
}

TEST_F(OfIrq, GetDefersUntilTheControllerHasADomain)
{
	device_node *dev = node("/dev@100");
	EXPECT_EQ(of_irq_get(dev, 0), -EPROBE_DEFER);
	EXPECT_EQ(irq_of_parse_and_map(dev, 0), 0u);

	register_domain("/pic@20");
	EXPECT_EQ(of_irq_get(dev, 2), 105);
	EXPECT_EQ(last_mapped.fwnode, of_fwnode_handle(node("/pic@20")));
	EXPECT_EQ(irq_of_parse_and_map(dev, 0), 103u);
	EXPECT_EQ(of_irq_get(dev, 5), -EOVERFLOW);
	EXPECT_EQ(irq_of_parse_and_map(dev, 5), 0u);

	EXPECT_EQ(of_irq_get_byname(dev, "b"), 104);
	EXPECT_EQ(of_irq_get_byname(dev, "z"), -ENODATA);
	EXPECT_EQ(of_irq_get_byname(dev, nullptr), -EINVAL);
	EXPECT_EQ(of_irq_get_byname(node("/ext@200"), "a"), -EINVAL);
}

TEST_F(OfIrq, ResourcesCarryNumberNameAndStopAtTheFirstFailure)
{
	register_domain("/pic@20");
	resource r[4];
	EXPECT_EQ(of_irq_to_resource_table(node("/dev@100"), r, 4), 3);
	EXPECT_EQ(r[1].start, 104u);
	EXPECT_EQ(r[1].end, 104u);
	EXPECT_STREQ(r[1].name, "b");
	EXPECT_EQ(r[1].flags & RES_IRQ, RES_IRQ);

	// Only the second interrupt's controller (the GIC of the map) is missing.
	EXPECT_EQ(of_irq_to_resource_table(node("/nexus/slot@1a0"), r, 2), 1);
	EXPECT_STREQ(r[0].name, "slot@1a0");
}

TEST_F(OfIrq, ControllersStartParentsFirst)
{
	const of_device_id matches[] = {
		{"", "", "test,leaf-intc", init_fn},
		{"", "", "test,root-intc", init_fn},
		{"", "", "test,mid-intc", init_fn},
		{"", "", "test,self-intc", init_fn},
		{"", "", "test,loop-intc", init_fn},
		{},
	};
	of_irq_init(matches);
	// Roots in tree order, then level by level; the disabled one never.
	EXPECT_EQ(init_order, (std::vector<std::string>{"cpu-intc", "self-map", "gic@1000", "pic@20"}));
	EXPECT_EQ(init_parents, (std::vector<std::string>{"-", "-", "cpu-intc", "gic@1000"}));
	EXPECT_TRUE(of_node_check_flag(node("/pic@20"), OF_POPULATED));
	EXPECT_FALSE(of_node_check_flag(node("/off-intc"), OF_POPULATED));
	// The two that name each other are never started.
	EXPECT_NE(strstr(test_log_text(), "of_irq_init: children remain, but no parents"), nullptr);
	EXPECT_EQ(test_alloc_live(), 0);
}

TEST_F(OfIrq, AFailedControllerLeavesItsChildrenWaiting)
{
	fail_mid = true;
	const of_device_id matches[] = {
		{"", "", "test,root-intc", init_fn},
		{"", "", "test,mid-intc", init_fn},
		{"", "", "test,leaf-intc", init_fn},
		{},
	};
	of_irq_init(matches);
	EXPECT_EQ(init_order, (std::vector<std::string>{"cpu-intc", "gic@1000"}));
	EXPECT_FALSE(of_node_check_flag(node("/gic@1000"), OF_POPULATED));
	EXPECT_NE(strstr(test_log_text(), "of_irq_init: Failed to init"), nullptr);
	EXPECT_NE(strstr(test_log_text(), "children remain, but no parents"), nullptr);
	EXPECT_EQ(test_alloc_live(), 0);
}

TEST_F(OfIrq, EntryWithoutInitFunctionIsWarnedAboutAndSkipped)
{
	const of_device_id matches[] = {
		{"", "", "test,root-intc", nullptr},
		{},
	};
	of_irq_init(matches);
	EXPECT_TRUE(init_order.empty());
	EXPECT_EQ(warn_count, 1u);
}

} // namespace
