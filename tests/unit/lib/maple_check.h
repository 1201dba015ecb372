// Shared by the maple tree tests: a reference model (an ordered array of the
// non-empty ranges) and a structural checker of a whole tree. Portable: runs
// natively and under qemu-mips.
#pragma once

#include <vorna/maple_tree.h>

// The ranges that hold an entry, in index order; null ranges are implicit.
struct mt_model {
	static constexpr unsigned int CAPACITY = 8192;
	struct range {
		unsigned long first, last;
		void *entry;
	};
	range r[CAPACITY];
	unsigned int n;

	void clear() { n = 0; }
	void store(unsigned long first, unsigned long last, void *entry);
	void *load(unsigned long index) const;
	// Whether any index of [first, last] holds an entry.
	bool occupied(unsigned long first, unsigned long last) const;
	// The range holding index, or null.
	const range *find(unsigned long index) const;
};

// Checks pivot order, occupancy, parent words, data ends, merged null ranges,
// uniform leaf depth against the height, gaps (allocation-range trees) and the
// absence of dead nodes, then compares every range with the model (when given).
// Returns null when the tree is sound, else a description of the first fault.
const char *mt_check(maple_tree *mt, const mt_model *model);

// Number of nodes reachable from the root.
unsigned long mt_count_nodes(maple_tree *mt);
