// The pointer extensions of the formatter and the pointer-hashing policy: %p
// followed by letters that select how the object the pointer designates is
// rendered, and the keyed hash a plain %p prints instead of the address. They
// reach into other subsystems, so only the kernel carries them; the formatter
// core in vsprintf.cpp also serves user programs.
//
// No extension reads through a null pointer, a pointer into the first page or
// an error pointer.
#include <arch/barrier.h>
#include <vorna/blkdev.h>
#include <vorna/byteorder.h>
#include <vorna/capability.h>
#include <vorna/clk.h>
#include <vorna/cred.h>
#include <vorna/ctype.h>
#include <vorna/dcache.h>
#include <vorna/errname.h>
#include <vorna/fs.h>
#include <vorna/gfp.h>
#include <vorna/in.h>
#include <vorna/in6.h>
#include <vorna/init.h>
#include <vorna/ioport.h>
#include <vorna/kallsyms.h>
#include <vorna/kernel.h>
#include <vorna/mmzone.h>
#include <vorna/notifier.h>
#include <vorna/of.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/range.h>
#include <vorna/rcupdate.h>
#include <vorna/rtc.h>
#include <vorna/sched_task.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <vorna/time.h>

namespace {

constexpr char hex_asc[] = "0123456789abcdef";
constexpr char hex_asc_upper[] = "0123456789ABCDEF";

__always_inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

// Fixed specifications: flags, base, precision, field width.
constexpr format_spec default_str_spec = {0, 0, -1, -1};
constexpr format_spec default_flag_spec = {FMT_ALT | FMT_LOWER, 16, -1, 0};
constexpr format_spec default_dec_spec = {0, 10, -1, 0};
constexpr format_spec default_dec02_spec = {FMT_ZEROPAD, 10, -1, 2};
constexpr format_spec default_dec04_spec = {FMT_ZEROPAD, 10, -1, 4};
constexpr format_spec io_spec = {FMT_ALT | FMT_LOWER | FMT_ZEROPAD, 16, -1, 6};
constexpr format_spec mem_spec = {FMT_ALT | FMT_LOWER | FMT_ZEROPAD, 16, -1, 10};
constexpr format_spec bus_spec = {FMT_LOWER | FMT_ZEROPAD, 16, -1, 2};
constexpr format_spec res_type_spec = {FMT_LEFT, 0, 10, -1};
constexpr format_spec range_spec = {FMT_ALT | FMT_LOWER | FMT_ZEROPAD, 16, -1, 18};

// Scratch texts are built in stack buffers whose last byte is kept for the NUL.
void terminate_scratch(char *p, char *pend)
{
	*(p < pend ? p : pend) = '\0';
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if (reinterpret_cast<uintptr_t>(ptr) < 4096 || IS_ERR(ptr))
		return "(efault)";
	return nullptr;
}

// False, with the null or fault text written, for a pointer that must not be read.
bool check_pointer(char **buf, char *end, const void *ptr, format_spec spec)
{
	const char *err = check_pointer_msg(ptr);

	if (err) {
		*buf = error_string(*buf, end, err, spec);
		return false;
	}
	return true;
}

// The raw address: lower-case hex, two digits per byte unless a width was given.
char *pointer_string(char *buf, char *end, const void *ptr, format_spec spec)
{
	spec.base = 16;
	spec.flags |= FMT_LOWER;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= FMT_ZEROPAD;
	}
	return number(buf, end, reinterpret_cast<uintptr_t>(ptr), spec);
}

char *symbol_string(char *buf, char *end, void *ptr, format_spec spec, const char *fmt)
{
	unsigned long value = reinterpret_cast<unsigned long>(ptr);
	bool build_id = fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b');
	char sym[KSYM_SYMBOL_LEN];

	// A return address with its lowest bit set (a mode flag) names the call site.
	if (fmt[1] == 'R')
		value &= ~1ul;
	if (*fmt == 'B')
		build_id ? sprint_backtrace_build_id(sym, value) : sprint_backtrace(sym, value);
	else if (*fmt == 's')
		sprint_symbol_no_offset(sym, value);
	else
		build_id ? sprint_symbol_build_id(sym, value) : sprint_symbol(sym, value);
	return string(buf, end, sym, spec);
}

char *hex_range(char *p, char *pend, u64 start, u64 end, format_spec spec)
{
	p = number(p, pend, start, spec);
	if (start != end) {
		p = put_char(p, pend, '-');
		p = number(p, pend, end, spec);
	}
	return p;
}

char *range_string(char *buf, char *end, const range *r, format_spec spec)
{
	char sym[sizeof("[range 0x0123456789abcdef-0x0123456789abcdef]")];
	char *p = sym, *pend = sym + sizeof(sym) - 1;

	if (!check_pointer(&buf, end, r, spec))
		return buf;
	p = string(p, pend, "[range ", default_str_spec);
	p = hex_range(p, pend, r->start, r->end, range_spec);
	p = put_char(p, pend, ']');
	terminate_scratch(p, pend);
	return string(buf, end, sym, spec);
}

