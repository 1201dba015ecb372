// The shared sysctl handlers, their bound values and the base "kernel" table.
// Every handler gets the written bytes (followed by a zero byte) or room for the
// bytes to read, already in kernel memory; the /proc/sys file does the copying.
#include <vorna/bitmap.h>
#include <vorna/capability.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/find.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>

const int sysctl_vals[12] = { 0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1 };
const long sysctl_long_vals[3] = { 0, 1, 2147483647 };

int sysctl_writes_strict = SYSCTL_WRITES_STRICT;

namespace {

constexpr u64 INT_LIMIT = __INT_MAX__;
constexpr u64 U32_LIMIT = 0xffffffffu;
// Text of one number, with its sign, is shorter than this; a longer one may
// have been cut and is refused.
constexpr size_t NUM_TEXT_MAX = 21;
// The most a write parses, the size of the page /proc/sys copies it into.
constexpr size_t WRITE_MAX = 4095;

// What separates the numbers of a vector.
constexpr char wspace_sep[] = { ' ', '\t', '\n' };

// A write at a non-zero position: true when it is to be ignored (strict);
// otherwise false, after the warning when the mode asks for one.
bool first_pos_non_zero_ignore(const loff_t *ppos, const ctl_table *table)
{
	if (!*ppos)
		return false;
	switch (READ_ONCE(sysctl_writes_strict)) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN:
		pr_warn_once("%s wrote to %s when file position was not 0!\n"
			     "This will not be supported in the future. To silence this\n"
			     "warning, set kernel.sysctl_writes_strict = -1\n",
			     get_current()->comm, table->procname);
		return false;
	default:
		return false;
	}
}

void skip_blanks(char **buf, size_t *size)
{
	while (*size && isspace(static_cast<unsigned char>(**buf))) {
		(*buf)++;
		(*size)--;
	}
}

void skip_char(char **buf, size_t *size, char c)
{
	while (*size && **buf == c) {
		(*buf)++;
		(*size)--;
	}
}

// Reads one number at *buf: an optional '-', then digits in the base their
// prefix chooses, at most 32 bits. Text left after it must start with one of
// the permitted terminators, which is stored in *tr (when given) but not
// consumed.
int get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
	     size_t perm_tr_len, char *tr)
{
	char tmp[NUM_TEXT_MAX + 1];

	if (!*size)
		return -EINVAL;
	size_t len = *size < NUM_TEXT_MAX ? *size : NUM_TEXT_MAX;
	memcpy(tmp, *buf, len);
	tmp[len] = '\0';

	const char *p = tmp;
	*neg = *p == '-' && *size > 1;
	if (*neg)
		p++;
	if (!isdigit(static_cast<unsigned char>(*p)))
		return -EINVAL;

	unsigned int base = 0;
	u64 v;
	p = _parse_integer_fixup_radix(p, &base);
	unsigned int rv = _parse_integer(p, base, &v);
	if ((rv & KSTRTOX_OVERFLOW) || v > U32_LIMIT)
		return -EINVAL;
	p += rv;

	len = static_cast<size_t>(p - tmp);
	if (len >= NUM_TEXT_MAX)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*val = static_cast<unsigned long>(v);
	*buf += len;
	*size -= len;
	return 0;
}

// Writes a number, cut to the room left.
void put_long(char **buf, size_t *size, u64 val, bool neg)
{
	char tmp[NUM_TEXT_MAX + 2];

	snprintf(tmp, sizeof(tmp), "%s%llu", neg ? "-" : "", static_cast<unsigned long long>(val));
	size_t len = strlen(tmp);
	if (len > *size)
		len = *size;
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf += len;
}

void put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		**buf = c;
		(*buf)++;
		(*size)--;
	}
}

// ---- Signed int vectors ----

// Converts one element: on a write from the magnitude and sign into *valp, on
// a read from *valp into them. 0 or -EINVAL.
using int_conv = int (*)(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *table);

