// The vDSO of every program: its code image (built from arch/mips/vdso and
// carried in the kernel), the clock data pages below it and, with the GIC, the
// controller's user page below those, mapped at a random offset under the top
// of the user stack area.
#include <arch/abi.h>
#include <arch/page.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/panic.h>

// The image and its end (arch/mips/vdso/image.S).
extern "C" const char vdso_image_data[];
extern "C" const char vdso_image_end[];

namespace {

constexpr unsigned long VDSO_SIZE = 8192;
constexpr unsigned long VDSO_PAGES = VDSO_SIZE / PAGE_SIZE;
// The trampolines' offsets in the image (arch/mips/vdso/vdso.lds).
constexpr unsigned long VDSO_OFF_RT_SIGRETURN = 0x1220;
constexpr unsigned long VDSO_OFF_SIGRETURN = 0x1228;

page *vdso_pages[VDSO_PAGES + 1];

} // namespace

mips_vdso_image vdso_image_record = {
	.size = VDSO_SIZE,
	.data = vdso_image_data,
	.off_sigreturn = VDSO_OFF_SIGRETURN,
	.off_rt_sigreturn = VDSO_OFF_RT_SIGRETURN,
	.pages = vdso_pages,
};

static int init_vdso()
{
	// The build pads the image to whole pages; its pages are mapped as they are.
	BUG_ON(reinterpret_cast<unsigned long>(vdso_image_data) & (PAGE_SIZE - 1));
	BUG_ON(static_cast<unsigned long>(vdso_image_end - vdso_image_data) != VDSO_SIZE);
	for (unsigned long i = 0; i < VDSO_PAGES; i++)
		vdso_pages[i] = virt_to_page(vdso_image_data + i * PAGE_SIZE);
	return 0;
}
subsys_initcall(init_vdso);