char *resource_string(char *buf, char *end, const resource *res, format_spec spec, const char *fmt)
{
	// Long enough for the decoded memory form with every attribute and for the
	// raw form with its flag word.
	char sym[sizeof("[mem 0x12345678-0x12345678 64bit pref window disabled flags 0x12345678]")];
	char *p = sym, *pend = sym + sizeof(sym) - 1;
	bool decode = fmt[0] == 'R';
	const format_spec *specp;
	const char *type;

	if (!check_pointer(&buf, end, res, spec))
		return buf;

	p = put_char(p, pend, '[');
	if (res->flags & RES_IO) {
		type = "io  ";
		specp = &io_spec;
	} else if (res->flags & RES_MEM) {
		type = "mem ";
		specp = &mem_spec;
	} else if (res->flags & RES_IRQ) {
		type = "irq ";
		specp = &default_dec_spec;
	} else if (res->flags & RES_DMA) {
		type = "dma ";
		specp = &default_dec_spec;
	} else if (res->flags & RES_BUS) {
		type = "bus ";
		specp = &bus_spec;
	} else {
		// Without a type the attribute bits mean nothing: show the raw word.
		type = "??? ";
		specp = &mem_spec;
		decode = false;
	}
	p = string(p, pend, type, res_type_spec);
	if (decode && (res->flags & RES_UNSET)) {
		p = string(p, pend, "size ", res_type_spec);
		p = number(p, pend, static_cast<u64>(res->end) - res->start + 1, *specp);
	} else {
		p = hex_range(p, pend, res->start, res->end, *specp);
	}
	if (decode) {
		if (res->flags & RES_MEM_64)
			p = string(p, pend, " 64bit", res_type_spec);
		if (res->flags & RES_PREFETCH)
			p = string(p, pend, " pref", res_type_spec);
		if (res->flags & RES_WINDOW)
			p = string(p, pend, " window", res_type_spec);
		if (res->flags & RES_DISABLED)
			p = string(p, pend, " disabled", res_type_spec);
	} else {
		p = string(p, pend, " flags ", res_type_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	p = put_char(p, pend, ']');
	terminate_scratch(p, pend);
	return string(buf, end, sym, spec);
}

char *resource_or_range(const char *fmt, char *buf, char *end, void *ptr, format_spec spec)
{
	if (fmt[0] == 'r' && fmt[1] == 'a')
		return range_string(buf, end, static_cast<const range *>(ptr), spec);
	return resource_string(buf, end, static_cast<const resource *>(ptr), spec, fmt);
}

char *hex_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	int len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;	// nothing to print, so nothing to check
	if (!check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min(spec.field_width, 64);

	for (int i = 0; i < len; i++) {
		buf = put_char(buf, end, hex_asc[addr[i] >> 4]);
		buf = put_char(buf, end, hex_asc[addr[i] & 15]);
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

constexpr unsigned int BITS_PER_WORD = 8 * sizeof(unsigned long);

// Bit n of a bitmap of longs.
bool bitmap_bit(const unsigned long *bitmap, unsigned long n)
{
	return (bitmap[n / BITS_PER_WORD] >> (n % BITS_PER_WORD)) & 1;
}

// The first bit at or after start that is set (or clear), or nbits.
unsigned long bitmap_next(const unsigned long *bitmap, unsigned long nbits, unsigned long start,
			  bool set)
{
	while (start < nbits) {
		unsigned long word = bitmap[start / BITS_PER_WORD];
		if (!set)
			word = ~word;
		word &= ~0ul << (start % BITS_PER_WORD);
		if (word) {
			start = ALIGN_DOWN(start, static_cast<unsigned long>(BITS_PER_WORD)) +
				static_cast<unsigned long>(__builtin_ctzl(word));
			break;
		}
		start = ALIGN_DOWN(start, static_cast<unsigned long>(BITS_PER_WORD)) + BITS_PER_WORD;
	}
	return min(start, nbits);
}

char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, format_spec spec)
{
	int nr_bits = max(spec.field_width, 0);
	// The first chunk holds what is left over from whole 32-bit chunks.
	int chunksz = nr_bits & 31 ? nr_bits & 31 : 32;
	bool first = true;

	if (!check_pointer(&buf, end, bitmap, spec))
		return buf;

	format_spec chunk_spec = {FMT_ZEROPAD | FMT_LOWER, 16, -1, 0};
	for (int i = ALIGN(nr_bits, 32) - 32; i >= 0; i -= 32) {
		u32 val = 0;
		for (int b = 0; b < chunksz; b++)
			val |= static_cast<u32>(bitmap_bit(bitmap, static_cast<unsigned long>(i + b))) << b;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		chunk_spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, chunk_spec);
		chunksz = 32;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, format_spec spec)
{
	unsigned long nr_bits = static_cast<unsigned long>(max(spec.field_width, 0));
	bool first = true;

	if (!check_pointer(&buf, end, bitmap, spec))
		return buf;

	for (unsigned long rbot = bitmap_next(bitmap, nr_bits, 0, true); rbot < nr_bits;) {
		unsigned long rtop = bitmap_next(bitmap, nr_bits, rbot + 1, false);

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop > rbot + 1) {
			buf = put_char(buf, end, '-');
			buf = number(buf, end, rtop - 1, default_dec_spec);
		}
		if (rtop >= nr_bits)
			break;
		rbot = bitmap_next(bitmap, nr_bits, rtop + 1, true);
	}
	return buf;
}

char *mac_address_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	bool reversed = false;
	char separator;

	if (!check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		[[fallthrough]];
	default:
		separator = ':';
		break;
	}
	for (int i = 0; i < 6; i++) {
		u8 b = reversed ? addr[5 - i] : addr[i];
		*p++ = hex_asc[b >> 4];
		*p++ = hex_asc[b & 15];
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string(buf, end, mac_addr, spec);
}

// Dotted decimal; fmt[0] 'i' pads each octet to three digits, fmt[2] 'l' takes
// the bytes in reverse order.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = fmt[2] == 'l' ? 3 : 0;
	int step = fmt[2] == 'l' ? -1 : 1;

	for (int i = 0; i < 4; i++, index += step) {
		char digits[3];
		int n = 0;
		u8 v = addr[index];

		do {
			digits[n++] = static_cast<char>('0' + v % 10);
			v /= 10;
		} while (v);
		while (leading_zeros && n < 3)
			digits[n++] = '0';
		while (n)
			*p++ = digits[--n];
		if (i < 3)
			*p++ = '.';
	}
	*p = '\0';
	return p;
}

unsigned int ip6_group(const u8 *addr, int i)
{
	return static_cast<unsigned int>(addr[2 * i]) << 8 | addr[2 * i + 1];
}

// Eight groups of four hex digits, separated by ':' unless fmt[0] is 'i'.
char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		for (int shift = 12; shift >= 0; shift -= 4)
			*p++ = hex_asc[(ip6_group(addr, i) >> shift) & 15];
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	static const u8 zero10[10] = {};
	u8 zerolength[8] = {};
	int longest = 1, colonpos = -1;
	bool needcolon = false;

	// IPv4-mapped (::ffff:0:0/96) and ISATAP addresses end in a dotted IPv4 address.
	bool use_ipv4 = (!memcmp(addr, zero10, 10) && addr[10] == 0xff && addr[11] == 0xff) ||
			((addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe);
	int range = use_ipv4 ? 6 : 8;

	// The first longest run of zero groups; a single one is not worth "::".
	for (int i = 0; i < range; i++)
		for (int j = i; j < range && !ip6_group(addr, j); j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		unsigned int word = ip6_group(addr, i);
		int shift = 12;
		while (shift > 0 && !(word >> shift))
			shift -= 4;
		for (; shift >= 0; shift -= 4)
			*p++ = hex_asc[(word >> shift) & 15];
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string(buf, end, ip4_addr, spec);
}

char *ip6_addr_string_sa(char *buf, char *end, const sockaddr_in6 *sa, format_spec spec,
			 const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") +
		      sizeof(":12345") + sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr) - 1;
	const char fmt6[] = {fmt[0], '6', '\0'};

	for (const char *f = fmt + 2; isalpha(*f); f++) {
		switch (*f) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}

	bool brackets = have_p || have_s || have_f;
	if (brackets)
		*p++ = '[';
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(p, sa->sin6_addr.s6_addr);
	else
		p = ip6_string(p, sa->sin6_addr.s6_addr, fmt6);
	if (brackets)
		*p++ = ']';
	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_to_cpu(sa->sin6_port), spec);
	}
	if (have_f) {
		p = put_char(p, pend, '/');
		p = number(p, pend, be32_to_cpu(sa->sin6_flowinfo) & 0x0fffffff, spec);
	}
	if (have_s) {
		p = put_char(p, pend, '%');
		p = number(p, pend, sa->sin6_scope_id, spec);
	}
	terminate_scratch(p, pend);
	return string(buf, end, ip6_addr, spec);
}

