// The monitor and the board registers the device-tree shim reads, as host memory.
#include <cstring>

#include <arch/io.h>
#include <arch/mips-boards/malta.h>
#include <arch/setup.h>

char fw_cmdline[COMMAND_LINE_SIZE];
volatile void *gcr_base;		// no coherence manager
char fake_env_memsize[16];
int fake_scon = MALTA_SCON_GT64120;
u8 fake_rocit_gen1[4];
u8 fake_biu[0x200];

int malta_scon()
{
	return fake_scon;
}

char *fw_getenv(const char *name)
{
	return !strcmp(name, "memsize") && fake_env_memsize[0] ? fake_env_memsize : nullptr;
}

void *ioremap_uncached_boot(phys_addr_t phys)
{
	if (phys == 0x1f403004)
		return fake_rocit_gen1;
	if (phys == 0x1bc80000)
		return fake_biu;
	return nullptr;
}
