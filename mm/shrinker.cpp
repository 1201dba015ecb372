// Shrinkers: registration of the callbacks reclaim uses on caches it cannot see.
#include <vorna/shrinker.h>
#include <vorna/slab.h>

shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...)
{
	// Stand-in: no reclaim calls shrinkers yet, so there are neither ids nor
	// deferred counts; the record is allocated for its owner to fill.
	auto *s = static_cast<shrinker *>(kzalloc(sizeof(shrinker), GFP_KERNEL));

	if (!s)
		return nullptr;
	s->flags = (flags & ~SHRINKER_MEMCG_AWARE) | SHRINKER_ALLOCATED;
	s->seeks = 2;
	s->id = -1;
	INIT_LIST_HEAD(&s->list);
	return s;
}

void shrinker_register(shrinker *s)
{
	// Stand-in: no reclaim calls shrinkers yet; registering only marks the record.
	s->flags |= SHRINKER_REGISTERED;
	atomic_set(&s->refcount, 1);
}

void shrinker_free(shrinker *s)
{
	// Stand-in: no reclaim calls shrinkers yet, so no caller can be running.
	kfree(s);
}
