// The vDSO mappings of a new program against recording stand-ins of the
// address-space calls: where the GIC page, the clock data pages and the code
// go (with and without the GIC, randomisation and an aliasing data cache), the
// errors on the way, and what the "[vvar]" fault handler inserts per slot.
#include <gtest/gtest.h>

#include <arch/abi.h>
#include <arch/cpu-info.h>
#include <arch/direct-map.h>
#include <arch/pgtable-bits.h>
#include <arch/processor.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/rwsem.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>
#include <vorna/time_namespace.h>
#include <vorna/vdso.h>
#include <vorna/vdso_datapage.h>

// What the processor code reads.
cpu_info_record cpu_data[NR_CPUS];
volatile void *mips_gic_base;
unsigned long shm_align_mask = 4096 - 1;
int randomize_va_space = 2;
u16 get_random_u16() { return 0; }

// The image (arch/mips/vdso/image.S in the kernel).
__asm__(".section .rodata\n\t.balign 4096\n\t.globl vdso_image_data\nvdso_image_data:\n\t.space 8192\n\t"
	".globl vdso_image_end\nvdso_image_end:\n\t.previous");

const mips_abi mips_abi_o32 = { &vdso_image_record, nullptr, nullptr, 4253, 272, 532, 540 };
vdso_time_data vdso_time_store;

namespace {

page test_pages[16];
constexpr phys_addr_t DATA_PHYS = 0x5000;	// where the clock data page "is"
constexpr phys_addr_t GIC_PHYS = 0x1bdc0000;

struct install {
	unsigned long addr, len;
	vm_flags_t flags;
	const special_mapping *spec;
};
install installs[4];
int n_installs, fail_install_at = -1;
vm_area_struct areas[4];

unsigned long unmapped_hint, unmapped_len, unmapped_result;
int lock_result;
bool locked;

struct remap {
	unsigned long addr, pfn, size;
	u32 prot;
} remaps[2];
int n_remaps;

struct insert {
	unsigned long addr, pfn;
} inserts[4];
int n_inserts;
vm_fault_t insert_result;
page *timens_page;
u32 random_value;

} // namespace

page *mem_map = test_pages;
u32 get_random_u32() { return random_value; }

int down_write_killable(rw_semaphore *sem)
{
	if (lock_result)
		return lock_result;
	atomic_set(&sem->count, RWSEM_WRITER_LOCKED);
	locked = true;
	return 0;
}

void up_write(rw_semaphore *sem)
{
	atomic_set(&sem->count, 0);
	locked = false;
}

unsigned long __get_unmapped_area(file *, unsigned long addr, unsigned long len, unsigned long, unsigned long,
				  vm_flags_t)
{
	unmapped_hint = addr;
	unmapped_len = len;
	return unmapped_result ? unmapped_result : addr;
}

vm_area_struct *_install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len,
					 vm_flags_t vm_flags, const special_mapping *spec)
{
	if (n_installs == fail_install_at)
		return ERR_PTR<vm_area_struct>(-ENOMEM);
	installs[n_installs] = { addr, len, vm_flags, spec };
	vm_area_struct *vma = &areas[n_installs++];
	memset(static_cast<void *>(vma), 0, sizeof(*vma));
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = __pgprot(0x0000065c);	// some cachable protection
	return vma;
}

int remap_pfn_range(vm_area_struct *, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t prot)
{
	remaps[n_remaps++] = { addr, pfn, size, pgprot_val(prot) };
	return 0;
}

vm_fault_t vmf_insert_pfn(vm_area_struct *, unsigned long address, unsigned long pfn)
{
	inserts[n_inserts++] = { address, pfn };
	return insert_result;
}

page *find_timens_vvar_page(vm_area_struct *) { return timens_page; }