// Stores a magnitude and sign that must fit an int.
int store_int(int *valp, bool neg, u64 mag)
{
	if (mag > (neg ? INT_LIMIT + 1 : INT_LIMIT))
		return -EINVAL;
	*valp = neg ? static_cast<int>(-static_cast<s64>(mag)) : static_cast<int>(mag);
	return 0;
}

// The magnitude and sign of an int.
void load_int(int val, bool *negp, unsigned long *lvalp)
{
	*negp = val < 0;
	*lvalp = val < 0 ? static_cast<unsigned long>(-static_cast<s64>(val)) : static_cast<unsigned long>(val);
}

int conv_int(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *)
{
	if (write)
		return store_int(valp, *negp, *lvalp);
	load_int(*valp, negp, lvalp);
	return 0;
}

// The bounds of the entry hold the converted value.
int check_int_bounds(int val, const ctl_table *table)
{
	const int *min = static_cast<const int *>(table->bound_min);
	const int *max = static_cast<const int *>(table->bound_max);

	if ((min && val < *min) || (max && val > *max))
		return -EINVAL;
	return 0;
}

int conv_int_minmax(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *table)
{
	if (!write)
		return conv_int(negp, lvalp, valp, write, table);
	int v;
	if (store_int(&v, *negp, *lvalp) || check_int_bounds(v, table))
		return -EINVAL;
	*valp = v;
	return 0;
}

// Seconds: the limit applies to the magnitude, so that no negative value
// wraps when multiplied.
int conv_jiffies(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *)
{
	if (write) {
		if (*lvalp > INT_LIMIT / HZ)
			return -EINVAL;
		return store_int(valp, *negp, static_cast<u64>(*lvalp) * HZ);
	}
	load_int(*valp, negp, lvalp);
	*lvalp /= HZ;
	return 0;
}

// User ticks are jiffies: the tick rates are the same.
static_assert(USER_HZ == HZ);
int conv_userhz_jiffies(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *table)
{
	return conv_int(negp, lvalp, valp, write, table);
}

// Milliseconds: a negative or too large count gives the largest jiffy offset.
int ms_to_jiffies(bool neg, unsigned long lval)
{
	u32 ms = static_cast<u32>(lval);
	return static_cast<int>(__msecs_to_jiffies(neg ? -ms : ms));
}

int conv_ms_jiffies(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *)
{
	if (write) {
		*valp = ms_to_jiffies(*negp, *lvalp);
		return 0;
	}
	load_int(*valp, negp, lvalp);
	*lvalp = jiffies_to_msecs(*lvalp);
	return 0;
}

int conv_ms_jiffies_minmax(bool *negp, unsigned long *lvalp, int *valp, int write, const ctl_table *table)
{
	if (!write)
		return conv_ms_jiffies(negp, lvalp, valp, write, table);
	int jif = ms_to_jiffies(*negp, *lvalp);
	if (check_int_bounds(jif, table))
		return -EINVAL;
	*valp = jif;
	return 0;
}

int do_proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		     int_conv conv)
{
	int *vec = static_cast<int *>(table->data);
	char *p = static_cast<char *>(buffer);
	size_t left = *lenp;
	bool first = true;
	int err = 0;

	if (!vec || table->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	size_t vleft = static_cast<size_t>(table->maxlen) / sizeof(*vec);

	if (write) {
		if (first_pos_non_zero_ignore(ppos, table)) {
			*ppos += static_cast<loff_t>(*lenp);
			return 0;
		}
		if (left > WRITE_MAX)
			left = WRITE_MAX;
	}

	for (; left && vleft; vleft--, vec++, first = false) {
		unsigned long lval;
		bool neg;

		if (write) {
			skip_blanks(&p, &left);
			if (!left)
				break;
			err = get_long(&p, &left, &lval, &neg, wspace_sep, sizeof(wspace_sep), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, vec, 1, table)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, vec, 0, table)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				put_char(&p, &left, '\t');
			put_long(&p, &left, lval, neg);
		}
	}

	if (!write && !first && left && !err)
		put_char(&p, &left, '\n');
	if (write && !err && left)
		skip_blanks(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
	*ppos += static_cast<loff_t>(*lenp);
	return err;
}

// ---- Single unsigned values ----

using uint_conv = int (*)(unsigned long *lvalp, unsigned int *valp, int write, void *data);

int conv_uint(unsigned long *lvalp, unsigned int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > U32_LIMIT)
			return -EINVAL;
		WRITE_ONCE(*valp, static_cast<unsigned int>(*lvalp));
	} else {
		*lvalp = READ_ONCE(*valp);
	}
	return 0;
}

