// Memory compaction.
#include <vorna/compaction.h>

compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
				    const alloc_context *ac, compact_priority prio, page **capture)
{
	// Stand-in: no compaction yet; every request is skipped.
	return COMPACT_SKIPPED;
}

bool compaction_zonelist_suitable(const alloc_context *ac, int order, int alloc_flags)
{
	// Stand-in: no compaction yet, so it can never help.
	return false;
}

void compaction_defer_reset(zone *zone, int order, bool alloc_success)
{
	// Stand-in: no compaction yet, so there is no deferral to reset.
}
