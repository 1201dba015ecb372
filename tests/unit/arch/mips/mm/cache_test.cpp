// The cache driver over simulated configuration registers: the primary-cache
// decoding of the three QEMU cores and the operations it issues, recorded one
// cache instruction at a time (the emulator models no caches to look at).
#include <arch/cacheflush.h>
#include <arch/cpu-info.h>
#include <arch/cpu-probe.h>
#include <arch/mips-cm.h>
#include <vorna/syscalls.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "../cpu_fixture.h"

volatile void *gcr_base;

namespace {

struct op {
	unsigned int code;	// cache op, or SYNC / IHB
	unsigned long addr;
	bool user;
	bool operator==(const op &o) const { return code == o.code && addr == o.addr && user == o.user; }
};
constexpr unsigned int SYNC = 0x100, IHB = 0x200;

std::vector<op> ops;
unsigned int clear_builds, copy_builds;

} // namespace

void host_cache_op(unsigned int code, unsigned long addr, bool user) { ops.push_back({ code, addr, user }); }
void host_cache_sync() { ops.push_back({ SYNC, 0, false }); }
void host_instruction_hazard() { ops.push_back({ IHB, 0, false }); }
void build_clear_page() { clear_builds++; }
void build_copy_page() { copy_builds++; }

// The trap code's side of the cache-error vector.
void (*board_cache_error_setup)();
extern "C" char except_vec2_generic[0x80];
char except_vec2_generic[0x80];
struct uncached_install {
	unsigned long offset;
	const void *addr;
	unsigned long size;
} installed;
void set_uncached_handler(unsigned long offset, const void *addr, unsigned long size)
{
	installed = { offset, addr, size };
}

namespace {

constexpr unsigned int CONFIG = 16;

struct core {
	const char *what;
	u32 prid;
	u32 config[8];
};

// Register values as QEMU's malta reports them.
constexpr core qemu_24kf = { "24Kf", 0x00019300, { 0x80008482, 0x9e190c8f, 0x80000000 } };
constexpr core qemu_34kf = { "34Kf", 0x00019500, { 0x80008482, 0xfe190c8f, 0x80000000, 0x00000424 } };
constexpr core qemu_p5600 = { "P5600", 0x0001a800,
			      { 0x80048482, 0xfea3519b, 0x80000000, 0xbf0030a0, 0xc01c0000, 0x10000038 } };

// Config1 with the given cache fields (sets code, line code, associativity code).
constexpr u32 config1(u32 is, u32 il, u32 ia, u32 ds, u32 dl, u32 da)
{
	return 0x9e000000u | is << 22 | il << 19 | ia << 16 | ds << 13 | dl << 10 | da << 7;
}

class Cache : public ::testing::Test {
protected:
	u8 gcr[0x400];

	void SetUp() override
	{
		fake_reset();
		memset(static_cast<void *>(cpu_data), 0, sizeof(cpu_data));
		gcr_base = nullptr;
		ops.clear();
		shm_align_mask = 0xfff;
	}

	void load(const core &k)
	{
		cp0.reg[15][0] = k.prid;
		for (unsigned int i = 0; i < 8; i++)
			cp0.reg[CONFIG][i] = k.config[i];
		cp0.wmask[CONFIG][0] = 7;
		cp0.wmask[CONFIG][6] = 0xffffffff;
		cp0.wmask[12][0] = 0xffffffff;
	}

	// Probes the CPU, then the caches, and forgets the start-up flush.
	cpu_info_record &init(const core &k, u32 cfg1 = 0, u32 cfg7 = 0)
	{
		load(k);
		cpu_probe();
		if (cfg1)
			cp0.reg[CONFIG][1] = cfg1;
		cp0.reg[CONFIG][7] = cfg7;
		cpu_cache_init();
		ops.clear();
		return cpu_data[0];
	}