// Bounds for the minmax forms: null pointers for none.
struct uint_bounds {
	const unsigned int *min, *max;
};

int conv_uint_minmax(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	if (write) {
		const uint_bounds *b = static_cast<const uint_bounds *>(data);
		if (*lvalp > U32_LIMIT || (b->min && *lvalp < *b->min) || (b->max && *lvalp > *b->max))
			return -EINVAL;
	}
	return conv_uint(lvalp, valp, write, nullptr);
}

} // namespace

int do_proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data),
		      void *data)
{
	unsigned int *valp = static_cast<unsigned int *>(table->data);
	char *p = static_cast<char *>(buffer);
	size_t left = *lenp;
	unsigned long lval;

	if (!valp || table->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	if (static_cast<size_t>(table->maxlen) / sizeof(*valp) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	if (!conv)
		conv = conv_uint;

	if (!write) {
		conv(&lval, valp, 0, data);
		put_long(&p, &left, lval, false);
		put_char(&p, &left, '\n');
		*lenp -= left;
		*ppos += static_cast<loff_t>(*lenp);
		return 0;
	}

	if (first_pos_non_zero_ignore(ppos, table)) {
		*ppos += static_cast<loff_t>(*lenp);
		return 0;
	}
	if (left > WRITE_MAX)
		left = WRITE_MAX;
	skip_blanks(&p, &left);
	if (!left)
		return -EINVAL;
	bool neg;
	if (get_long(&p, &left, &lval, &neg, wspace_sep, sizeof(wspace_sep), nullptr) || neg)
		return -EINVAL;
	if (conv(&lval, valp, 1, data))
		return -EINVAL;
	// The whole write counts as consumed, and the position stays.
	return 0;
}

// ---- The handlers ----

int proc_dostring(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char *data = static_cast<char *>(table->data);
	char *buf = static_cast<char *>(buffer);
	size_t maxlen = table->maxlen > 0 ? static_cast<size_t>(table->maxlen) : 0;
	size_t len;

	if (write)
		first_pos_non_zero_ignore(ppos, table);	// only for the warning
	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		if (READ_ONCE(sysctl_writes_strict) == SYSCTL_WRITES_STRICT) {
			len = strnlen(data, maxlen - 1);
			if (*ppos > static_cast<loff_t>(len))
				return 0;
			len = static_cast<size_t>(*ppos);
		} else {
			len = 0;
		}
		*ppos += static_cast<loff_t>(*lenp);
		for (size_t i = 0; i < *lenp && len < maxlen - 1; i++) {
			char c = buf[i];
			if (c == '\0' || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = '\0';
		return 0;
	}

	len = strnlen(data, maxlen);
	if (*ppos > static_cast<loff_t>(len)) {
		*lenp = 0;
		return 0;
	}
	data += *ppos;
	len -= static_cast<size_t>(*ppos);
	if (len > *lenp)
		len = *lenp;
	memcpy(buf, data, len);
	if (len < *lenp)
		buf[len++] = '\n';
	*lenp = len;
	*ppos += static_cast<loff_t>(len);
	return 0;
}

int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_int);
}

int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_int_minmax);
}

int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_jiffies);
}

int proc_dointvec_userhz_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp,
				 loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_userhz_jiffies);
}

int proc_dointvec_ms_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_ms_jiffies);
}

int proc_dointvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, conv_ms_jiffies_minmax);
}

