// The page-table entry interface on a table in host memory. The walker fakes
// record the even/odd pair as it stands when the walker stops and when it
// starts again: every write must fall between the two, so that the walker
// never loads a half-written pair.
#include <arch/pgtable.h>
#include <gtest/gtest.h>

#include <vector>

unsigned long _page_cachable_default;

namespace {

struct pair_state {
	u32 even, odd;
	bool operator==(const pair_state &o) const { return even == o.even && odd == o.odd; }
};

alignas(4096) pte_t table[PTRS_PER_PTE];
unsigned int stop_depth;
std::vector<pair_state> at_stop, at_start;
unsigned int watched;	// even index of the pair the fakes record

pair_state pair_now() { return { table[watched].pte, table[watched + 1].pte }; }

} // namespace

void htw_stop()
{
	if (!stop_depth++)
		at_stop.push_back(pair_now());
}

void htw_start()
{
	ASSERT_GT(stop_depth, 0u) << "walker started without a stop";
	if (!--stop_depth)
		at_start.push_back(pair_now());
}

namespace {

constexpr u32 G = _PAGE_GLOBAL;
constexpr u32 CACHED = 3u << _CACHE_SHIFT;
// A mapped kernel entry of frame pfn, and a user-style entry without the global bit.
constexpr u32 kernel_entry(unsigned long pfn)
{
	return pte_val(pfn_pte(pfn, __pgprot(__PAGE_KERNEL | CACHED)));
}
constexpr u32 user_entry(unsigned long pfn)
{
	return pte_val(pfn_pte(pfn, __pgprot(_PAGE_PRESENT | _PAGE_VALID | CACHED)));
}

struct pair_case {
	const char *what;
	bool odd;		// the entry written is the odd one of the pair
	u32 entry, partner;	// before
	bool clear;		// pte_clear, else set_pte with value
	u32 value;
	u32 entry_after, partner_after;
};

const pair_case pair_cases[] = {
	{ "global entry, empty partner", false, 0, 0, false, kernel_entry(5), kernel_entry(5), G },
	{ "global odd entry, empty partner", true, 0, 0, false, kernel_entry(5), kernel_entry(5), G },
	{ "global entry, global-only partner", false, G, G, false, kernel_entry(5), kernel_entry(5), G },
	{ "global entry, mapped partner", false, G, kernel_entry(9), false, kernel_entry(5),
	  kernel_entry(5), kernel_entry(9) },
	{ "non-global entry leaves its partner", false, 0, 0, false, user_entry(5), user_entry(5), 0 },
	{ "clear beside a mapped global partner", false, kernel_entry(5), kernel_entry(9), true, 0, G,
	  kernel_entry(9) },
	{ "clear beside a global-only partner", true, kernel_entry(5), G, true, 0, G, G },
	{ "clear beside an empty partner", false, user_entry(5), 0, true, 0, 0, 0 },
};

TEST(Pgtable, PairRuleWithTheWalkerStopped)
{
	for (const pair_case &c : pair_cases) {
		SCOPED_TRACE(c.what);
		watched = 100;
		unsigned int idx = watched + (c.odd ? 1 : 0);
		unsigned int other = watched + (c.odd ? 0 : 1);
		table[idx].pte = c.entry;
		table[other].pte = c.partner;
		const pair_state before = pair_now();
		at_stop.clear();
		at_start.clear();

		if (c.clear)
			pte_clear(&table[idx]);
		else
			set_pte(&table[idx], __pte(c.value));

		EXPECT_EQ(table[idx].pte, c.entry_after);
		EXPECT_EQ(table[other].pte, c.partner_after);
		// One stop before anything was written, one start after everything was.
		ASSERT_EQ(at_stop.size(), 1u);
		ASSERT_EQ(at_start.size(), 1u);
		EXPECT_TRUE(at_stop[0] == before);
		EXPECT_TRUE(at_start[0] == pair_now());
		EXPECT_EQ(stop_depth, 0u);
		// The neighbouring pairs are never touched.
		EXPECT_EQ(table[watched - 1].pte, 0u);
		EXPECT_EQ(table[watched + 2].pte, 0u);
	}
}

// The kernel protection takes the processor's cache attribute, whatever it is.
TEST(Pgtable, KernelProtectionFollowsTheCacheAttribute)
{
	for (unsigned long cca : { 2ul, 3ul, 5ul }) {
		_page_cachable_default = cca << _CACHE_SHIFT;
		pte_t p = pfn_pte(0x9abcd, PAGE_KERNEL);
		EXPECT_EQ(pte_val(p), 0x9abcd000u | static_cast<u32>(cca << _CACHE_SHIFT) | 0x1cfu) << cca;
		EXPECT_EQ(pte_pfn(p), 0x9abcdul);
		EXPECT_TRUE(pte_present(p));
		EXPECT_FALSE(pte_none(p));
	}
	EXPECT_TRUE(pte_none(__pte(0)));
	EXPECT_TRUE(pte_none(__pte(G)));
	EXPECT_FALSE(pte_present(__pte(G)));
	// A frame without the present bit is neither empty nor present.
	EXPECT_FALSE(pte_none(__pte(0x1000)));
	EXPECT_FALSE(pte_present(__pte(0x1000)));
}

// A directory entry covers 4 MiB: the page index is the 10 bits below it.
TEST(Pgtable, Indexes)
{
	EXPECT_EQ(pgd_index(0xc0123456ul), 0x300u);
	EXPECT_EQ(pte_index(0xc0123456ul), 0x123u);
	EXPECT_EQ(pte_index(0xffbff000ul), 0x3ffu);
	pgd_t pgd = { reinterpret_cast<unsigned long>(table) };
	EXPECT_EQ(pte_offset_kernel(&pgd, 0xff9ff123ul), &table[0x1ff]);
}

} // namespace
