// The generated clear_page and copy_page run on real buffers under qemu-mips.
#include <arch/cpu-info.h>
#include <arch/page.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

cpu_info_record cpu_data[NR_CPUS];

// The routine areas, in a page of their own that the test makes executable.
__asm__(".pushsection .data\n"
	".balign 4096\n"
	".globl __clear_page_start\n__clear_page_start:\n.space 296\n.globl __clear_page_end\n__clear_page_end:\n"
	".globl __copy_page_start\n__copy_page_start:\n.space 1352\n.globl __copy_page_end\n__copy_page_end:\n"
	".balign 4096\n"
	".popsection\n");
extern "C" u32 __clear_page_start[], __clear_page_end[], __copy_page_start[];

namespace {

alignas(4096) unsigned char area[3 * 4096];

TEST(Page, GeneratedRoutinesClearAndCopy)
{
	cpu_data[0].dcache.line_size = 32;
	cpu_data[0].isa_levels = ISA_M32R2;
	build_clear_page();
	build_copy_page();
	ASSERT_EQ(syscall(__NR_mprotect, reinterpret_cast<unsigned long>(__clear_page_start), 4096, 7), 0);

	// The worked example: 29 words, prefetching 128 bytes ahead with hint 30.
	EXPECT_EQ(__clear_page_start[0], 0x34860f80u);	// ori a2, a0, 3968
	EXPECT_EQ(__clear_page_start[1], 0xcc9e0000u);	// pref 30, 0(a0)
	EXPECT_EQ(__clear_page_start[27], 0x03e00008u);	// jr ra
	EXPECT_EQ(__clear_page_start[28], 0u);
	EXPECT_EQ(__copy_page_start[0], 0x34860f00u);	// ori a2, a0, 3840
	EXPECT_EQ(__copy_page_start[1], 0xcca40000u);	// pref 4, 0(a1)

	// A page in the middle, canaries on both sides.
	unsigned char *dst = area + 4096;
	for (unsigned int i = 0; i < sizeof(area); i++)
		area[i] = static_cast<unsigned char>(i * 7 + 1);
	auto clear = reinterpret_cast<void (*)(void *)>(__clear_page_start);
	clear(dst);
	for (unsigned int i = 0; i < sizeof(area); i++) {
		unsigned char want = (i >= 4096 && i < 8192) ? 0 : static_cast<unsigned char>(i * 7 + 1);
		ASSERT_EQ(area[i], want) << "byte " << i;
	}

	alignas(4096) static unsigned char src[4096];
	for (unsigned int i = 0; i < 4096; i++)
		src[i] = static_cast<unsigned char>(i ^ (i >> 8) ^ 0x5a);
	auto copy = reinterpret_cast<void (*)(void *, void *)>(__copy_page_start);
	copy(dst, src);
	for (unsigned int i = 0; i < 4096; i++)
		ASSERT_EQ(dst[i], src[i]) << "byte " << i;
	EXPECT_EQ(area[4095], static_cast<unsigned char>(4095 * 7 + 1));
	EXPECT_EQ(area[8192], static_cast<unsigned char>(8192 * 7 + 1));

	// A second build leaves the routine alone.
	u32 first = __clear_page_start[1];
	cpu_data[0].dcache.line_size = 16;
	build_clear_page();
	EXPECT_EQ(__clear_page_start[1], first);
}

} // namespace