// The 8-bit variable is only written once the whole write succeeded.
int proc_dobool(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	bool *data = static_cast<bool *>(table->data);

	if (table->maxlen != 1)
		return -EINVAL;
	int tmp = data && READ_ONCE(*data) ? 1 : 0;
	ctl_table t = *table;
	t.data = data ? &tmp : nullptr;
	t.maxlen = sizeof(tmp);
	int ret = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (!ret && write && data)
		WRITE_ONCE(*data, tmp != 0);
	return ret;
}

int proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, conv_uint, nullptr);
}

int proc_douintvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	uint_bounds b = { static_cast<const unsigned int *>(table->bound_min),
			  static_cast<const unsigned int *>(table->bound_max) };

	return do_proc_douintvec(table, write, buffer, lenp, ppos, conv_uint_minmax, &b);
}

int proc_dou8vec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static const unsigned int u8_min = 0, u8_max = 255;
	u8 *data = static_cast<u8 *>(table->data);

	if (table->maxlen != 1)
		return -EINVAL;
	uint_bounds b = { table->bound_min ? static_cast<const unsigned int *>(table->bound_min) : &u8_min,
			  table->bound_max ? static_cast<const unsigned int *>(table->bound_max) : &u8_max };
	unsigned int tmp = data ? READ_ONCE(*data) : 0;
	ctl_table t = *table;
	t.data = data ? &tmp : nullptr;
	t.maxlen = sizeof(tmp);
	int ret = do_proc_douintvec(&t, write, buffer, lenp, ppos, conv_uint_minmax, &b);
	if (!ret && write && data)
		WRITE_ONCE(*data, static_cast<u8>(tmp));
	return ret;
}

