// The micro-assembler: every emitter and every fix-up against words made by GNU as
// (uasm_golden.h, generated at build time by uasm_golden.py), then what no
// assembler can tell: the warnings, the moving of code, the address halves.
#include <gtest/gtest.h>

#include <arch/uasm.h>
#include <vorna/kernel.h>
#include <vorna/string.h>
#include <warn_record.h>

namespace {

struct uasm_ctx {
	u32 *p;
	uasm_label_rec *l;
	uasm_reloc_rec *r;
};

struct uasm_golden_run {
	u32 count;
	u32 word;
};

struct uasm_golden_case {
	const char *what;
	void (*emit)(uasm_ctx &c);
	unsigned int first_run;
	unsigned int nruns;
	unsigned int nwords;	// as GNU as wrote them
};

#include "uasm_golden.h"

constexpr unsigned int CODE_WORDS = 32800;	// the longest case is 32769 words
u32 code[CODE_WORDS];
u32 moved_code[CODE_WORDS];
uasm_label_rec labels[8];
uasm_reloc_rec relocs[8];

unsigned int emit_case(const uasm_golden_case &gc, u32 *buf)
{
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	uasm_ctx c = {buf, labels, relocs};
	gc.emit(c);
	return c.p - buf;
}

// Compares buf with the case's golden words; reports the first difference only.
void expect_golden(const uasm_golden_case &gc, const u32 *buf)
{
	unsigned int i = 0;

	for (unsigned int r = gc.first_run; r < gc.first_run + gc.nruns; r++) {
		const uasm_golden_run &run = uasm_golden_runs[r];
		for (u32 k = 0; k < run.count; k++, i++) {
			if (buf[i] != run.word) {
				EXPECT_EQ(buf[i], run.word) << gc.what << ", word " << i;
				return;
			}
		}
	}
}

TEST(UasmGolden, EveryCaseMatchesGnuAs)
{
	for (const uasm_golden_case &gc : uasm_golden_cases) {
		unsigned int warns = warn_count;
		unsigned int n = emit_case(gc, code);

		uasm_resolve_relocs(relocs, labels);
		EXPECT_EQ(warn_count, warns) << gc.what;
		ASSERT_EQ(n, gc.nwords) << gc.what;
		expect_golden(gc, code);
	}
}

// Built at one place, moved with its labels and relocations, resolved at the other.
TEST(UasmGolden, MovedCodeMatchesGnuAs)
{
	for (const uasm_golden_case &gc : uasm_golden_cases) {
		u32 *first = code + 3;
		unsigned int n = emit_case(gc, first);

		ASSERT_LE(n + 2, CODE_WORDS - 3) << gc.what;
		memset(moved_code, 0xa5, (n + 2) * sizeof(u32));
		uasm_copy_handler(relocs, labels, first, first + n, moved_code + 1);
		uasm_resolve_relocs(relocs, labels);
		expect_golden(gc, moved_code + 1);
		EXPECT_EQ(moved_code[0], 0xa5a5a5a5u) << gc.what;
		EXPECT_EQ(moved_code[n + 1], 0xa5a5a5a5u) << gc.what;
	}
}

// The Loongson page-walk instructions: no assembler here knows them, so these words
// are worked out by hand from their fixed bits and fields.
TEST(Uasm, LoongsonPageWalk)
{
	struct {
		unsigned int a, b, c;
		u32 lddir;	// lddir a, b, c: rt, rs, rd
		u32 ldpte;	// ldpte a, b: rs, rd
	} const cases[] = {
		{0, 0, 0, 0xc8000098, 0xc80000d8},
		{31, 0, 0, 0xc81f0098, 0xcbe000d8},
		{0, 31, 0, 0xcbe00098, 0xc800f8d8},
		{0, 0, 31, 0xc800f898, 0xc80000d8},
		{26, 27, 3, 0xcb7a1898, 0xcb40d8d8},
	};

	for (const auto &t : cases) {
		u32 *p = code;
		uasm_i_lddir(p, t.a, t.b, t.c);
		uasm_i_ldpte(p, t.a, t.b);
		ASSERT_EQ(p, code + 2);
		EXPECT_EQ(code[0], t.lddir) << t.a << " " << t.b << " " << t.c;
		EXPECT_EQ(code[1], t.ldpte) << t.a << " " << t.b;
	}
}

const char overflow[] = "Micro-assembler field overflow\n";
const char misaligned[] = "Invalid micro-assembler branch target\n";

// An operand outside its field warns once, and the masked value is still emitted.
TEST(Uasm, OutOfRangeOperandsWarnAndAreMasked)
{
	struct {
		const char *what;
		void (*emit)(u32 *&p);
		u32 word;
		const char *text;
	} const cases[] = {
		{"register 32", [](u32 *&p) { uasm_i_addu(p, 32, 4, 5); }, 0x00850021, overflow},
		{"cache operation 32", [](u32 *&p) { uasm_i_cache(p, 32, 0, 5); }, 0xbca00000, overflow},
		{"shift 32", [](u32 *&p) { uasm_i_sll(p, 2, 3, 32); }, 0x00031000, overflow},
		{"addiu 32768", [](u32 *&p) { uasm_i_addiu(p, 4, 5, 32768); }, 0x24a48000, overflow},
		{"addiu -32769", [](u32 *&p) { uasm_i_addiu(p, 4, 5, -32769); }, 0x24a47fff, overflow},
		{"lw offset 32768", [](u32 *&p) { uasm_i_lw(p, 4, 32768, 5); }, 0x8ca48000, overflow},
		{"lui 0xa035", [](u32 *&p) { uasm_i_lui(p, 4, 0xa035); }, 0x3c04a035, overflow},
		{"ori 0x10000", [](u32 *&p) { uasm_i_ori(p, 4, 5, 0x10000); }, 0x34a40000, overflow},
		{"branch 131072 ahead", [](u32 *&p) { uasm_i_beq(p, 3, 4, 131072); }, 0x10640000, overflow},
		{"branch 131076 behind",
		 [](u32 *&p) { uasm_i_beq(p, 3, 4, static_cast<unsigned int>(-131076)); }, 0x1064ffff, overflow},
		{"branch 2 ahead", [](u32 *&p) { uasm_i_bne(p, 3, 0, 2); }, 0x14600000, misaligned},
		{"jump with region bits", [](u32 *&p) { uasm_i_j(p, 0x80123454); }, 0x08048d15, overflow},
		{"jump to 2 past a word", [](u32 *&p) { uasm_i_j(p, 0x00123456); }, 0x08048d15, overflow},
		{"select 8", [](u32 *&p) { uasm_i_mfc0(p, 4, 12, 8); }, 0x40046000, overflow},
		{"break code 0x100000", [](u32 *&p) { uasm_i_break(p, 0x100000); }, 0x0000000d, overflow},
	};

	for (const auto &t : cases) {
		unsigned int warns = warn_count;
		u32 *p = code;

		warn_text[0] = '\0';
		t.emit(p);
		EXPECT_EQ(p, code + 1) << t.what;
		EXPECT_EQ(code[0], t.word) << t.what;
		EXPECT_EQ(warn_count, warns + 1) << t.what;
		EXPECT_STREQ(warn_text, t.text) << t.what;
	}
}

// The branch field reaches 131072 bytes behind the word after the branch (GNU as
// agrees, in the golden cases) but only 131068 ahead.
TEST(Uasm, BranchOneWordTooFarAheadWarnsWhenResolved)
{
	u32 *p = code;
	uasm_label_rec *l = labels;
	uasm_reloc_rec *r = relocs;

	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	uasm_il_bnez(p, r, 3, 1);
	for (int i = 0; i < 32768; i++)
		uasm_i_sll(p, 0, 0, 0);
	uasm_build_label(l, p, 1);

	unsigned int warns = warn_count;
	EXPECT_EQ(code[0], 0x14600000u);
	uasm_resolve_relocs(relocs, labels);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_STREQ(warn_text, overflow);
	EXPECT_EQ(code[0], 0x14600000u);
}

TEST(Uasm, BranchToLabelTwoBytesAwayWarns)
{
	u32 *p = code;
	uasm_label_rec *l = labels;
	uasm_reloc_rec *r = relocs;

	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	uasm_il_bnez(p, r, 3, 5);
	uasm_i_sll(p, 0, 0, 0);
	// Only the address is looked at, never the word behind it.
	uasm_build_label(l, reinterpret_cast<u32 *>(reinterpret_cast<char *>(code + 1) + 2), 5);

	unsigned int warns = warn_count;
	uasm_resolve_relocs(relocs, labels);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_STREQ(warn_text, misaligned);
	EXPECT_EQ(code[0], 0x14600000u);
}

// Arrays end at the first record with id 0; what lies behind it is not read.
TEST(Uasm, ResolveStopsAtTheTerminators)
{
	u32 *p = code;

	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	uasm_label_rec *l = labels;
	uasm_reloc_rec *r = relocs;
	uasm_il_beqz(p, r, 2, 1);
	uasm_il_beqz(p, r, 2, 2);
	uasm_build_label(l, code + 4, 1);
	l++;				// a terminator between the labels
	uasm_build_label(l, code + 8, 2);
	r++;				// and behind the relocations
	*r = {code + 2, 99, 1};		// a type that would stop the kernel

	uasm_resolve_relocs(relocs, labels);
	EXPECT_EQ(code[0], 0x10400003u);	// beq $2, $0, +12
	EXPECT_EQ(code[1], 0x10400000u);	// label 2 was never seen
}

TEST(Uasm, CopyHandlerMovesOnlyWhatLiesInTheRange)
{
	u32 src[6] = {1, 2, 3, 4, 5, 6};
	u32 dst[8];
	u32 elsewhere[1];
	uasm_label_rec lab[] = {
		{src, 1}, {src + 3, 2}, {src + 4, 3}, {elsewhere, 4}, {nullptr, 0},
	};
	uasm_reloc_rec rel[] = {
		{src + 1, R_MIPS_PC16, 1}, {src + 4, R_MIPS_PC16, 2}, {src + 5, R_MIPS_PC16, 2},
		{nullptr, 0, 0},
	};

	memset(dst, 0, sizeof(dst));
	uasm_copy_handler(rel, lab, src, src + 4, dst + 2);
	const u32 want[8] = {0, 0, 1, 2, 3, 4, 0, 0};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(dst[i], want[i]) << "word " << i;
	EXPECT_EQ(lab[0].addr, dst + 2);
	EXPECT_EQ(lab[1].addr, dst + 5);
	EXPECT_EQ(lab[2].addr, src + 4);	// end is not part of the range
	EXPECT_EQ(lab[3].addr, elsewhere);
	EXPECT_EQ(rel[0].addr, dst + 3);
	EXPECT_EQ(rel[1].addr, src + 4);
	EXPECT_EQ(rel[2].addr, src + 5);
}

TEST(Uasm, AddressHalvesAddUpToTheValue)
{
	static const u32 edges[] = {
		0, 1, 0x7fff, 0x8000, 0xffff, 0x10000, 0xa0348000, 0x7fff8000,
		0x7fffffff, 0x80000000, 0xffff7fff, 0xffff8000, 0xffffffff,
	};
	u32 v = 0x12345678;

	for (unsigned int i = 0; i < ARRAY_SIZE(edges) + 1000; i++) {
		if (i < ARRAY_SIZE(edges))
			v = edges[i];
		else
			v = v * 1664525 + 1013904223;
		int hi = uasm_rel_hi(v), lo = uasm_rel_lo(v);
		EXPECT_GE(hi, -32768) << v;
		EXPECT_LE(hi, 32767) << v;
		EXPECT_GE(lo, -32768) << v;
		EXPECT_LE(lo, 32767) << v;
		EXPECT_EQ((static_cast<u32>(hi) << 16) + static_cast<u32>(lo), v) << v;
	}
	EXPECT_EQ(uasm_rel_hi(0xa0348000), -24523);
	EXPECT_EQ(uasm_rel_lo(0xa0348000), -32768);
}

TEST(Uasm, LoadAddressCostsOneWordWhenTheLowerHalfIsZero)
{
	u32 *p = code;

	UASM_i_LA(p, 4, 0xa0348000);
	ASSERT_EQ(p, code + 2);
	EXPECT_EQ(code[0], 0x3c04a035u);	// lui $4, 0xa035 (given as -24523)
	EXPECT_EQ(code[1], 0x24848000u);	// addiu $4, $4, -32768
	UASM_i_LA(p, 4, 0xa0340000);
	ASSERT_EQ(p, code + 3);
	EXPECT_EQ(code[2], 0x3c04a034u);
	UASM_i_LA_mostly(p, 5, 0x1234ffff);
	ASSERT_EQ(p, code + 4);
	EXPECT_EQ(code[3], 0x3c051235u);
}

// Words reach memory in the processor's byte order: most significant byte first here.
TEST(Uasm, WordsAreStoredInTheProcessorsByteOrder)
{
	u32 *p = code;
	uasm_i_lui(p, 4, -24523);
	const u8 *b = reinterpret_cast<const u8 *>(code);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	const u8 want[4] = {0x3c, 0x04, 0xa0, 0x35};
#else
	const u8 want[4] = {0x35, 0xa0, 0x04, 0x3c};
#endif
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(b[i], want[i]) << "byte " << i;
}

} // namespace
