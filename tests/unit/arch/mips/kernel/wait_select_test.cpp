// Which wait routine the idle loop gets: by processor type, the revision in the
// processor ID and Config7's WII bit, release 6 first and "nowait" before all.
#include <gtest/gtest.h>

#include <arch/cpu-info.h>
#include <arch/cpu.h>
#include <arch/idle.h>
#include <test_support.h>

#include <cstring>

cpu_info_record cpu_data[NR_CPUS];

namespace {

u32 config7;
int wait_calls[4];

} // namespace

u32 host_read_c0(unsigned int reg, unsigned int sel)
{
	return reg == 16 && sel == 7 ? config7 : 0;
}

// The routines themselves are processor code; here they only need distinct addresses.
extern "C" void r4k_wait() { wait_calls[0]++; }
extern "C" void r4k_wait_irqoff() { wait_calls[1]++; }
extern "C" void rm7k_wait_irqoff() { wait_calls[2]++; }
extern "C" void au1k_wait() { wait_calls[3]++; }

namespace {

using wait_fn = void (*)();

wait_fn select(unsigned int type, u32 prid, u32 c7, int isa = ISA_M32R2)
{
	boot_cpu_data.cpu_type = type;
	boot_cpu_data.processor_id = prid;
	boot_cpu_data.isa_levels = isa;
	config7 = c7;
	cpu_wait = nullptr;
	check_wait();
	return cpu_wait;
}

constexpr u32 WII = 1u << 31;

TEST(WaitSelect, ByTypeRevisionAndConfig7)
{
	static const struct {
		const char *what;
		unsigned int type;
		u32 prid, config7;
		wait_fn want;
	} cases[] = {
		{ "24K", CPU_TYPE_24K, 0x00019300, 0, r4k_wait },
		{ "24K waking on disabled interrupts", CPU_TYPE_24K, 0x00019300, WII, r4k_wait_irqoff },
		{ "34K", CPU_TYPE_34K, 0x00019500, 0, r4k_wait },
		{ "P5600", CPU_TYPE_P5600, 0x0001a800, 0, r4k_wait },
		{ "generic QEMU with WII", CPU_TYPE_QEMU_GENERIC, 0x0000ff00, WII, r4k_wait_irqoff },
		{ "74K before revision 0x44", CPU_TYPE_74K, 0x00019743, 0, r4k_wait },
		{ "74K from revision 0x44", CPU_TYPE_74K, 0x00019744, 0, r4k_wait_irqoff },
		{ "4Kc ignores WII", CPU_TYPE_4KC, 0x00018000, WII, r4k_wait },
		{ "25Kf", CPU_TYPE_25KF, 0x00018100, 0, r4k_wait },
		{ "Octeon II", CPU_TYPE_OCTEON2, 0x000d9300, 0, r4k_wait },
		{ "R49xx", CPU_TYPE_R49XX, 0x00000e00, 0, r4k_wait_irqoff },
		{ "RM7000", CPU_TYPE_RM7000, 0x00002700, 0, rm7k_wait_irqoff },
		{ "Alchemy", CPU_TYPE_ALCHEMY, 0x03030200, 0, au1k_wait },
		{ "Loongson 64 from 0x6308", CPU_TYPE_LOONGSON64, 0x00006308, 0, r4k_wait },
		{ "Loongson 64 with 0x61 in bits 8-15", CPU_TYPE_LOONGSON64, 0x00006103, 0, r4k_wait },
		{ "older Loongson 64", CPU_TYPE_LOONGSON64, 0x00006305, 0, nullptr },
		{ "P6600", CPU_TYPE_P6600, 0x0001a900, 0, nullptr },
		{ "unknown", CPU_TYPE_UNKNOWN, 0, 0, nullptr },
	};
	wait_disabled = false;
	for (auto &c : cases)
		EXPECT_EQ(select(c.type, c.prid, c.config7), c.want) << c.what;
}

TEST(WaitSelect, ReleaseSixWaitsWithInterruptsOff)
{
	wait_disabled = false;
	EXPECT_EQ(select(CPU_TYPE_P6600, 0x0001a900, 0, ISA_M32R2 | ISA_M32R6), r4k_wait_irqoff);
	EXPECT_EQ(select(CPU_TYPE_24K, 0x00019300, 0, ISA_M32R2 | ISA_M32R6), r4k_wait_irqoff);
}

TEST(WaitSelect, NowaitLeavesNoRoutine)
{
	wait_disabled = true;
	test_log_clear();
	EXPECT_EQ(select(CPU_TYPE_24K, 0x00019300, 0), nullptr);
	EXPECT_NE(strstr(test_log_text(), "Wait instruction disabled.\n"), nullptr);
	wait_disabled = false;
}

} // namespace
