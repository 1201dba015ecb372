// Process exit, the environment, and the heap: a fixed arena cut into blocks
// that each start with a header; freed neighbours merge when an allocation walks
// over them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void exit(int status)
{
	// Output is never buffered, so there is nothing to flush.
	_exit(status);
}

char *getenv(const char *name)
{
	size_t n = strlen(name);

	if (!environ || !n || strchr(name, '='))
		return nullptr;
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, name, n) && (*e)[n] == '=')
			return *e + n + 1;
	return nullptr;
}

namespace {

struct block {
	size_t size;	// bytes, header included; a multiple of 8
	size_t free;
};
static_assert(sizeof(block) == 8);

constexpr size_t ARENA_SIZE = 1 << 20;
constexpr size_t MIN_SPLIT = sizeof(block) + 8;

alignas(8) unsigned char arena[ARENA_SIZE];
size_t top;	// bytes of the arena handed out as blocks so far

block *at(size_t off)
{
	return reinterpret_cast<block *>(arena + off);
}

}

void *malloc(size_t size)
{
	if (size > ARENA_SIZE)
		return nullptr;
	size_t need = sizeof(block) + ((size + 7) & ~size_t{7});
	if (!size)
		need += 8;

	for (size_t off = 0; off < top; off += at(off)->size) {
		block *b = at(off);
		if (!b->free)
			continue;
		while (off + b->size < top && at(off + b->size)->free)
			b->size += at(off + b->size)->size;
		if (b->size < need && off + b->size == top && ARENA_SIZE - off >= need) {
			// The last block grows into the untouched rest of the arena.
			top = off + need;
			b->size = need;
		}
		if (b->size < need)
			continue;
		if (b->size - need >= MIN_SPLIT) {
			block *rest = at(off + need);
			rest->size = b->size - need;
			rest->free = 1;
			b->size = need;
		}
		b->free = 0;
		return b + 1;
	}
	if (ARENA_SIZE - top < need)
		return nullptr;
	block *b = at(top);
	b->size = need;
	b->free = 0;
	top += need;
	return b + 1;
}

void free(void *ptr)
{
	if (ptr)
		(static_cast<block *>(ptr) - 1)->free = 1;
}