	void set_gcr(unsigned int off, u32 v)
	{
		for (int i = 0; i < 4; i++)
			gcr[off + i] = u8(v >> (24 - 8 * i));
	}
};

std::vector<op> lines(unsigned int code, unsigned long from, unsigned long to, unsigned long step,
		      bool user = false)
{
	std::vector<op> v;
	for (unsigned long a = from; a < to; a += step)
		v.push_back({ code, a, user });
	return v;
}

std::vector<op> cat(std::initializer_list<std::vector<op>> parts)
{
	std::vector<op> v;
	for (auto &p : parts)
		v.insert(v.end(), p.begin(), p.end());
	return v;
}

TEST_F(Cache, QemuCores)
{
	static const struct {
		const core *k;
		cache_geometry ic, dc;
		unsigned long shm;
		const char *log;
	} cases[] = {
		{ &qemu_24kf, { 1024, 64, 2, 16, 10, 0 }, { 1024, 64, 2, 16, 10, 0 }, 0xfff,
		  "Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes.\n"
		  "Primary data cache 2kB, 2-way, VIPT, no aliases, linesize 16 bytes\n" },
		{ &qemu_34kf, { 1024, 64, 2, 16, 10, 0 }, { 1024, 64, 2, 16, 10, 0 }, 0xfff,
		  "Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes.\n"
		  "Primary data cache 2kB, 2-way, VIPT, no aliases, linesize 16 bytes\n" },
		{ &qemu_p5600, { 8192, 256, 4, 32, 13, MIPS_CACHE_ALIASES },
		  { 8192, 256, 4, 32, 13, MIPS_CACHE_ALIASES }, 0x1fff,
		  "Primary instruction cache 32kB, VIPT, 4-way, linesize 32 bytes.\n"
		  "Primary data cache 32kB, 4-way, VIPT, cache aliases, linesize 32 bytes\n" },
	};

	for (const auto &t : cases) {
		SCOPED_TRACE(t.k->what);
		SetUp();
		cpu_info_record &c = init(*t.k);
		for (auto [got, want] : { std::pair{ c.icache, t.ic }, std::pair{ c.dcache, t.dc } }) {
			EXPECT_EQ(got.way_size, want.way_size);
			EXPECT_EQ(got.sets, want.sets);
			EXPECT_EQ(got.ways, want.ways);
			EXPECT_EQ(got.line_size, want.line_size);
			EXPECT_EQ(got.way_bit, want.way_bit);
			EXPECT_EQ(got.flags, want.flags);
		}
		EXPECT_EQ(shm_align_mask, t.shm);
		EXPECT_NE(log_text.find(t.log), std::string::npos) << log_text;
		EXPECT_TRUE(c.option_flags & OPT_PREFETCH);
		EXPECT_EQ(c.scache.line_size, 0);
		EXPECT_EQ(log_text.find("secondary"), std::string::npos);
	}
}

TEST_F(Cache, AliasDecision)
{
	// 32 KiB, 4 ways, 32-byte lines on a 24K: aliases unless Config7 says PIPT.
	u32 big = config1(2, 4, 3, 2, 4, 3);
	cpu_info_record &c = init(qemu_24kf, big);
	EXPECT_EQ(c.dcache.flags, MIPS_CACHE_ALIASES);
	EXPECT_EQ(shm_align_mask, 0x1fffu);

	SetUp();
	init(qemu_24kf, big, 1u << 16 | 1u << 10);
	EXPECT_EQ(cpu_data[0].dcache.flags, MIPS_CACHE_PINDEX);
	EXPECT_EQ(cpu_data[0].icache.flags, 0);
	EXPECT_EQ(shm_align_mask, 0xfffu);
	EXPECT_NE(log_text.find("Primary data cache 32kB, 4-way, PIPT, no aliases, linesize 32 bytes\n"),
		  std::string::npos);

	// 16 KiB, 4 ways: a way is one page, no aliases.
	SetUp();
	init(qemu_24kf, config1(1, 4, 3, 1, 4, 3));
	EXPECT_EQ(cpu_data[0].dcache.flags, 0);
	EXPECT_EQ(shm_align_mask, 0xfffu);
}

TEST_F(Cache, CoherenceManagerMarksRemoteStores)
{
	memset(gcr, 0, sizeof(gcr));
	gcr_base = gcr;
	set_gcr(0x30, 0x0600);	// below CM3: the L2 comes from Config2 (none)
	EXPECT_EQ(init(qemu_p5600).icache.flags, MIPS_CACHE_ALIASES | MIPS_CACHE_RISC_REMOTE);
}

TEST_F(Cache, ProbeFailures)
{
	static const struct {
		u32 config0_clear, cfg1;
		const char *msg;
	} cases[] = {
		{ 0, config1(0, 7, 1, 0, 3, 1), "Invalid icache line size" },
		{ 0, config1(0, 3, 1, 0, 7, 1), "Invalid dcache line size" },
		{ 1u << 31, 0, "Don't know how to probe P-caches on this cpu." },
	};
	for (const auto &t : cases) {
		SetUp();
		load(qemu_24kf);
		cpu_probe();
		if (t.cfg1)
			cp0.reg[CONFIG][1] = t.cfg1;
		cp0.reg[CONFIG][0] &= ~t.config0_clear;
		try {
			cpu_cache_init();
			ADD_FAILURE() << "no panic for " << t.msg;
		} catch (const kernel_panic &p) {
			EXPECT_NE(p.message.find(t.msg), std::string::npos) << p.message;
		}
	}
}

TEST_F(Cache, StartUpBuildsPageRoutinesAndSetsCoherency)
{
	clear_builds = copy_builds = 0;
	load(qemu_24kf);
	cpu_probe();
	cpu_cache_init();
	EXPECT_EQ(clear_builds, 1u);
	EXPECT_EQ(copy_builds, 1u);
	// The start-up flush: the whole data cache, sync, the whole instruction cache.
	auto whole = cat({ lines(0x01, 0x80000000, 0x80000400, 16), lines(0x01, 0x80000400, 0x80000800, 16),
			   { { SYNC, 0, false } }, lines(0x00, 0x80000000, 0x80000800, 16) });
	EXPECT_EQ(ops, whole);
	EXPECT_EQ(_page_cachable_default, 2ul << 9);	// QEMU's Config K0 is 2
}

// The cache-error vector: the trap code calls the hook once the exception base
// exists, and it places 0x80 bytes of the template at offset 0x100 (uncached).
TEST_F(Cache, StartUpRegistersTheCacheErrorVector)
{
	board_cache_error_setup = nullptr;
	installed = {};
	load(qemu_p5600);
	cpu_probe();
	cpu_cache_init();
	ASSERT_NE(board_cache_error_setup, nullptr);
	EXPECT_EQ(installed.addr, nullptr);
	board_cache_error_setup();
	EXPECT_EQ(installed.offset, 0x100ul);
	EXPECT_EQ(installed.addr, static_cast<const void *>(except_vec2_generic));
	EXPECT_EQ(installed.size, 0x80ul);
}

TEST_F(Cache, WholeCacheWalksCoverEveryLineOnce)
{
	// 32 KiB 4-way 32-byte lines: every index of every way, one op each.
	init(qemu_p5600);
	r4k_blast_dcache();
	std::set<unsigned long> seen;
	for (auto &o : ops) {
		EXPECT_EQ(o.code, 0x01u);
		seen.insert(o.addr);
	}
	EXPECT_EQ(ops.size(), 1024u);
	EXPECT_EQ(seen.size(), 1024u);
	EXPECT_EQ(*seen.begin(), 0x80000000ul);
	EXPECT_EQ(*seen.rbegin(), 0x80007fe0ul);
}

TEST_F(Cache, IcacheRange)
{
	init(qemu_24kf);
	// Widened to whole 16-byte lines: data written back first, then fetched anew.
	flush_icache_range(0x80001005, 0x80001021);
	auto want = cat({ lines(0x15, 0x80001000, 0x80001030, 16), { { SYNC, 0, false } },
			  lines(0x10, 0x80001000, 0x80001030, 16), { { IHB, 0, false } } });
	EXPECT_EQ(ops, want);

	// A range as large as the data cache walks whole caches instead.
	ops.clear();
	flush_icache_range(0x80010000, 0x80010801);
	auto whole = cat({ lines(0x01, 0x80000000, 0x80000800, 16), { { SYNC, 0, false } },
			   lines(0x00, 0x80000000, 0x80000800, 16), { { IHB, 0, false } } });
	EXPECT_EQ(ops, whole);
}

TEST_F(Cache, CacheflushCall)
{
	init(qemu_p5600);	// a page is smaller than its caches: walked by address
	EXPECT_EQ(sys_cacheflush(0x7ffff000, 0x1000, 3), 0);
	ASSERT_EQ(ops.size(), 2 * 0x1000 / 32 + 2);
	EXPECT_EQ(ops.front(), (op{ 0x15, 0x7ffff000, true }));
	EXPECT_EQ(ops[0x80], (op{ SYNC, 0, false }));
	EXPECT_EQ(ops[0x81], (op{ 0x10, 0x7ffff000, true }));
	EXPECT_EQ(ops.back(), (op{ IHB, 0, false }));

	ops.clear();
	EXPECT_EQ(sys_cacheflush(0x7ffff001, 0x1000, 3), -EFAULT);
	EXPECT_EQ(sys_cacheflush(0x1000, 0x80000001, 3), -EFAULT);
	EXPECT_EQ(sys_cacheflush(0xffffffff, 0, 3), 0);
	EXPECT_TRUE(ops.empty());
}

TEST_F(Cache, DmaInvalidateKeepsEdgeLines)
{
	init(qemu_24kf);
	static const struct {
		unsigned long start, size;
		std::vector<op> want;
	} cases[] = {
		// Partial first and last lines are written back; whole lines dropped.
		{ 0x80002004, 0x38, { { 0x15, 0x80002000, false }, { 0x15, 0x80002030, false },
				      { 0x11, 0x80002010, false }, { 0x11, 0x80002020, false }, { SYNC, 0, false } } },
		{ 0x80002000, 0x20, { { 0x11, 0x80002000, false }, { 0x11, 0x80002010, false }, { SYNC, 0, false } } },
		// Inside one line: one write-back, nothing else.
		{ 0x80002004, 0x8, { { 0x15, 0x80002000, false }, { SYNC, 0, false } } },
		{ 0x80002000, 0x8, { { 0x15, 0x80002000, false }, { SYNC, 0, false } } },
		{ 0x80002008, 0x8, { { 0x15, 0x80002000, false }, { SYNC, 0, false } } },
	};
	for (const auto &t : cases) {
		ops.clear();
		_dma_cache_inv(t.start, t.size);
		EXPECT_EQ(ops, t.want) << std::hex << t.start << " " << t.size;
	}

	ops.clear();
	_dma_cache_wback_inv(0x80002004, 0x18);
	EXPECT_EQ(ops, cat({ lines(0x15, 0x80002000, 0x80002020, 16), { { SYNC, 0, false } } }));

	ops.clear();
	_dma_cache_inv(0x80002000, 0);
	_dma_cache_wback(0x80002000, 0);
	EXPECT_TRUE(ops.empty());
	EXPECT_EQ(warn_count, 2u);
}

TEST_F(Cache, SmallLinesGetTheGenericWalk)
{
	// 4-byte data lines and 8-byte instruction lines: 64 sets, 2 ways.
	init(qemu_24kf, config1(0, 2, 1, 0, 1, 1));
	ASSERT_NE(r4k_blast_dcache, nullptr);
	r4k_blast_dcache();
	EXPECT_EQ(ops, cat({ lines(0x01, 0x80000000, 0x80000100, 4), lines(0x01, 0x80000100, 0x80000200, 4) }));

	ops.clear();
	r4k_blast_icache();
	EXPECT_EQ(ops, lines(0x00, 0x80000000, 0x80000400, 8));

	ops.clear();
	flush_data_cache_page(0x80004000);
	EXPECT_EQ(ops, lines(0x15, 0x80004000, 0x80005000, 4));

	ops.clear();
	_dma_cache_inv(0x80004002, 0x8);
	EXPECT_EQ(ops, (std::vector<op>{ { 0x15, 0x80004000, false }, { 0x15, 0x80004008, false },
					 { 0x11, 0x80004004, false }, { SYNC, 0, false } }));
}

TEST_F(Cache, PageRoutines)
{
	init(qemu_p5600);
	flush_data_cache_page(0x80004000);
	EXPECT_EQ(ops, lines(0x15, 0x80004000, 0x80005000, 32));
}

TEST_F(Cache, SecondaryCacheFromTheManager)
{
	memset(gcr, 0, sizeof(gcr));
	gcr_base = gcr;
	set_gcr(0x30, 0x0800);
	// 512 sets (code 3), 32-byte lines (code 4), 8 ways; a prefetcher with 2 units.
	set_gcr(0x130, 3u << 12 | 4u << 8 | 7);
	set_gcr(0x300, 2);
	cpu_info_record &c = init(qemu_p5600);
	EXPECT_EQ(c.scache.sets, 512);
	EXPECT_EQ(c.scache.ways, 8);
	EXPECT_EQ(c.scache.line_size, 32);
	EXPECT_EQ(c.scache.way_size, 16384u);
	EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, 0);
	EXPECT_TRUE(c.option_flags & OPT_INCLUSIVE_PCACHES);
	EXPECT_NE(log_text.find("MIPS secondary cache 128kB, 8-way, linesize 32 bytes.\n"), std::string::npos);
	EXPECT_EQ(read_gcr(0x300), 0xfffff102u);
	EXPECT_EQ(read_gcr(0x308) & 0x1ff, 0x1ffu);
	EXPECT_EQ(bcops->bc_prefetch_is_enabled(), 1);