namespace {

// Unsigned longs, scaled by mul / div on a write and div / mul on a read. The
// products are taken in 64 bits, and a result beyond 32 bits (the widest
// number the text may hold) is refused rather than wrapped.
int do_proc_doulongvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		       u64 mul, u64 div)
{
	unsigned long *vec = static_cast<unsigned long *>(table->data);
	const unsigned long *min = static_cast<const unsigned long *>(table->bound_min);
	const unsigned long *max = static_cast<const unsigned long *>(table->bound_max);
	char *p = static_cast<char *>(buffer);
	size_t left = *lenp;
	bool first = true;
	int err = 0;

	if (!vec || table->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	size_t vleft = static_cast<size_t>(table->maxlen) / sizeof(*vec);

	if (write) {
		if (first_pos_non_zero_ignore(ppos, table)) {
			*ppos += static_cast<loff_t>(*lenp);
			return 0;
		}
		if (left > WRITE_MAX)
			left = WRITE_MAX;
	}

	for (; left && vleft; vleft--, vec++, first = false) {
		if (write) {
			unsigned long lval;
			bool neg;

			skip_blanks(&p, &left);
			if (!left)
				break;
			err = get_long(&p, &left, &lval, &neg, wspace_sep, sizeof(wspace_sep), nullptr);
			if (err)
				break;
			u64 val = static_cast<u64>(lval) * mul / div;
			if (neg || val > U32_LIMIT || (min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*vec, static_cast<unsigned long>(val));
		} else {
			u64 val = static_cast<u64>(READ_ONCE(*vec)) * div / mul;
			if (div != mul && val > U32_LIMIT) {
				err = -EINVAL;
				break;
			}
			if (!first)
				put_char(&p, &left, '\t');
			put_long(&p, &left, val, false);
		}
	}

	if (!write && err) {
		// A value the text cannot hold: nothing is read.
		*lenp = 0;
		return err;
	}
	if (!write && !first && left)
		put_char(&p, &left, '\n');
	if (write && !err && left)
		skip_blanks(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
	*ppos += static_cast<loff_t>(*lenp);
	return err;
}

} // namespace

int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_doulongvec(table, write, buffer, lenp, ppos, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return do_proc_doulongvec(table, write, buffer, lenp, ppos, HZ, MSEC_PER_SEC);
}

int proc_do_large_bitmap(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned long **bitmap_ptr = static_cast<unsigned long **>(table->data);
	unsigned long *bitmap = bitmap_ptr ? *bitmap_ptr : nullptr;
	unsigned long bitmap_len = table->maxlen > 0 ? static_cast<unsigned long>(table->maxlen) : 0;
	char *p = static_cast<char *>(buffer);
	size_t left = *lenp;

	if (!bitmap || !bitmap_len || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	if (!write) {
		unsigned long bit_b = 0;
		bool first = true;

		while (left) {
			unsigned long bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first)
				put_char(&p, &left, ',');
			put_long(&p, &left, bit_a, false);
			if (bit_a != bit_b) {
				put_char(&p, &left, '-');
				put_long(&p, &left, bit_b, false);
			}
			first = false;
			bit_b++;
		}
		put_char(&p, &left, '\n');
		*lenp -= left;
		*ppos += static_cast<loff_t>(*lenp);
		return 0;
	}

	// A range cut at the end of a long write is left for the next write.
	static constexpr char tr_a[] = { '-', ',', '\n' };
	static constexpr char tr_b[] = { ',', '\n', '\0' };
	size_t skipped = 0;
	int err = 0;

	if (left > WRITE_MAX) {
		skipped = left - WRITE_MAX;
		left = WRITE_MAX;
	}
	unsigned long *tmp = bitmap_zalloc(static_cast<unsigned int>(bitmap_len), GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;

	skip_char(&p, &left, '\n');
	while (left) {
		unsigned long val_a, val_b;
		bool neg;
		char c = 0;
		size_t saved_left = left;
		char *saved_p = p;

		err = get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
		if (left <= 1 && skipped) {
			left = saved_left;
			p = saved_p;
			err = 0;
			break;
		}
		if (err)
			break;
		if (neg || val_a >= bitmap_len) {
			err = -EINVAL;
			break;
		}
		val_b = val_a;
		if (left) {
			p++;
			left--;
		}
		if (c == '-') {
			err = get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
			if (left <= 1 && skipped) {
				left = saved_left;
				p = saved_p;
				err = 0;
				break;
			}
			if (err)
				break;
			if (neg || val_b >= bitmap_len || val_a > val_b) {
				err = -EINVAL;
				break;
			}
			if (left) {
				p++;
				left--;
			}
		}
		bitmap_set(tmp, static_cast<unsigned int>(val_a), static_cast<unsigned int>(val_b - val_a + 1));
		skip_char(&p, &left, '\n');
	}

	if (err) {
		bitmap_free(tmp);
		return err;
	}
	if (*ppos)
		bitmap_or(bitmap, bitmap, tmp, static_cast<unsigned int>(bitmap_len));
	else
		bitmap_copy(bitmap, tmp, static_cast<unsigned int>(bitmap_len));
	bitmap_free(tmp);
	*lenp -= left + skipped;
	*ppos += static_cast<loff_t>(*lenp);
	return 0;
}

// ---- The base "kernel" table ----

namespace {

// The longest supplementary group list a task may hold.
const int ngroups_max = 65536;
const int cap_last_cap = CAP_LAST_CAP;

const ctl_table kern_table[] = {
	{ "sysctl_writes_strict", &sysctl_writes_strict, sizeof(int), 0644, proc_dointvec_minmax, nullptr,
	  SYSCTL_NEG_ONE, SYSCTL_ONE },
	{ "ngroups_max", const_cast<int *>(&ngroups_max), sizeof(int), 0444, proc_dointvec, nullptr, nullptr,
	  nullptr },
	{ "cap_last_cap", const_cast<int *>(&cap_last_cap), sizeof(int), 0444, proc_dointvec, nullptr, nullptr,
	  nullptr },
};

} // namespace

void sysctl_init_bases()
{
	__register_sysctl_init("kernel", kern_table, "kern_table", sizeof(kern_table) / sizeof(kern_table[0]));
}
