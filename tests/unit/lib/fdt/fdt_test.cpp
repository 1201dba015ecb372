// The flattened-device-tree layer against the real library, on blobs that dtc
// compiles at build time: every reader's view, the edits the board code makes,
// and corrupted blobs that must be refused without reading past their end
// (each corrupted blob sits in a heap buffer of exactly its size).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <vorna/libfdt.h>

#include "fdt_api.h"

namespace {

struct blob_buf {
	std::unique_ptr<char[]> data;
	size_t size;
};

blob_buf exact_copy(const std::vector<char> &v)
{
	blob_buf b{std::unique_ptr<char[]>(new char[v.size()]), v.size()};
	memcpy(b.data.get(), v.data(), v.size());
	return b;
}

u32 get32(const std::vector<char> &b, size_t off) { return fdt32_ld(b.data() + off); }
void put32(std::vector<char> &b, size_t off, u32 v) { fdt32_st(b.data() + off, v); }

constexpr size_t H_TOTAL = 4, H_STRUCT = 8, H_STRINGS = 12, H_RSV = 16, H_VERSION = 20,
		 H_LASTCOMP = 24, H_SIZE_STRINGS = 32, H_SIZE_STRUCT = 36;

// Offset (in the blob) of the n-th structure token equal to tag, walking the
// tokens of the sound blob (values may hold words that look like tags).
size_t find_tag(const std::vector<char> &b, u32 tag, int n = 0)
{
	int off = 0, next;
	for (u32 t; (t = fdt_next_tag(b.data(), off, &next)) != FDT_END; off = next)
		if (t == tag && n-- == 0)
			return get32(b, H_STRUCT) + size_t(off);
	ADD_FAILURE() << "tag not found";
	return 0;
}

// The same blob with one byte inserted before the block whose offset the
// header field gives, so that it and every block behind it start one byte
// later: at no multiple of 4 or 8.
std::vector<char> shift_block(std::vector<char> b, size_t field)
{
	u32 at = get32(b, field);
	b.insert(b.begin() + at, 0);
	for (size_t f : {H_STRUCT, H_STRINGS, H_RSV})
		if (get32(b, f) >= at)
			put32(b, f, get32(b, f) + 1);
	put32(b, H_TOTAL, u32(b.size()));
	return b;
}

// The same blob with its structure block moved last, so that cutting the
// block also ends the buffer.
std::vector<char> struct_last(const std::vector<char> &b)
{
	size_t st = get32(b, H_STRUCT), st_size = get32(b, H_SIZE_STRUCT);
	size_t str = get32(b, H_STRINGS), str_size = get32(b, H_SIZE_STRINGS);
	std::vector<char> out(b.begin(), b.begin() + st);
	out.insert(out.end(), b.begin() + str, b.begin() + str + str_size);
	size_t new_st = out.size();
	out.insert(out.end(), b.begin() + st, b.begin() + st + st_size);
	put32(out, H_STRINGS, u32(st));
	put32(out, H_STRUCT, u32(new_st));
	put32(out, H_TOTAL, u32(out.size()));
	return out;
}

// Cuts the structure block (placed last) at blob offset `end`.
std::vector<char> cut_struct(std::vector<char> b, size_t end)
{
	b.resize(end);
	put32(b, H_SIZE_STRUCT, u32(end - get32(b, H_STRUCT)));
	put32(b, H_TOTAL, u32(end));
	return b;
}

class FdtBlobs : public ::testing::TestWithParam<const char *> {};

TEST_P(FdtBlobs, EveryReaderAgreesWithTheReference)
{
	std::vector<char> v = fdt_load(GetParam());
	ASSERT_GT(v.size(), 64u);
	blob_buf b = exact_copy(v);
	std::string ours = fdt_dump(our_api, b.data.get());
	EXPECT_EQ(ours, fdt_dump(ref_api, b.data.get()));
	EXPECT_NE(ours.find("header 0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dtc, FdtBlobs, ::testing::Values("walk.dtb", "malta.dtb", "walk16.dtb"));

struct corruption {
	const char *name;
	std::function<std::vector<char>(std::vector<char>)> mutate;
	int header;		// what the header check says
};

const corruption corruptions[] = {
	{"bad magic", [](auto b) { b[0] ^= 0x40; return b; }, -FDT_ERR_BADMAGIC},
	{"version 1", [](auto b) { put32(b, H_VERSION, 1); return b; }, -FDT_ERR_BADVERSION},
	{"last compatible too new", [](auto b) { put32(b, H_LASTCOMP, 18); return b; }, -FDT_ERR_BADVERSION},
	{"total below header", [](auto b) { put32(b, H_TOTAL, 20); return b; }, -FDT_ERR_TRUNCATED},
	{"total cuts strings", [](auto b) { put32(b, H_TOTAL, get32(b, H_STRINGS) + 2); return b; },
	 -FDT_ERR_TRUNCATED},
	{"struct offset past end", [](auto b) { put32(b, H_STRUCT, u32(b.size() + 8)); return b; },
	 -FDT_ERR_TRUNCATED},
	{"struct size past end", [](auto b) { put32(b, H_SIZE_STRUCT, u32(b.size())); return b; },
	 -FDT_ERR_TRUNCATED},
	{"strings past end", [](auto b) { put32(b, H_STRINGS, u32(b.size() - 4)); return b; },
	 -FDT_ERR_TRUNCATED},
	{"strings size wraps", [](auto b) { put32(b, H_SIZE_STRINGS, 0xfffffff0u); return b; },
	 -FDT_ERR_TRUNCATED},
	{"reservations past end", [](auto b) { put32(b, H_RSV, u32(b.size() + 16)); return b; },
	 -FDT_ERR_TRUNCATED},
	// The header is sound; the damage is inside.
	{"reservation block runs off the end", [](auto b) { put32(b, H_RSV, u32(b.size() - 8)); return b; }, 0},
	{"last string unterminated", [](auto b) {
		 b.pop_back();
		 put32(b, H_TOTAL, u32(b.size()));
		 put32(b, H_SIZE_STRINGS, get32(b, H_SIZE_STRINGS) - 1);
		 return b;
	 }, 0},
	{"property length past end", [](auto b) { put32(b, find_tag(b, FDT_PROP, 3) + 4, 0x7ffffff0); return b; }, 0},
	{"property name offset past end", [](auto b) { put32(b, find_tag(b, FDT_PROP, 2) + 8, 0x7fff0000); return b; }, 0},
	{"unknown tag", [](auto b) { put32(b, find_tag(b, FDT_PROP, 1), 7); return b; }, 0},
	{"node name unterminated", [](auto b) {
		 b = struct_last(b);
		 return cut_struct(b, find_tag(b, FDT_BEGIN_NODE, 2) + 6);
	 }, 0},
	{"no end tag", [](auto b) {
		 b = struct_last(b);
		 return cut_struct(b, find_tag(b, FDT_END_NODE, 1) + 4);
	 }, 0},
	{"property cut short", [](auto b) {
		 b = struct_last(b);
		 return cut_struct(b, find_tag(b, FDT_PROP, 4) + 6);
	 }, 0},
};

TEST(FdtCorrupt, RefusedLikeTheReferenceWithoutReadingPastTheBlob)
{
	std::vector<char> good = fdt_load("walk.dtb");
	ASSERT_GT(good.size(), 64u);
	std::string clean = fdt_dump(ref_api, good.data());

	for (const corruption &c : corruptions) {
		SCOPED_TRACE(c.name);
		blob_buf b = exact_copy(c.mutate(good));
		EXPECT_EQ(fdt_check_header(b.data.get()), c.header);
		std::string ours = fdt_dump(our_api, b.data.get());
		if (c.header) {
			// Every entry point checks the header first, so no value is
			// handed out (the reference reads on in places; we do not).
			EXPECT_EQ(ours.find(" = "), std::string::npos);
			EXPECT_NE(ours.find("rsv -"), std::string::npos);
		} else {
			EXPECT_EQ(ours, fdt_dump(ref_api, b.data.get()));
		}
		// Whatever a reader sees, it is not the sound tree.
		EXPECT_NE(ours, clean);
	}
}

// Formats older than 16 store full paths as node names and put values of 8
// bytes or more on 8-byte boundaries; we read neither, so the header check
// refuses them and with it every reader. The reference reads these blobs: they
// are sound, only old.
TEST(FdtVersion, FormatsBefore16AreRefused)
{
	for (const char *name : {"walk2.dtb", "walk3.dtb"}) {
		SCOPED_TRACE(name);
		std::vector<char> v = fdt_load(name);
		ASSERT_GT(v.size(), 64u);
		blob_buf b = exact_copy(v);
		const void *fdt = b.data.get();
		ASSERT_LT(fdt_version(fdt), 16u);
		ASSERT_EQ(ref_api.check_header(fdt), 0);
		ASSERT_NE(fdt_dump(ref_api, fdt).find("reg = 00 00 00 00 08 00 00 00"), std::string::npos);

		EXPECT_EQ(fdt_check_header(fdt), -FDT_ERR_BADVERSION);
		std::string ours = fdt_dump(our_api, fdt);
		EXPECT_EQ(ours.find(" = "), std::string::npos);
		EXPECT_NE(ours.find("rsv -10\n"), std::string::npos);
		EXPECT_NE(ours.find("/memory@0 -> -10\n"), std::string::npos);
		int len = 0;
		EXPECT_EQ(fdt_getprop(fdt, 0, "compatible", &len), nullptr);
		EXPECT_EQ(len, -FDT_ERR_BADVERSION);
		// Neither library converts them for editing.
		std::vector<char> buf(v.size() + 256);
		EXPECT_EQ(fdt_open_into(fdt, buf.data(), int(buf.size())), -FDT_ERR_BADVERSION);
		EXPECT_EQ(ref_api.open_into(fdt, buf.data(), int(buf.size())), -FDT_ERR_BADVERSION);
	}
}

// Blocks, or the whole blob, at addresses that are no multiple of the
// records' alignment read as the sound blob does (the sanitizer stops any
// record read through a misaligned pointer). The reference reads misaligned
// blocks too, but refuses a blob whose own address is not a multiple of 8
// with an error of its own; we read that byte-wise as well.
TEST(FdtMisaligned, ReadsAsTheSoundBlob)
{
	std::vector<char> good = fdt_load("walk.dtb");
	ASSERT_GT(good.size(), 64u);
	const std::string clean = fdt_dump(ref_api, good.data());

	struct {
		const char *name;
		std::vector<char> blob;
		size_t at;	// where the blob starts in its buffer
	} cases[] = {
		{"reservations and all behind them", shift_block(good, H_RSV), 0},
		{"structure and strings", shift_block(good, H_STRUCT), 0},
		{"whole blob at an odd address", good, 1},
		{"whole blob two bytes on, structure one more", shift_block(good, H_STRUCT), 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<char> buf(c.at);
		buf.insert(buf.end(), c.blob.begin(), c.blob.end());
		blob_buf b = exact_copy(buf);
		const char *fdt = b.data.get() + c.at;
		ASSERT_NE(uintptr_t(fdt + fdt_off_dt_struct(fdt)) % 4, 0u);
		if (!c.at)
			EXPECT_EQ(fdt_dump(ref_api, fdt), clean);
		EXPECT_EQ(fdt_dump(our_api, fdt), clean);
	}
}

TEST(FdtCorrupt, OffsetsOutsideTheStructureAreRefused)
{
	blob_buf b = exact_copy(fdt_load("walk.dtb"));
	const void *fdt = b.data.get();
	int len = 0;

	for (int off : {-4, 2, 1 << 20, 0x7ffffffc}) {
		SCOPED_TRACE(off);
		EXPECT_EQ(fdt_getprop(fdt, off, "compatible", &len), nullptr);
		EXPECT_EQ(len, -FDT_ERR_BADOFFSET);
		EXPECT_EQ(fdt_first_property_offset(fdt, off), -FDT_ERR_BADOFFSET);
		EXPECT_EQ(fdt_get_name(fdt, off, &len), nullptr);
		EXPECT_EQ(fdt_offset_ptr(fdt, off, 4) == nullptr, off < 0 || off >= 1 << 20);
	}
	// A property offset is not a node offset and the other way round.
	int prop = fdt_first_property_offset(fdt, 0);
	ASSERT_GT(prop, 0);
	EXPECT_EQ(fdt_first_property_offset(fdt, prop), -FDT_ERR_BADOFFSET);
	EXPECT_EQ(fdt_next_property_offset(fdt, 0), -FDT_ERR_BADOFFSET);
}

// The edits the board code makes to its built-in tree, then more.
std::vector<int> edit_sequence(const fdt_api &api, const void *blob, char *buf, int size)
{
	std::vector<int> r;
	r.push_back(api.open_into(blob, buf, size));
	int root = api.path_offset(buf, "/");
	int mem = api.add_subnode(buf, root, "memory");
	r.push_back(mem);
	r.push_back(api.setprop(buf, mem, "device_type", "memory", 7));
	const u32 reg[] = {cpu_to_fdt32(0), cpu_to_fdt32(0x10000000), cpu_to_fdt32(0x90000000), cpu_to_fdt32(0x0ffff000)};
	r.push_back(api.setprop(buf, mem, "reg", reg, 16));
	r.push_back(api.setprop(buf, mem, "vorna,usable-memory", reg, 8));
	r.push_back(api.add_subnode(buf, root, "memory"));
	r.push_back(api.nop_node(buf, api.node_offset_by_compatible(buf, -1, "mti,gic")));
	int i8259 = api.node_offset_by_compatible(buf, -1, "intel,i8259");
	r.push_back(i8259);
	u32 one = cpu_to_fdt32(1), two = cpu_to_fdt32(2);
	r.push_back(api.setprop(buf, i8259, "interrupt-parent", &one, 4));
	r.push_back(api.setprop(buf, i8259, "interrupts", &two, 4));
	// Growing a value, a brand-new name that is a suffix of a stored one, removal.
	r.push_back(api.setprop(buf, root, "compatible", "mti,malta\0mti,malta-board", 26));
	r.push_back(api.setprop(buf, i8259, "cells", "", 0));
	r.push_back(api.nop_property(buf, root, "#size-cells"));
	r.push_back(api.nop_property(buf, root, "no-such"));
	r.push_back(api.setprop(buf, 3, "x", "", 0));
	r.push_back(api.pack(buf));
	return r;
}

// The reference leaves stale bytes in the padding behind a value it resized;
// we zero them. Padding carries no meaning, so clear it before comparing.
void zero_padding(std::vector<char> &b)
{
	for (int depth = 0, node = 0; node >= 0 && depth >= 0; node = ref_api.next_node(b.data(), node, &depth)) {
		for (int p = ref_api.first_property_offset(b.data(), node); p >= 0;
		     p = ref_api.next_property_offset(b.data(), p)) {
			int len;
			const char *val = static_cast<const char *>(ref_api.getprop_by_offset(b.data(), p, nullptr, &len));
			size_t at = size_t(val - b.data()) + size_t(len);
			while (at & 3)
				b[at++] = 0;
		}
	}
}

TEST(FdtEdit, BoardEditsMatchTheReferenceByteForByte)
{
	std::vector<char> v = fdt_load("malta.dtb");
	ASSERT_GT(v.size(), 64u);
	constexpr int size = 16 << 10;
	std::vector<char> ours(size, 0x5a), ref(size, 0x5a);

	std::vector<int> r_ours = edit_sequence(our_api, v.data(), ours.data(), size);
	EXPECT_EQ(r_ours, edit_sequence(ref_api, v.data(), ref.data(), size));
	ASSERT_EQ(r_ours.back(), 0);
	u32 total = fdt_totalsize(ours.data());
	ASSERT_EQ(total, fdt_totalsize(ref.data()));
	EXPECT_LT(total, u32(size));
	zero_padding(ours);
	zero_padding(ref);
	size_t diff = 0;
	while (diff < total && ours[diff] == ref[diff])
		diff++;
	EXPECT_EQ(diff, total) << "first difference at " << diff;
	EXPECT_EQ(fdt_dump(ref_api, ours.data()), fdt_dump(ref_api, ref.data()));
}

// Editing works on records at any address, as reading does: ours edits the
// blob at an odd address, the reference (which refuses such a blob) the same
// bytes at an aligned one.
TEST(FdtEdit, BoardEditsOnAMisalignedBlobMatchTheReference)
{
	std::vector<char> v = shift_block(fdt_load("malta.dtb"), H_STRUCT);
	constexpr int size = 16 << 10;
	std::vector<char> ours(size + 1, 0x5a), ref(size, 0x5a);

	std::vector<int> r_ours = edit_sequence(our_api, v.data(), ours.data() + 1, size);
	EXPECT_EQ(r_ours, edit_sequence(ref_api, v.data(), ref.data(), size));
	ASSERT_EQ(r_ours.back(), 0);
	std::vector<char> aligned(ours.begin() + 1, ours.end());
	EXPECT_EQ(fdt_dump(ref_api, aligned.data()), fdt_dump(ref_api, ref.data()));
}

TEST(FdtEdit, NoSpaceLeavesTheBlobAsItWas)
{
	std::vector<char> v = fdt_load("walk.dtb");
	int total = int(v.size());

	std::vector<char> small(size_t(total) - 1);
	EXPECT_EQ(fdt_open_into(v.data(), small.data(), total - 1), -FDT_ERR_NOSPACE);

	std::vector<char> buf(size_t(total) + 64);
	ASSERT_EQ(fdt_open_into(v.data(), buf.data(), total + 64), 0);
	// The blob proper: the free space behind it may hold scratch bytes.
	auto used = [&] {
		u32 end = fdt_off_dt_strings(buf.data()) + fdt_size_dt_strings(buf.data());
		return std::vector<char>(buf.begin(), buf.begin() + end);
	};
	std::vector<char> before = used();
	std::vector<char> big(128, 'x');
	// A new name and a value that do not both fit: nothing may change.
	EXPECT_EQ(fdt_setprop(buf.data(), 0, "a-new-property-name-that-is-long", big.data(), 128),
		  -FDT_ERR_NOSPACE);
	EXPECT_EQ(used(), before);
	EXPECT_EQ(fdt_add_subnode(buf.data(), 0, std::string(100, 'n').c_str()), -FDT_ERR_NOSPACE);
	EXPECT_EQ(used(), before);
	// What fits, fits exactly.
	EXPECT_EQ(fdt_setprop(buf.data(), 0, "model", big.data(), 64), 0);
}

TEST(FdtPath, AnAliasNamingAnAliasIsRefused)
{
	std::vector<char> v = fdt_load("walk.dtb");
	v.resize(v.size() + 256);
	ASSERT_EQ(fdt_open_into(v.data(), v.data(), int(v.size())), 0);
	int aliases = fdt_path_offset(v.data(), "/aliases");
	ASSERT_EQ(fdt_setprop_string(v.data(), aliases, "loop", "loop"), 0);
	ASSERT_EQ(fdt_setprop_string(v.data(), aliases, "bus", "serial0"), 0);
	EXPECT_EQ(fdt_path_offset(v.data(), "loop"), -FDT_ERR_BADPATH);
	EXPECT_EQ(fdt_path_offset(v.data(), "bus/deep"), -FDT_ERR_BADPATH);
	EXPECT_EQ(fdt_path_offset(v.data(), "serial0"), fdt_path_offset(v.data(), "/soc/serial@3f8"));
}

TEST(FdtEdit, OpenIntoReordersAMisorderedBlob)
{
	std::vector<char> v = struct_last(fdt_load("walk.dtb"));
	constexpr int size = 8192;
	std::vector<char> ours(size), ref(size);

	ASSERT_EQ(fdt_open_into(v.data(), ours.data(), size), 0);
	ASSERT_EQ(ref_api.open_into(v.data(), ref.data(), size), 0);
	EXPECT_EQ(fdt_dump(ref_api, ours.data()), fdt_dump(ref_api, ref.data()));
	// Editing needs the blocks in order; the reordered copy takes edits.
	EXPECT_EQ(fdt_setprop_string(v.data(), 0, "model", "x"), -FDT_ERR_BADLAYOUT);
	EXPECT_EQ(fdt_setprop_string(ours.data(), 0, "model", "x"), 0);
	EXPECT_EQ(fdt_pack(ours.data()), 0);
	EXPECT_EQ(ref_api.check_header(ours.data()), 0);
}

} // namespace
