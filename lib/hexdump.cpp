// Hex conversion and the hex dumps drivers and diagnostics print to the log.
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/hex.h>
#include <vorna/kernel.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

// The widest row: 32 bytes as "xx " plus the gap before the text column, 32
// characters and the NUL.
constexpr size_t HEX_LINE_MAX = 32 * 3 + 2 + 32 + 1;

// A group is read in the processor's byte order from wherever it lies.
template <typename T>
T get_unaligned(const u8 *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

} // namespace

int hex_to_bin(unsigned char ch)
{
	// Branch-free and table-free, so that the time taken does not tell which
	// characters a secret held: (x - hi - 1) & (lo - 1 - x) is negative exactly
	// when lo <= x <= hi, and shifted right as unsigned it is then the mask that
	// keeps the value term.
	u32 c = ch;
	u32 cu = ch & 0xdf;
	u32 digit = (c - '0' + 1) & (((c - '9' - 1) & ('0' - 1 - c)) >> 8);
	u32 letter = (cu - 'A' + 11) & (((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8);
	return static_cast<int>(digit + letter) - 1;
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(static_cast<unsigned char>(*src++));
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(static_cast<unsigned char>(*src++));
		if (lo < 0)
			return -EINVAL;
		*dst++ = static_cast<u8>((hi << 4) | lo);
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const u8 *p = static_cast<const u8 *>(src);

	while (count--) {
		*dst++ = hex_asc[*p >> 4];
		*dst++ = hex_asc[*p++ & 0x0f];
	}
	return dst;
}

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	size_t lx = 0;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	len = min(len, static_cast<size_t>(rowsize));
	// No mixed group sizes within a row.
	if ((groupsize != 2 && groupsize != 4 && groupsize != 8) || len % static_cast<size_t>(groupsize))
		groupsize = 1;

	int ngroups = static_cast<int>(len) / groupsize;
	int ascii_column = rowsize * 2 + rowsize / groupsize + 1;
	int overflow = ascii ? ascii_column + static_cast<int>(len) : (groupsize * 2 + 1) * ngroups - 1;

	if (!linebuflen)
		return overflow;
	if (!len) {
		linebuf[0] = '\0';
		return 0;
	}

	if (groupsize > 1) {
		for (int j = 0; j < ngroups; j++) {
			const u8 *g = ptr + j * groupsize;
			const char *sep = j ? " " : "";
			char *out = linebuf + lx;
			size_t room = linebuflen - lx;
			int ret;

			if (groupsize == 8)
				ret = snprintf(out, room, "%s%16.16llx", sep,
					       static_cast<unsigned long long>(get_unaligned<u64>(g)));
			else if (groupsize == 4)
				ret = snprintf(out, room, "%s%8.8x", sep, get_unaligned<u32>(g));
			else
				ret = snprintf(out, room, "%s%4.4x", sep, get_unaligned<u16>(g));
			if (static_cast<size_t>(ret) >= room)
				return overflow;
			lx += static_cast<size_t>(ret);
		}
	} else {
		// Every character is written only while room for the NUL remains.
		for (size_t j = 0; j < len; j++) {
			const char digits[3] = { hex_asc[ptr[j] >> 4], hex_asc[ptr[j] & 0x0f], ' ' };
			for (char c : digits) {
				if (linebuflen < lx + 2) {
					linebuf[lx] = '\0';
					return overflow;
				}
				linebuf[lx++] = c;
			}
		}
		lx--;	// the space after the last byte
	}

	if (ascii) {
		while (lx < static_cast<size_t>(ascii_column)) {
			if (linebuflen < lx + 2) {
				linebuf[lx] = '\0';
				return overflow;
			}
			linebuf[lx++] = ' ';
		}
		for (size_t j = 0; j < len; j++) {
			if (linebuflen < lx + 2) {
				linebuf[lx] = '\0';
				return overflow;
			}
			u8 ch = ptr[j];
			linebuf[lx++] = isascii(ch) && isprint(ch) ? static_cast<char>(ch) : '.';
		}
	}
	linebuf[lx] = '\0';
	return static_cast<int>(lx);
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	char linebuf[HEX_LINE_MAX];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += static_cast<size_t>(rowsize)) {
		size_t linelen = min(len - i, static_cast<size_t>(rowsize));

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, static_cast<unsigned int>(i), linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
