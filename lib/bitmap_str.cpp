// Bitmap text forms: the mask and list forms shown to and read from user space.
// The printing itself is the formatter's "%*pb" and "%*pbl".
#include <arch/page.h>
#include <vorna/bitmap.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/hex.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

// The page a /sys or /proc show buffer lies in.

int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			size_t count)
{
	char *data = kasprintf(GFP_KERNEL, list ? "%*pbl\n" : "%*pb\n", nmaskbits, maskp);

	if (!data)
		return -ENOMEM;
	// The terminating NUL is part of what a reader gets at the end.
	ssize_t size = memory_read_from_buffer(buf, count, &off, data, strlen(data) + 1);
	kfree(data);
	return static_cast<int>(size);
}

bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

bool __end_of_region(char c)
{
	return isspace(c) || c == ',';
}

bool end_of_region(char c)
{
	return __end_of_region(c) || end_of_str(c);
}

// Stores 32 bits as chunk `chunk` of the bitmap (bits 32 * chunk and up),
// whatever the word size.
void set_chunk(unsigned long *map, unsigned int chunk, u32 value)
{
	unsigned int bit = chunk * 32;
	unsigned long *word = &map[bit / BITS_PER_LONG];
	unsigned int shift = bit % BITS_PER_LONG;

	*word = (*word & ~(0xfffffffful << shift)) | (static_cast<unsigned long>(value) << shift);
}

// The mask form is read from its end: skip separators backwards.
const char *bitmap_find_region_reverse(const char *start, const char *end)
{
	while (start <= end && __end_of_region(*end))
		end--;
	return end;
}

// Reads one group of up to 8 hex digits backwards from end; returns the position
// before it, or -EINVAL / -EOVERFLOW.
int bitmap_get_x32_reverse(const char *start, const char **endp, u32 *num)
{
	const char *end = *endp;
	u32 ret = 0;

	for (unsigned int i = 0; i < 32; i += 4) {
		int c = hex_to_bin(static_cast<unsigned char>(*end--));
		if (c < 0)
			return -EINVAL;
		ret |= static_cast<u32>(c) << i;
		if (start > end || __end_of_region(*end))
			goto out;
	}
	// A ninth digit in a row.
	if (hex_to_bin(static_cast<unsigned char>(*end)) >= 0)
		return -EOVERFLOW;
out:
	*num = ret;
	*endp = end;
	return 0;
}

struct region {
	unsigned int start;
	unsigned int off;	// bits used per group
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

void bitmap_set_region(const region *r, unsigned long *bitmap)
{
	// 64-bit steps: a group length near 2^32 must end the walk, not wrap to bit 0.
	for (u64 start = r->start; start <= r->end; start += r->group_len)
		bitmap_set(bitmap, static_cast<unsigned int>(start),
			   min(static_cast<unsigned int>(r->end - start + 1), r->off));
}

int bitmap_check_region(const region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

// A decimal number of 32 bits, or "N" for the last bit.
int bitmap_getnum(const char **str, unsigned int *num, unsigned int lastbit)
{
	const char *s = *str;
	u64 n;

	if (s[0] == 'N') {
		*num = lastbit;
		*str = s + 1;
		return 0;
	}
	unsigned int len = _parse_integer(s, 10, &n);
	if (!len)
		return -EINVAL;
	if ((len & KSTRTOX_OVERFLOW) || n != static_cast<unsigned int>(n))
		return -EOVERFLOW;
	*num = static_cast<unsigned int>(n);
	*str = s + len;
	return 0;
}

bool is_all(const char *s)
{
	return (s[0] == 'a' || s[0] == 'A') && (s[1] == 'l' || s[1] == 'L') && (s[2] == 'l' || s[2] == 'L');
}

int bitmap_parse_region(const char **strp, region *r)
{
	unsigned int lastbit = r->nbits - 1;
	int err;

	if (is_all(*strp)) {
		r->start = 0;
		r->end = lastbit;
		*strp += 3;
		goto check_pattern;
	}

	err = bitmap_getnum(strp, &r->start, lastbit);
	if (err)
		return err;
	if (end_of_region(**strp))
		goto no_end;
	if (**strp != '-')
		return -EINVAL;
	(*strp)++;
	err = bitmap_getnum(strp, &r->end, lastbit);
	if (err)
		return err;

check_pattern:
	if (end_of_region(**strp))
		goto no_pattern;
	if (**strp != ':')
		return -EINVAL;
	(*strp)++;
	err = bitmap_getnum(strp, &r->off, lastbit);
	if (err)
		return err;
	if (**strp != '/')
		return -EINVAL;
	(*strp)++;
	return bitmap_getnum(strp, &r->group_len, lastbit);

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return end_of_region(**strp) ? 0 : -EINVAL;
}

} // namespace

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = PAGE_SIZE - (reinterpret_cast<uintptr_t>(buf) & (PAGE_SIZE - 1));

	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp)
		    : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
				size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			     size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}

int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	unsigned int len = 0;

	while (len < buflen && !end_of_str(start[len]))
		len++;
	// The last character; end < start for an empty text.
	const char *end = start + len - 1;
	int chunks = static_cast<int>(DIV_ROUND_UP(static_cast<unsigned int>(nmaskbits), 32u));
	unsigned int chunk;

	for (chunk = 0;; chunk++) {
		end = bitmap_find_region_reverse(start, end);
		if (start > end)
			break;
		if (!chunks--)
			return -EOVERFLOW;
		u32 value;
		int err = bitmap_get_x32_reverse(start, &end, &value);
		if (err)
			return err;
		set_chunk(maskp, chunk, value);
	}

	unsigned int unset_bit = chunk * 32;
	if (unset_bit < static_cast<unsigned int>(nmaskbits)) {
		bitmap_clear(maskp, unset_bit, static_cast<unsigned int>(nmaskbits) - unset_bit);
		return 0;
	}
	// The chunks read hold bits the bitmap does not have.
	if (find_next_bit(maskp, unset_bit, static_cast<unsigned int>(nmaskbits)) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	region r;

	r.nbits = static_cast<unsigned int>(nmaskbits);
	bitmap_zero(maskp, r.nbits);
	if (!buf)
		return 0;

	for (;;) {
		// A newline ends the text even though it is white space.
		while (__end_of_region(*buf) && !end_of_str(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;

		int err = bitmap_parse_region(&buf, &r);
		if (err)
			return err;
		err = bitmap_check_region(&r);
		if (err)
			return err;
		bitmap_set_region(&r, maskp);
	}
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = memdup_user_nul(ubuf, ulen);

	if (IS_ERR(buf))
		return static_cast<int>(PTR_ERR(buf));
	int ret = bitmap_parse(buf, 0xffffffffu, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
			  int nmaskbits)
{
	char *buf = memdup_user_nul(ubuf, ulen);

	if (IS_ERR(buf))
		return static_cast<int>(PTR_ERR(buf));
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}