	// Inclusive caches: DMA goes to the L2 alone, edges kept.
	_dma_cache_inv(0x80002010, 0x40);
	EXPECT_EQ(ops, (std::vector<op>{ { 0x17, 0x80002000, false }, { 0x17, 0x80002040, false },
					 { 0x13, 0x80002020, false }, { SYNC, 0, false } }));

	set_gcr(0x130, 1u << 20 | 3u << 12 | 4u << 8 | 7);	// bypassed
	SetUp();
	gcr_base = gcr;
	EXPECT_EQ(init(qemu_p5600).scache.line_size, 0);
}

TEST_F(Cache, ProtectionTable)
{
	init(qemu_p5600);	// has execute inhibit
	const u32 base = 2u << 9 | 0x01;
	static const struct {
		unsigned long flags;
		u32 extra;
	} cases[] = {
		{ 0, 0x30 }, { 1, 0x10 }, { 2, 0x30 }, { 3, 0x10 }, { 4, 0 }, { 7, 0 },
		{ 8, 0x30 }, { 9, 0x10 }, { 10, 0x32 }, { 11, 0x12 }, { 12, 0 }, { 14, 0x02 }, { 15, 0x02 },
	};
	for (const auto &t : cases)
		EXPECT_EQ(vm_get_page_prot(t.flags), base | t.extra) << t.flags;
	EXPECT_EQ(vm_get_page_prot(0x12), vm_get_page_prot(2));
}

} // namespace