namespace {

mm_struct test_mm;

void reset(bool gic, bool randomize, bool aliases)
{
	test_phys_base = reinterpret_cast<u8 *>(&vdso_time_store) - DATA_PHYS;
	mips_gic_base = gic ? test_phys_base + GIC_PHYS : nullptr;
	boot_cpu_data.dcache.flags = aliases ? MIPS_CACHE_ALIASES : 0;
	shm_align_mask = aliases ? 0x3fff : 0xfff;
	task_struct *t = get_current();
	t->mm = &test_mm;
	t->thread.abi = &mips_abi_o32;
	t->flags = randomize ? TASK_RANDOMIZE : 0;
	test_mm.context.vdso_base = 0;
	n_installs = n_remaps = n_inserts = 0;
	fail_install_at = -1;
	unmapped_result = unmapped_hint = unmapped_len = 0;
	lock_result = 0;
	locked = false;
	random_value = 0;
	insert_result = 0x100;	// VM_FAULT_NOPAGE
	timens_page = nullptr;
}

const install *find(const char *name)
{
	for (int i = 0; i < n_installs; i++)
		if (!strcmp(installs[i].spec->name, name))
			return &installs[i];
	return nullptr;
}

TEST(Vdso, PlainLayout)
{
	reset(false, false, false);
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	EXPECT_FALSE(locked);
	EXPECT_EQ(unmapped_hint, 0x7fffa000u) << "the stack top";
	EXPECT_EQ(unmapped_len, 0x6000u) << "16 KiB of data and 8 KiB of code";
	ASSERT_EQ(n_installs, 2);
	const install *vvar = find("[vvar]"), *code = find("[vdso]");
	ASSERT_TRUE(vvar && code);
	EXPECT_EQ(vvar->addr, 0x7fffa000u);
	EXPECT_EQ(vvar->len, 0x4000u);
	EXPECT_EQ(vvar->flags, 0x04004411u);
	EXPECT_EQ(code->addr, 0x7fffe000u) << "16 KiB above the data";
	EXPECT_EQ(code->len, 8192u);
	EXPECT_EQ(code->flags, 0x75u);
	EXPECT_EQ(test_mm.context.vdso_base, 0x7fffe000u);
	EXPECT_EQ(n_remaps, 0);
}

TEST(Vdso, GicPageBelowTheData)
{
	reset(true, false, false);
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	EXPECT_EQ(unmapped_hint, 0x7fff9000u);
	EXPECT_EQ(unmapped_len, 0x7000u);
	const install *gic = find("[gic]"), *vvar = find("[vvar]"), *code = find("[vdso]");
	ASSERT_TRUE(gic && vvar && code);
	EXPECT_EQ(gic->addr, 0x7fff9000u);
	EXPECT_EQ(gic->len, 4096u);
	EXPECT_EQ(gic->flags, 0x11u) << "read-only";
	EXPECT_EQ(vvar->addr, 0x7fffa000u);
	EXPECT_EQ(code->addr, 0x7fffe000u);
	ASSERT_EQ(n_remaps, 1);
	EXPECT_EQ(remaps[0].addr, 0x7fff9000u);
	EXPECT_EQ(remaps[0].pfn, (GIC_PHYS + 0x10000) >> 12) << "the user-visible section";
	EXPECT_EQ(remaps[0].size, 4096u);
	EXPECT_EQ(remaps[0].prot & _CACHE_MASK, _CACHE_UNCACHED);
	EXPECT_EQ(remaps[0].prot & ~_CACHE_MASK, 0x0000065cu & ~_CACHE_MASK) << "the rest of the area's protection";
}

TEST(Vdso, RandomOffsetBelowOneMiB)
{
	reset(false, true, false);
	random_value = 0x12345678;
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	// The stack top leaves 1 MiB for the offset: (0x7fefa000 + 0xfff + 0x12345) rounded down.
	EXPECT_EQ(unmapped_hint, 0x7ff0d000u);
	EXPECT_EQ(find("[vdso]")->addr, 0x7ff0d000u + 0x4000);
}

TEST(Vdso, AliasingCacheColour)
{
	reset(false, false, true);
	unmapped_result = 0x7ff01000;
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	EXPECT_EQ(unmapped_len, 0x6000u + 0x4000u) << "room for the colour";
	unsigned long colour = reinterpret_cast<unsigned long>(vdso_data_page) & 0x3fff;
	const install *vvar = find("[vvar]");
	ASSERT_TRUE(vvar);
	EXPECT_EQ(vvar->addr, 0x7ff04000u + colour);
	EXPECT_EQ(vvar->addr & 0x3fff, reinterpret_cast<unsigned long>(vdso_data_page) & 0x3fff)
		<< "the user's view shares the kernel's colour";
}

TEST(Vdso, Errors)
{
	reset(false, false, false);
	lock_result = -EINTR;
	EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), -EINTR);
	EXPECT_EQ(n_installs, 0) << "no mappings when the wait for the lock is interrupted";
	EXPECT_EQ(unmapped_len, 0u);

	reset(false, false, false);
	unmapped_result = static_cast<unsigned long>(-ENOMEM);
	EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), -ENOMEM);
	EXPECT_EQ(n_installs, 0);
	EXPECT_FALSE(locked);

	static const struct {
		const char *what;
		bool gic;
		int fail_at, installs;
	} cases[] = {
		{ "the data pages", false, 0, 0 },
		{ "the code", false, 1, 1 },
		{ "the GIC page", true, 1, 1 },
	};
	for (auto &c : cases) {
		reset(c.gic, false, false);
		fail_install_at = c.fail_at;
		EXPECT_EQ(arch_setup_additional_pages(nullptr, 0), -ENOMEM) << c.what;
		EXPECT_EQ(n_installs, c.installs) << c.what << ": what was made stays";
		EXPECT_EQ(test_mm.context.vdso_base, 0u) << c.what;
		EXPECT_FALSE(locked) << c.what;
	}
}

