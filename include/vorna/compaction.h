// Memory compaction: building free high-order blocks by moving pages.
#pragma once

#include <vorna/gfp.h>

struct page;
struct zone;
struct alloc_context;

enum compact_priority { COMPACT_PRIO_SYNC_FULL, COMPACT_PRIO_SYNC_LIGHT, COMPACT_PRIO_ASYNC };
constexpr compact_priority MIN_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_FULL;
constexpr compact_priority MIN_COMPACT_COSTLY_PRIORITY = COMPACT_PRIO_SYNC_LIGHT;
constexpr compact_priority DEF_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_LIGHT;
constexpr compact_priority INIT_COMPACT_PRIORITY = COMPACT_PRIO_ASYNC;

enum compact_result {
	COMPACT_NOT_SUITABLE_ZONE, COMPACT_SKIPPED, COMPACT_DEFERRED, COMPACT_NO_SUITABLE_PAGE,
	COMPACT_CONTINUE, COMPACT_COMPLETE, COMPACT_PARTIAL_SKIPPED, COMPACT_CONTENDED, COMPACT_SUCCESS
};

// Direct compaction over the usable zones; a freed block of the order may be captured.
compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
				    const alloc_context *ac, compact_priority prio, page **capture);
// Whether compaction could succeed in some zone once reclaim has run.
bool compaction_zonelist_suitable(const alloc_context *ac, int order, int alloc_flags);
void compaction_defer_reset(zone *zone, int order, bool alloc_success);
