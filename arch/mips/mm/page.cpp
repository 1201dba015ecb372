// clear_page and copy_page, written at start-up for the probed data-cache line:
// unrolled loops that move one line per pass and prefetch ahead, then tail loops
// without prefetches so that nothing past the page is touched.
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/page.h>
#include <arch/uasm.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/string.h>

// The routine areas, each a jump to itself until generated.
extern "C" u32 __clear_page_start[], __clear_page_end[];
extern "C" u32 __copy_page_start[], __copy_page_end[];

namespace {

enum : unsigned int { ZERO = 0, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T9 = 25, RA = 31 };

enum { label_clear_nopref = 1, label_clear_pref, label_copy_nopref, label_copy_pref_both, label_copy_pref_store };

// The pref hints.
enum : unsigned int { Pref_Load = 0, Pref_Store = 1, Pref_LoadStreamed = 4, Pref_StoreStreamed = 5,
		      Pref_PrepareForStore = 30 };

// Five labels and five relocations at most, each array closed by a zero record.
uasm_label_rec labels[6];
uasm_reloc_rec relocs[6];
uasm_label_rec *l;
uasm_reloc_rec *r;

int clear_word_bytes, copy_word_bytes, page_line_size;
int clear_store_bias, copy_load_bias, copy_store_bias;
unsigned int copy_src_hint, copy_dst_hint;
int clear_half_loop, copy_half_loop;
bool has_64bit_zero, is_r6;

int clear_page_once, copy_page_once;

void set_prefetch_parameters()
{
	const cpu_info_record &c = cpu_data[0];
	bool sb1 = c.cpu_type == CPU_TYPE_SB1 || c.cpu_type == CPU_TYPE_SB1A;
	bool old_sb1 = c.cpu_type == CPU_TYPE_SB1 && (c.processor_id & 0xff) < 2;

	has_64bit_zero = c.isa_levels & ISA_64BIT;
	is_r6 = c.isa_levels & (ISA_M32R6 | ISA_M64R6);
	clear_word_bytes = has_64bit_zero ? 8 : 4;
	copy_word_bytes = 4;
	page_line_size = c.dcache.line_size;
	clear_store_bias = 128;
	copy_store_bias = 128;
	copy_load_bias = sb1 ? 128 : 256;
	copy_src_hint = old_sb1 ? Pref_Load : Pref_LoadStreamed;
	if (old_sb1)
		copy_dst_hint = Pref_Store;
	else if (is_r6 || sb1)
		copy_dst_hint = Pref_StoreStreamed;
	else
		copy_dst_hint = Pref_PrepareForStore;
	clear_half_loop = min(16 * clear_word_bytes, max(page_line_size / 2, 4 * clear_word_bytes));
	copy_half_loop = min(64, max(page_line_size / 2, 16));
}

// dst = src + k; large constants go through t9.
void build_addiu(u32 *&buf, unsigned int dst, unsigned int src, int k)
{
	if (k > 0x7fff) {
		uasm_i_lui(buf, T9, uasm_rel_hi(static_cast<u32>(k)));
		uasm_i_addiu(buf, T9, T9, uasm_rel_lo(static_cast<u32>(k)));
		uasm_i_addu(buf, dst, src, T9);
	} else {
		uasm_i_addiu(buf, dst, src, k);
	}
}

// A prefetch once per cache line; release 6 has only a 9-bit offset.
void build_pref(u32 *&buf, unsigned int hint, int bias, int off, unsigned int base)
{
	if (!page_line_size || off % page_line_size)
		return;
	int o = bias + off;
	if (is_r6 && (o < -256 || o > 255))
		return;
	uasm_i_pref(buf, hint, o, base);
}

void build_clear_store(u32 *&buf, int off)
{
	if (has_64bit_zero)
		uasm_i_sd(buf, ZERO, off, A0);
	else
		uasm_i_sw(buf, ZERO, off, A0);
}

// Prefetches for the lines just below the bias, so the first pass finds them.
int warm_up_bytes(int bias)
{
	return page_line_size ? min(8, bias / page_line_size) * page_line_size : 0;
}

// One pass: a half at rising offsets, the pointer step, a half at falling
// offsets whose last store sits in the delay slot of the loop branch.
void build_clear_pass(u32 *&buf, int lid, bool pref)
{
	int off = 0;

	uasm_build_label(l, buf, lid);
	do {
		if (pref)
			build_pref(buf, copy_dst_hint, clear_store_bias, off, A0);
		build_clear_store(buf, off);
		off += clear_word_bytes;
	} while (off < clear_half_loop);
	build_addiu(buf, A0, A0, 2 * off);
	off = -off;
	do {
		if (pref)
			build_pref(buf, copy_dst_hint, clear_store_bias, off, A0);
		if (off == -clear_word_bytes)
			uasm_il_bne(buf, r, A0, A2, lid);
		build_clear_store(buf, off);
		off += clear_word_bytes;
	} while (off < 0);
}

// Four words loaded into t0..t3, then stored; the loop branch goes before the
// last store when this group ends the pass.
void build_copy_group(u32 *&buf, int off, bool load_pref, bool store_pref, int lid, bool last)
{
	static constexpr unsigned int regs[4] = { T0, T1, T2, T3 };

	for (int i = 0; i < 4; i++) {
		if (load_pref)
			build_pref(buf, copy_src_hint, copy_load_bias, off + 4 * i, A1);
		uasm_i_lw(buf, regs[i], off + 4 * i, A1);
	}
	for (int i = 0; i < 4; i++) {
		if (store_pref)
			build_pref(buf, copy_dst_hint, copy_store_bias, off + 4 * i, A0);
		if (last && i == 3)
			uasm_il_bne(buf, r, A2, A0, lid);
		uasm_i_sw(buf, regs[i], off + 4 * i, A0);
	}
}

void build_copy_pass(u32 *&buf, int lid, bool load_pref, bool store_pref)
{
	int off = 0;

	uasm_build_label(l, buf, lid);
	do {
		build_copy_group(buf, off, load_pref, store_pref, lid, false);
		off += 4 * copy_word_bytes;
	} while (off < copy_half_loop);
	build_addiu(buf, A1, A1, 2 * off);
	build_addiu(buf, A0, A0, 2 * off);
	off = -off;
	do {
		build_copy_group(buf, off, load_pref, store_pref, lid, off == -4 * copy_word_bytes);
		off += 4 * copy_word_bytes;
	} while (off < 0);
}

void start_build()
{
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	l = labels;
	r = relocs;
	set_prefetch_parameters();
}

} // namespace

