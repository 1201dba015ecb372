// What the command-line passes need from start-up, boot memory, locks and the log
// level, as plain host objects the tests can inspect.
#include "cmdline_env.h"

#include <vorna/memblock.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/start.h>
#include <vorna/string.h>

#include "init/internals.h"

const char *init_argv[MAX_INIT_ARGS + 2];
const char *init_envp[MAX_INIT_ENVS + 2];
const char *rdinit_program;
const char *init_program;
const char *init_args_overflow;
const char *init_args_overflow_word;

bool env_slab_up;
bool env_memblock_fail;
int env_taints;
bool env_param_lock_held;
int env_sets_under_lock;

// Boot memory is never freed at boot; a bump arena keeps the leak checker quiet.
alignas(64) static char arena[1 << 20];
static size_t arena_used;

void env_reset()
{
	for (auto &p : init_argv)
		p = nullptr;
	for (auto &p : init_envp)
		p = nullptr;
	init_argv[0] = "init";
	init_envp[0] = "HOME=/";
	init_envp[1] = "TERM=vorna";
	rdinit_program = "/init";
	init_program = nullptr;
	init_args_overflow = nullptr;
	init_args_overflow_word = nullptr;
	console_printk[0] = 7;
	env_slab_up = false;
	env_memblock_fail = false;
	env_taints = 0;
	env_sets_under_lock = 0;
	arena_used = 0;
	INIT_LIST_HEAD(&initcall_blacklist_entries);
}

static void *arena_alloc(phys_addr_t size, phys_addr_t align)
{
	if (!align)
		align = 1;
	size_t start = (arena_used + align - 1) / align * align;
	if (start + size > sizeof(arena))
		return nullptr;
	arena_used = start + size;
	memset(arena + start, 0, size);
	return arena + start;
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	return env_memblock_fail ? nullptr : arena_alloc(size, align);
}

void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func)
{
	void *p = env_memblock_fail ? nullptr : arena_alloc(size, align);
	if (!p)
		panic("%s: Failed to allocate %u bytes\n", func, static_cast<unsigned>(size));
	return p;
}

void memblock_free(void *, size_t) {}

bool slab_is_available() { return env_slab_up; }

void add_taint(unsigned int flag, bool)
{
	if (flag == TAINT_USER)
		env_taints++;
}

void mutex_lock(mutex *) { env_param_lock_held = true; }
void mutex_unlock(mutex *) { env_param_lock_held = false; }