TEST(Vdso, VvarFault)
{
	reset(false, false, false);
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	const install *vvar = find("[vvar]");
	ASSERT_TRUE(vvar && vvar->spec->fault);
	vm_area_struct *vma = &areas[vvar - installs];
	unsigned long data_pfn = DATA_PHYS >> 12;
	page *ns_page = &test_pages[9];

	static const struct {
		const char *what;
		bool timens;
		unsigned long slot;
		vm_fault_t result;
		int n;
		unsigned long off[2];
		bool ns_pfn[2];
	} cases[] = {
		{ "slot 0: the clock data", false, 0, 0x100, 1, { 0, 0 }, { false, false } },
		{ "slot 1 outside a namespace", false, 1, VM_FAULT_SIGBUS, 0, {}, {} },
		{ "slot 2", false, 2, VM_FAULT_SIGBUS, 0, {}, {} },
		{ "slot 3", false, 3, VM_FAULT_SIGBUS, 0, {}, {} },
		{ "slot 0 in a namespace: both pages", true, 0, 0x100, 2, { 4096, 0 }, { false, true } },
		{ "slot 1 in a namespace: the clock data", true, 1, 0x100, 1, { 0, 0 }, { false, false } },
		{ "slot 2 in a namespace", true, 2, VM_FAULT_SIGBUS, 0, {}, {} },
	};
	for (auto &c : cases) {
		n_inserts = 0;
		timens_page = c.timens ? ns_page : nullptr;
		fault_context vmf = {};
		vmf.area = vma;
		vmf.page_index = c.slot;
		vmf.address = vma->vm_start + c.slot * 4096;
		EXPECT_EQ(vvar->spec->fault(vvar->spec, vma, &vmf), c.result) << c.what;
		ASSERT_EQ(n_inserts, c.n) << c.what;
		for (int i = 0; i < c.n; i++) {
			EXPECT_EQ(inserts[i].addr, vmf.address + c.off[i]) << c.what;
			EXPECT_EQ(inserts[i].pfn, c.ns_pfn[i] ? page_to_pfn(ns_page) : data_pfn) << c.what;
		}
	}

	// A failed insertion of the namespace's second slot ends the fault.
	n_inserts = 0;
	timens_page = ns_page;
	insert_result = VM_FAULT_OOM;
	fault_context vmf = {};
	vmf.area = vma;
	vmf.page_index = 0;
	vmf.address = vma->vm_start;
	EXPECT_EQ(vvar->spec->fault(vvar->spec, vma, &vmf), VM_FAULT_OOM);
	EXPECT_EQ(n_inserts, 1);
}

TEST(Vdso, MoveFollowsTheCode)
{
	reset(false, false, false);
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	const install *code = find("[vdso]");
	ASSERT_TRUE(code && code->spec->mremap);
	vm_area_struct moved = {};
	moved.vm_start = 0x60000000;
	EXPECT_EQ(code->spec->mremap(code->spec, &moved), 0);
	EXPECT_EQ(test_mm.context.vdso_base, 0x60000000u);
	ASSERT_TRUE(code->spec->pages);
}

} // namespace