char *ip4_addr_string_sa(char *buf, char *end, const sockaddr_in *sa, format_spec spec,
			 const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *p = ip4_addr, *pend = ip4_addr + sizeof(ip4_addr) - 1;
	char fmt4[] = {fmt[0], '4', '\0', '\0'};
	u8 addr[4];

	for (const char *f = fmt + 2; isalpha(*f); f++) {
		switch (*f) {
		case 'p':
			have_p = true;
			break;
		case 'h': case 'l': case 'n': case 'b':
			fmt4[2] = *f;
			break;
		}
	}

	memcpy(addr, &sa->sin_addr, sizeof(addr));
	p = ip4_string(p, addr, fmt4);
	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_to_cpu(sa->sin_port), spec);
	}
	terminate_scratch(p, pend);
	return string(buf, end, ip4_addr, spec);
}

char *ip_addr_string(char *buf, char *end, const void *ptr, format_spec spec, const char *fmt)
{
	if (!check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'S': {
		u16 family;

		memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, static_cast<const sockaddr_in *>(ptr), spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, static_cast<const sockaddr_in6 *>(ptr), spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

char *escaped_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	unsigned int flags = 0;

	if (spec.field_width == 0)
		return buf;	// nothing to print, so nothing to check
	if (!check_pointer(&buf, end, addr, spec))
		return buf;

	for (const char *f = fmt + 1;; f++) {
		unsigned int cls;

		switch (*f) {
		case 'a': cls = ESCAPE_ANY; break;
		case 'c': cls = ESCAPE_SPECIAL; break;
		case 'h': cls = ESCAPE_HEX; break;
		case 'n': cls = ESCAPE_NULL; break;
		case 'o': cls = ESCAPE_OCTAL; break;
		case 'p': cls = ESCAPE_NP; break;
		case 's': cls = ESCAPE_SPACE; break;
		default: cls = 0; break;
		}
		if (!cls)
			break;
		flags |= cls;
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;

	size_t len = spec.field_width < 0 ? 1 : static_cast<size_t>(spec.field_width);
	size_t room = buf < end ? static_cast<size_t>(end - buf) : 0;
	return buf + string_escape_mem(reinterpret_cast<const char *>(addr), len, buf, room, flags, nullptr);
}

char *uuid_string(char *buf, char *end, const u8 *addr, format_spec spec, const char *fmt)
{
	static constexpr u8 be_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	// A GUID keeps its first three fields little-endian.
	static constexpr u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = be_index;
	bool uc = false;

	if (!check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		u8 b = addr[index[i]];
		*p++ = uc ? hex_asc_upper[b >> 4] : hex_asc[b >> 4];
		*p++ = uc ? hex_asc_upper[b & 15] : hex_asc[b & 15];
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string(buf, end, uuid, spec);
}

char *va_format(char *buf, char *end, const va_format_args *vaf, format_spec spec)
{
	va_list va;

	if (!check_pointer(&buf, end, vaf, spec))
		return buf;
	va_copy(va, *vaf->va);
	buf += vsnprintf(buf, end > buf ? static_cast<size_t>(end - buf) : 0, vaf->fmt, va);
	va_end(va);
	return buf;
}

char *netdev_bits(char *buf, char *end, const void *addr, format_spec spec, const char *fmt)
{
	u64 features;

	if (!check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);
	memcpy(&features, addr, sizeof(features));
	return special_hex_number(buf, end, features, sizeof(features));
}

u32 load_u32(const u8 *p, bool big)
{
	u32 be = static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
		 static_cast<u32>(p[2]) << 8 | p[3];
	return big ? be : __builtin_bswap32(be);
}

char *fourcc_string(char *buf, char *end, const u8 *fourcc, format_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	bool pixel_fmt = false;
	u32 orig, val;

	if (!check_pointer(&buf, end, fourcc, spec))
		return buf;
	if (fmt[1] != 'c')
		return error_string(buf, end, "(%p4?)", spec);

	// The stored value, read without alignment in the byte order asked for.
	switch (fmt[2]) {
	case 'h':
		val = orig = load_u32(fourcc, cpu_is_big_endian);
		if (fmt[3] == 'R')
			val = __builtin_bswap32(orig);
		break;
	case 'l':
		val = orig = load_u32(fourcc, false);
		break;
	case 'b':
		val = orig = load_u32(fourcc, true);
		break;
	case 'c':
		// A pixel format: bit 31 marks big-endian data, the code is in the rest.
		orig = load_u32(fourcc, cpu_is_big_endian);
		val = orig & ~(1u << 31);
		pixel_fmt = true;
		break;
	default:
		return error_string(buf, end, "(%p4?)", spec);
	}

	for (int i = 0; i < 4; i++) {
		unsigned int shift = pixel_fmt ? 8 * i : 24 - 8 * i;
		unsigned char c = static_cast<unsigned char>(val >> shift);
		*p++ = isascii(c) && isprint(c) ? static_cast<char>(c) : '.';
	}
	if (pixel_fmt) {
		const char *order = orig & (1u << 31) ? " big-endian" : " little-endian";
		size_t n = strlen(order);
		memcpy(p, order, n);
		p += n;
	}
	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, spec);
}

char *address_val(char *buf, char *end, const void *addr, format_spec spec, const char *fmt)
{
	if (!check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] == 'd') {
		dma_addr_t a;
		memcpy(&a, addr, sizeof(a));
		return special_hex_number(buf, end, a, sizeof(a));
	}
	phys_addr_t a;
	memcpy(&a, addr, sizeof(a));
	return special_hex_number(buf, end, a, sizeof(a));
}

char *dentry_name(char *buf, char *end, const dentry *d, format_spec spec, const char *fmt)
{
	const char *array[4], *s;
	const dentry *p;
	int depth, i, n;

	switch (fmt[1]) {
	case '2': case '3': case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	// Names and parents may change under us: each is read once, and a name is
	// not freed while the read side is held.
	rcu_read_lock();
	for (i = 0; i < depth; i++, d = p) {
		if (!check_pointer(&buf, end, d, spec)) {
			rcu_read_unlock();
			return buf;
		}
		p = READ_ONCE(d->d_parent);
		array[i] = READ_ONCE(d->d_name.name);
		if (p == d) {
			// The root: its name only when it is the dentry asked for.
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	rcu_read_unlock();
	return widen_string(buf, n, end, spec);
}

char *file_dentry_name(char *buf, char *end, const file *f, format_spec spec, const char *fmt)
{
	if (!check_pointer(&buf, end, f, spec))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

char *bdev_name(char *buf, char *end, const block_device *bdev, format_spec spec)
{
	if (!check_pointer(&buf, end, bdev, spec))
		return buf;
	const gendisk *hd = bdev->disk;
	if (!check_pointer(&buf, end, hd, spec))
		return buf;

	// A name that fills the whole array has no NUL.
	size_t len = strnlen(hd->disk_name, DISK_NAME_LEN);
	format_spec name_spec = spec;
	if (name_spec.precision < 0 || name_spec.precision > static_cast<int>(len))
		name_spec.precision = static_cast<s16>(len);
	buf = string(buf, end, hd->disk_name, name_spec);

	u8 partno = bdev_partno(bdev);
	if (partno) {
		// sda1, but mmcblk0p1.
		if (len && isdigit(hd->disk_name[len - 1]))
			buf = put_char(buf, end, 'p');
		buf = number(buf, end, partno, spec);
	}
	return buf;
}

char *clock(char *buf, char *end, const clk *clk, format_spec spec)
{
	if (!check_pointer(&buf, end, clk, spec))
		return buf;
	return string(buf, end, __clk_get_name(clk), spec);
}

char *date_str(char *buf, char *end, const rtc_time *tm, bool raw)
{
	long year = tm->tm_year + (raw ? 0 : 1900);
	int mon = tm->tm_mon + (raw ? 0 : 1);

	buf = number(buf, end, static_cast<u64>(year), default_dec04_spec);
	buf = put_char(buf, end, '-');
	buf = number(buf, end, static_cast<u64>(mon), default_dec02_spec);
	buf = put_char(buf, end, '-');
	return number(buf, end, static_cast<u64>(tm->tm_mday), default_dec02_spec);
}

char *time_str(char *buf, char *end, const rtc_time *tm)
{
	buf = number(buf, end, static_cast<u64>(tm->tm_hour), default_dec02_spec);
	buf = put_char(buf, end, ':');
	buf = number(buf, end, static_cast<u64>(tm->tm_min), default_dec02_spec);
	buf = put_char(buf, end, ':');
	return number(buf, end, static_cast<u64>(tm->tm_sec), default_dec02_spec);
}

char *rtc_str(char *buf, char *end, const rtc_time *tm, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true;
	const char *f = fmt + 2;

	switch (*f) {
	case 'd': have_t = false; f++; break;
	case 't': have_d = false; f++; break;
	}
	for (;; f++) {
		if (*f == 'r')
			raw = true;
		else if (*f == 's')
			iso8601_separator = false;
		else
			break;
	}

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		buf = put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm);
	return buf;
}

char *time_and_date(char *buf, char *end, const void *ptr, format_spec spec, const char *fmt)
{
	if (!check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'R':
		return rtc_str(buf, end, static_cast<const rtc_time *>(ptr), fmt);
	case 'T': {
		time64_t t;
		tm cal;
		rtc_time rtc = {};

		memcpy(&t, ptr, sizeof(t));
		time64_to_tm(t, 0, &cal);
		rtc.tm_sec = cal.tm_sec;
		rtc.tm_min = cal.tm_min;
		rtc.tm_hour = cal.tm_hour;
		rtc.tm_mday = cal.tm_mday;
		rtc.tm_mon = cal.tm_mon;
		rtc.tm_year = static_cast<int>(cal.tm_year);
		rtc.tm_wday = cal.tm_wday;
		rtc.tm_yday = cal.tm_yday;
		return rtc_str(buf, end, &rtc, fmt);
	}
	}
	return error_string(buf, end, "(%pt?)", spec);
}

struct flag_name {
	unsigned long mask;
	const char *name;
};

// The printed names in print order; the masks come from the flags themselves.
constexpr flag_name pageflag_names[] = {
	{1ul << PG_locked, "locked"}, {1ul << PG_waiters, "waiters"},
	{1ul << PG_referenced, "referenced"}, {1ul << PG_uptodate, "uptodate"}, {1ul << PG_dirty, "dirty"},
	{1ul << PG_lru, "lru"}, {1ul << PG_active, "active"}, {1ul << PG_workingset, "workingset"},
	{1ul << PG_owner_priv_1, "owner_priv_1"}, {1ul << PG_owner_2, "owner_2"}, {1ul << PG_arch_1, "arch_1"},
	{1ul << PG_reserved, "reserved"}, {1ul << PG_private, "private"}, {1ul << PG_private_2, "private_2"},
	{1ul << PG_writeback, "writeback"}, {1ul << PG_head, "head"}, {1ul << PG_reclaim, "reclaim"},
	{1ul << PG_swapbacked, "swapbacked"}, {1ul << PG_unevictable, "unevictable"},
	{1ul << PG_dropbehind, "dropbehind"}, {1ul << PG_mlocked, "mlocked"}, {0, nullptr},
};

// Combinations first, so that a value prints as GFP_KERNEL rather than as its flags.
#define GFP_NAME(flag) {flag, #flag}
constexpr flag_name gfpflag_names[] = {
	GFP_NAME(GFP_TRANSHUGE), GFP_NAME(GFP_TRANSHUGE_LIGHT), GFP_NAME(GFP_HIGHUSER_MOVABLE),
	GFP_NAME(GFP_HIGHUSER), GFP_NAME(GFP_USER), GFP_NAME(GFP_KERNEL_ACCOUNT), GFP_NAME(GFP_KERNEL),
	GFP_NAME(GFP_NOFS), GFP_NAME(GFP_ATOMIC), GFP_NAME(GFP_NOIO), GFP_NAME(GFP_NOWAIT),
	GFP_NAME(GFP_DMA), GFP_NAME(GFP_DMA32), GFP_NAME(__GFP_RECLAIM), GFP_NAME(__GFP_DMA),
	GFP_NAME(__GFP_HIGHMEM), GFP_NAME(__GFP_DMA32), GFP_NAME(__GFP_MOVABLE),
	GFP_NAME(__GFP_RECLAIMABLE), GFP_NAME(__GFP_HIGH), GFP_NAME(__GFP_IO), GFP_NAME(__GFP_FS),
	GFP_NAME(__GFP_ZERO), GFP_NAME(__GFP_DIRECT_RECLAIM), GFP_NAME(__GFP_KSWAPD_RECLAIM),
	GFP_NAME(__GFP_WRITE), GFP_NAME(__GFP_NOWARN), GFP_NAME(__GFP_RETRY_MAYFAIL),
	GFP_NAME(__GFP_NOFAIL), GFP_NAME(__GFP_NORETRY), GFP_NAME(__GFP_MEMALLOC), GFP_NAME(__GFP_COMP),
	GFP_NAME(__GFP_NOMEMALLOC), GFP_NAME(__GFP_HARDWALL), GFP_NAME(__GFP_THISNODE),
	GFP_NAME(__GFP_ACCOUNT), GFP_NAME(__GFP_ZEROTAGS), GFP_NAME(__GFP_NO_OBJ_EXT), {0, nullptr},
};
#undef GFP_NAME

constexpr flag_name vmaflag_names[] = {
	{0x1, "read"}, {0x2, "write"}, {0x4, "exec"}, {0x8, "shared"}, {0x10, "mayread"},
	{0x20, "maywrite"}, {0x40, "mayexec"}, {0x80, "mayshare"}, {0x100, "growsdown"},
	{0x200, "uffd_missing"}, {0x400, "pfnmap"}, {0x800, "maybe_guard"}, {0x1000, "uffd_wp"},
	{0x2000, "locked"}, {0x4000, "io"}, {0x8000, "seqread"}, {0x10000, "randread"},
	{0x20000, "dontcopy"}, {0x40000, "dontexpand"}, {0x80000, "lockonfault"},
	{0x100000, "account"}, {0x200000, "noreserve"}, {0x400000, "hugetlb"}, {0x800000, "sync"},
	{0x1000000, "arch_1"}, {0x2000000, "wipeonfork"}, {0x4000000, "dontdump"},
	{0x10000000, "mixedmap"}, {0x20000000, "hugepage"}, {0x40000000, "nohugepage"},
	{0x80000000, "mergeable"}, {0, nullptr},
};

constexpr unsigned long PAGEFLAGS_MASK = (1ul << __NR_PAGEFLAGS) - 1;

// Fields packed into the top of the page-flags word; those of width 0 are not
// configured and not printed.
struct page_flags_field {
	int width;
	int shift;
	unsigned long mask;
	const format_spec *spec;
	const char *name;
};

constexpr page_flags_field pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{0, 0, 0, &default_dec_spec, "node"},
	{2, ZONES_PGSHIFT, 3, &default_dec_spec, "zone"},
	{0, 0, 0, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_flag_spec, "kasantag"},
};

// The names whose whole mask is set, joined by '|', then what is left as hex.
char *format_flags(char *buf, char *end, unsigned long flags, const flag_name *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

char *format_page_flags(char *buf, char *end, unsigned long page_flags)
{
	unsigned long main_flags = page_flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, page_flags, default_flag_spec);
	buf = put_char(buf, end, '(');
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const page_flags_field &f : pff) {
		if (!f.width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		buf = put_char(buf, end, '=');
		buf = number(buf, end, (page_flags >> f.shift) & f.mask, *f.spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

char *flags_string(char *buf, char *end, const void *flags_ptr, format_spec spec, const char *fmt)
{
	unsigned long flags;
	const flag_name *names;

	if (!check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		memcpy(&flags, flags_ptr, sizeof(flags));
		return format_page_flags(buf, end, flags);
	case 'v':
		memcpy(&flags, flags_ptr, sizeof(flags));
		names = vmaflag_names;
		break;
	case 'g': {
		gfp_t gfp;
		memcpy(&gfp, flags_ptr, sizeof(gfp));
		flags = static_cast<unsigned long>(gfp);
		names = gfpflag_names;
		break;
	}
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	return format_flags(buf, end, flags, names);
}

// Each ancestor's prefix and name from the root down, then the node's own.
char *fwnode_full_name_string(fwnode_handle *fwnode, char *buf, char *end, format_spec str_spec)
{
	for (int depth = static_cast<int>(fwnode_count_parents(fwnode)); depth >= 0; depth--) {
		fwnode_handle *node = fwnode_get_nth_parent(fwnode, static_cast<unsigned int>(depth));

		buf = string(buf, end, fwnode_get_name_prefix(node), str_spec);
		buf = string(buf, end, fwnode_get_name(node), str_spec);
		fwnode_handle_put(node);
	}
	return buf;
}

char *device_node_string(char *buf, char *end, device_node *dn, format_spec spec, const char *fmt)
{
	static const char letters[] = "fnpPFcC";
	char *buf_start = buf;
	bool pass = false;
	format_spec str_spec = spec;

	if (!check_pointer(&buf, end, dn, spec))
		return buf;
	if (*fmt != 'F')
		return error_string(buf, end, "(%pO?)", spec);

	// Strings keep the caller's precision; the width applies to the whole.
	str_spec.field_width = -1;
	fmt++;
	if (!*fmt || !strchr(letters, *fmt))
		fmt = "f";

	for (; *fmt && strchr(letters, *fmt); fmt++, pass = true) {
		const char *p;

		if (pass)
			buf = put_char(buf, end, ':');
		switch (*fmt) {
		case 'f':
			buf = fwnode_full_name_string(of_fwnode_handle(dn), buf, end, str_spec);
			break;
		case 'n': {
			// The name without its unit address.
			format_spec name_spec = str_spec;
			p = fwnode_get_name(of_fwnode_handle(dn));
			if (p) {
				int len = 0;
				while (p[len] && p[len] != '@')
					len++;
				if (name_spec.precision < 0 || name_spec.precision > len)
					name_spec.precision = static_cast<s16>(min(len, FORMAT_MAX_PRECISION));
			}
			buf = string(buf, end, p, name_spec);
			break;
		}
		case 'p':
			buf = number(buf, end, dn->phandle, default_dec_spec);
			break;
		case 'P':
			p = fwnode_get_name(of_fwnode_handle(dn));
			if (p && (!p[0] || !p[1]))
				p = "/";
			buf = string(buf, end, p, str_spec);
			break;
		case 'F': {
			char tbuf[5];
			tbuf[0] = dn->flags & (1ul << OF_DYNAMIC) ? 'D' : '-';
			tbuf[1] = dn->flags & (1ul << OF_DETACHED) ? 'd' : '-';
			tbuf[2] = dn->flags & (1ul << OF_POPULATED) ? 'P' : '-';
			tbuf[3] = dn->flags & (1ul << OF_POPULATED_BUS) ? 'B' : '-';
			tbuf[4] = '\0';
			buf = string(buf, end, tbuf, str_spec);
			break;
		}
		case 'c':
			if (!of_property_read_string(dn, "compatible", &p))
				buf = string(buf, end, p, str_spec);
			break;
		case 'C': {
			const property *prop = of_find_property(dn, "compatible", nullptr);
			bool has_mult = false;

			for (p = of_prop_next_string(prop, nullptr); p; p = of_prop_next_string(prop, p)) {
				if (has_mult)
					buf = put_char(buf, end, ',');
				buf = put_char(buf, end, '"');
				buf = string(buf, end, p, str_spec);
				buf = put_char(buf, end, '"');
				has_mult = true;
			}
			break;
		}
		}
	}
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

char *fwnode_string(char *buf, char *end, fwnode_handle *fwnode, format_spec spec, const char *fmt)
{
	char *buf_start = buf;
	format_spec str_spec = spec;

	if (!check_pointer(&buf, end, fwnode, spec))
		return buf;
	if (*fmt != 'w')
		return error_string(buf, end, "(%pf?)", spec);

	str_spec.field_width = -1;
	if (fmt[1] == 'P')
		buf = string(buf, end, fwnode_get_name(fwnode), str_spec);
	else
		buf = fwnode_full_name_string(fwnode, buf, end, str_spec);
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

char *err_ptr(char *buf, char *end, void *ptr, format_spec spec)
{
	int err = static_cast<int>(PTR_ERR(ptr));
	const char *sym = errname(err);

	if (sym)
		return string(buf, end, sym, spec);
	// An error number without a name prints as the number.
	spec.flags |= FMT_SIGNED;
	spec.base = 10;
	return number(buf, end, static_cast<u64>(static_cast<s64>(err)), spec);
}

}

char *pointer(const char *fmt, char *buf, char *end, void *ptr, format_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_or_range(fmt, buf, end, ptr, spec);
	case 'h':
		return hex_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
		return bitmap_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'U':
		return uuid_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'V':
		return va_format(buf, end, static_cast<const va_format_args *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, static_cast<const dentry *>(ptr), spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'C':
		return clock(buf, end, static_cast<const clk *>(ptr), spec);
	case 'D':
		return file_dentry_name(buf, end, static_cast<const file *>(ptr), spec, fmt);
	case 'g':
		return bdev_name(buf, end, static_cast<const block_device *>(ptr), spec);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, static_cast<device_node *>(ptr), spec, fmt + 1);
	case 'f':
		return fwnode_string(buf, end, static_cast<fwnode_handle *>(ptr), spec, fmt + 1);
	case 'A':
		WARN_ONCE(1, "Please remove %%pA from non-Rust code\n");
		return error_string(buf, end, "(%pA?)", spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		// Only an error pointer has a name; anything else is an address.
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return string(buf, end, static_cast<const char *>(ptr), spec);
		return error_string(buf, end, "(einval)", spec);
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}

// Pointer hashing: a plain %p prints a keyed hash of the address, so that logs
// and files tell nothing about where kernel objects lie but identical pointers
// can still be matched within one boot.

int kptr_restrict;
bool no_hash_pointers;
bool weak_pointer_hash;
siphash_key pointer_hash_key;
bool pointer_hash_key_ready;

namespace {

enum : int { HASH_PTR_AUTO = 0, HASH_PTR_ALWAYS = 1, HASH_PTR_NEVER = 2 };
int pointer_hash_mode __initdata = HASH_PTR_AUTO;

notifier_entry fill_ptr_key_nb = {fill_ptr_key, nullptr, 0};

}

int fill_ptr_key(notifier_entry *nb, unsigned long action, void *data)
{
	get_random_bytes(&pointer_hash_key, sizeof(pointer_hash_key));
	// Readers test the flag before they use the key: the key must be whole first.
	smp_wmb();
	WRITE_ONCE(pointer_hash_key_ready, true);
	return NOTIFY_DONE;
}

int __init vsprintf_init_hashval()
{
	execute_with_initialized_rng(&fill_ptr_key_nb);
	return 0;
}
subsys_initcall(vsprintf_init_hashval);

char *default_pointer(char *buf, char *end, const void *ptr, format_spec spec)
{
	if (READ_ONCE(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	// Null and error pointers are not addresses: nothing to hide.
	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);

	u32 value = static_cast<u32>(reinterpret_cast<uintptr_t>(ptr));
	u32 hashval;

	if (READ_ONCE(weak_pointer_hash)) {
		hashval = value * 0x61c88647u;
	} else {
		if (!READ_ONCE(pointer_hash_key_ready)) {
			// Exactly eight characters, whatever width the caller asked for.
			spec.field_width = sizeof("(ptrval)") - 1;
			return error_string(buf, end, "(ptrval)", spec);
		}
		smp_rmb();
		hashval = static_cast<u32>(siphash_1u32(value, &pointer_hash_key));
	}
	return pointer_string(buf, end, reinterpret_cast<const void *>(static_cast<uintptr_t>(hashval)), spec);
}

char *restricted_pointer(char *buf, char *end, const void *ptr, format_spec spec)
{
	switch (READ_ONCE(kptr_restrict)) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1: {
		// An interrupt handler cannot tell whose eyes the text is for.
		if (!in_task()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		// A task that changed its ids keeps no right to see addresses: a
		// privileged program opening a file for an unprivileged reader must not
		// leak them into it.
		const cred *cred = current_cred();
		if (!has_capability_noaudit(get_current(), CAP_SYSLOG) || cred->euid != cred->uid ||
		    cred->egid != cred->gid)
			ptr = nullptr;
		break;
	}
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

int __init hash_pointers_mode_parse(char *str)
{
	if (!str || !*str) {
		pr_warn("Hash pointers mode empty; falling back to auto.\n");
		pointer_hash_mode = HASH_PTR_AUTO;
	} else if (!strncmp(str, "auto", 4)) {
		pr_info("Hash pointers mode set to auto.\n");
		pointer_hash_mode = HASH_PTR_AUTO;
	} else if (!strncmp(str, "never", 5)) {
		pr_info("Hash pointers mode set to never.\n");
		pointer_hash_mode = HASH_PTR_NEVER;
	} else if (!strncmp(str, "always", 6)) {
		pr_info("Hash pointers mode set to always.\n");
		pointer_hash_mode = HASH_PTR_ALWAYS;
	} else {
		pr_warn("Unknown hash_pointers mode '%s' specified; assuming auto.\n", str);
		pointer_hash_mode = HASH_PTR_AUTO;
	}
	return 0;
}
early_param("hash_pointers", hash_pointers_mode_parse);

int __init no_hash_pointers_enable(char *str)
{
	static char never[] = "never";

	return hash_pointers_mode_parse(never);
}
early_param("no_hash_pointers", no_hash_pointers_enable);

int __init debug_boot_weak_hash_enable(char *str)
{
	weak_pointer_hash = true;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

void __init hash_pointers_finalize(bool slub_debug)
{
	switch (pointer_hash_mode) {
	case HASH_PTR_ALWAYS:
		no_hash_pointers = false;
		break;
	case HASH_PTR_NEVER:
		no_hash_pointers = true;
		break;
	default:
		no_hash_pointers = slub_debug;
		break;
	}
	if (!no_hash_pointers)
		return;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** Use hash_pointers=always to force this mode off      **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
}