void build_clear_page()
{
	u32 *buf = __clear_page_start;

	if (__atomic_exchange_n(&clear_page_once, 1, __ATOMIC_ACQ_REL))
		return;
	start_build();
	BUG_ON(clear_store_bias % (2 * clear_word_bytes) || clear_store_bias > static_cast<int>(PAGE_SIZE));

	uasm_i_ori(buf, A2, A0, static_cast<int>(PAGE_SIZE) - clear_store_bias);
	for (int off = -warm_up_bytes(clear_store_bias); off < 0; off += page_line_size)
		build_pref(buf, copy_dst_hint, clear_store_bias, off, A0);
	build_clear_pass(buf, label_clear_pref, true);
	build_addiu(buf, A2, A0, clear_store_bias);
	build_clear_pass(buf, label_clear_nopref, false);
	uasm_i_jr(buf, RA);
	uasm_i_sll(buf, 0, 0, 0);
	BUG_ON(buf > __clear_page_end);
	uasm_resolve_relocs(relocs, labels);
}

void build_copy_page()
{
	u32 *buf = __copy_page_start;

	if (__atomic_exchange_n(&copy_page_once, 1, __ATOMIC_ACQ_REL))
		return;
	start_build();
	BUG_ON(copy_load_bias % (8 * copy_word_bytes) || copy_store_bias % (8 * copy_word_bytes) ||
	       copy_load_bias > static_cast<int>(PAGE_SIZE) || copy_store_bias > copy_load_bias);

	uasm_i_ori(buf, A2, A0, static_cast<int>(PAGE_SIZE) - copy_load_bias);
	for (int off = -warm_up_bytes(copy_load_bias); off < 0; off += page_line_size)
		build_pref(buf, copy_src_hint, copy_load_bias, off, A1);
	for (int off = -warm_up_bytes(copy_store_bias); off < 0; off += page_line_size)
		build_pref(buf, copy_dst_hint, copy_store_bias, off, A0);
	build_copy_pass(buf, label_copy_pref_both, true, true);
	if (copy_load_bias > copy_store_bias) {
		build_addiu(buf, A2, A0, copy_load_bias - copy_store_bias);
		build_copy_pass(buf, label_copy_pref_store, false, true);
	}
	build_addiu(buf, A2, A0, copy_store_bias);
	build_copy_pass(buf, label_copy_nopref, false, false);
	uasm_i_jr(buf, RA);
	uasm_i_sll(buf, 0, 0, 0);
	BUG_ON(buf > __copy_page_end);
	uasm_resolve_relocs(relocs, labels);
}
