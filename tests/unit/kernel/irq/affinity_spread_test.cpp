// Spreading a device's vectors over two CPUs with the real CPU grouping: which
// vectors keep the default affinity, which are spread and managed, and when
// nothing comes back.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/interrupt.h>
#include <vorna/slab.h>
#include <vorna/topology.h>
#include <warn_record.h>


// Two CPUs on one core; the default affinity names a pattern of its own so
// that default entries stand out from spread ones.
cpumask __cpu_possible_mask = { { 3 } }, __cpu_present_mask = { { 3 } }, __cpu_online_mask = { { 3 } };
atomic_t __num_online_cpus = ATOMIC_INIT(2);
cpumask default_irq_affinity = { { 3 } };

const cpumask *topology_sibling_cpumask(unsigned int)
{
	return &__cpu_possible_mask;
}

namespace {

struct entry {
	unsigned long mask;
	bool managed;
};

// Sets as the test asks, and the spread count they were asked for.
unsigned int sets_wanted[IRQ_AFFINITY_MAX_SETS + 1], nr_sets_wanted, calc_arg;

void test_calc_sets(irq_affinity *affd, unsigned int nvecs)
{
	calc_arg = nvecs;
	affd->nr_sets = nr_sets_wanted;
	for (unsigned int i = 0; i < nr_sets_wanted && i < IRQ_AFFINITY_MAX_SETS; i++)
		affd->set_size[i] = sets_wanted[i];
}

TEST(AffinitySpread, Tables)
{
	static const struct {
		const char *what;
		unsigned int nvecs, pre, post;
		unsigned int nr_sets;	// 0: the default single set
		unsigned int sets[2];
		entry want[5];
	} cases[] = {
		{ "pre and post vectors around two spread ones", 4, 1, 1, 0, {},
		  { { 3, false }, { 1, true }, { 2, true }, { 3, false } } },
		{ "more spread vectors than groups: the rest default, still managed", 5, 0, 1, 0, {},
		  { { 1, true }, { 2, true }, { 3, true }, { 3, true }, { 3, false } } },
		{ "two sets, each over both CPUs", 4, 0, 0, 2, { 2, 2 },
		  { { 1, true }, { 2, true }, { 1, true }, { 2, true } } },
		{ "sets larger than the spread vectors", 3, 1, 0, 2, { 2, 2 }, { { 3, false }, { 1, true }, { 2, true } } },
	};

	for (const auto &k : cases) {
		irq_affinity affd = {};
		affd.pre_vectors = k.pre;
		affd.post_vectors = k.post;
		if (k.nr_sets) {
			nr_sets_wanted = k.nr_sets;
			for (unsigned int i = 0; i < nr_sets_wanted; i++)
				sets_wanted[i] = k.sets[i];
			affd.calc_sets = test_calc_sets;
		}
		long live = test_alloc_live();

		irq_affinity_desc *d = irq_create_affinity_masks(k.nvecs, &affd);
		ASSERT_NE(d, nullptr) << k.what;
		for (unsigned int i = 0; i < k.nvecs; i++) {
			EXPECT_EQ(d[i].mask.bits[0], k.want[i].mask) << k.what << ", vector " << i;
			EXPECT_EQ(d[i].is_managed != 0, k.want[i].managed) << k.what << ", vector " << i;
		}
		kfree(d);
		EXPECT_EQ(test_alloc_live(), live) << k.what << ": the groups are freed";
	}
}

TEST(AffinitySpread, NothingToSpread)
{
	// Only pre and post vectors: the driver still sees its sets computed, for 0.
	irq_affinity affd = {};
	affd.pre_vectors = 2;
	affd.post_vectors = 1;
	affd.calc_sets = test_calc_sets;
	nr_sets_wanted = 1;
	sets_wanted[0] = 0;
	calc_arg = 99;
	EXPECT_EQ(irq_create_affinity_masks(3, &affd), nullptr);
	EXPECT_EQ(calc_arg, 0u);

	// Five sets are one too many: refused after a one-time warning.
	irq_affinity five = {};
	five.calc_sets = test_calc_sets;
	nr_sets_wanted = 5;
	for (unsigned int &s : sets_wanted)
		s = 1;
	warn_count = 0;
	EXPECT_EQ(irq_create_affinity_masks(5, &five), nullptr);
	EXPECT_EQ(warn_count, 1u);

	// No memory for the masks, or for a set's groups.
	for (long n = 0; n < 2; n++) {
		irq_affinity one = {};
		test_alloc_fail_nth(n + 1);
		EXPECT_EQ(irq_create_affinity_masks(4, &one), nullptr) << n;
		test_alloc_reset();
	}
}

TEST(AffinitySpread, VectorCount)
{
	static const struct {
		const char *what;
		unsigned int minvec, maxvec, pre, post;
		bool calc_sets;
		unsigned int want;
	} cases[] = {
		{ "one per CPU", 2, 8, 0, 0, false, 2 },
		{ "one per CPU plus the reserved", 3, 8, 1, 2, false, 5 },
		{ "the driver's sets take what they are given", 2, 8, 1, 0, true, 8 },
		{ "capped by the maximum", 1, 2, 1, 0, false, 2 },
		{ "reserved vectors beyond the minimum", 2, 8, 2, 1, false, 0 },
	};

	for (const auto &k : cases) {
		irq_affinity affd = {};
		affd.pre_vectors = k.pre;
		affd.post_vectors = k.post;
		if (k.calc_sets)
			affd.calc_sets = test_calc_sets;
		EXPECT_EQ(irq_calc_affinity_vectors(k.minvec, k.maxvec, &affd), k.want) << k.what;
	}
}

} // namespace
