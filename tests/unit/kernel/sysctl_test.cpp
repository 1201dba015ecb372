// The shared sysctl handlers: text in and out of ints, unsigned values, jiffies,
// strings, booleans and bitmaps, the rule for writes at a non-zero position,
// the static-key handler and the base "kernel" table.
#include <gtest/gtest.h>
#include <string.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/jump_label.h>
#include <vorna/sysctl.h>

// The capability check and the key changes proc_do_static_key makes.
namespace {
bool admin = true;
int key_enables, key_disables;
} // namespace

bool capable(int) { return admin; }
void static_key_enable(static_key *key)
{
	key_enables++;
	atomic_set(&key->enabled, 1);
}
void static_key_disable(static_key *key)
{
	key_disables++;
	atomic_set(&key->enabled, 0);
}

// What sysctl_init_bases registers.
namespace {
const char *registered_path;
const ctl_table *registered;
size_t registered_count;
} // namespace

void __register_sysctl_init(const char *path, const ctl_table *table, const char *, size_t count)
{
	registered_path = path;
	registered = table;
	registered_count = count;
}

namespace {

void copy_text(char *dst, const char *src) { memcpy(dst, src, strlen(src) + 1); }

// The variables the table's entries point at.
enum var_id { INT2, INT3, INT1, STR, BITS, BOOL, UINT, U8, ULONG2 };

int ints[3];
char str[8];
unsigned long bits_words[2];
unsigned long *bits = bits_words;
bool flag;
unsigned int uval;
u8 byte;
unsigned long ulongs[2];

constexpr int BITMAP_BITS = 40;

void *data_of(var_id v)
{
	switch (v) {
	case INT2: case INT3: case INT1: return ints;
	case STR: return str;
	case BITS: return &bits;
	case BOOL: return &flag;
	case UINT: return &uval;
	case U8: return &byte;
	case ULONG2: return ulongs;
	}
	return nullptr;
}

int maxlen_of(var_id v)
{
	switch (v) {
	case INT2: return 2 * sizeof(int);
	case INT3: return 3 * sizeof(int);
	case INT1: return sizeof(int);
	case STR: return sizeof(str);
	case BITS: return BITMAP_BITS;
	case BOOL: return 1;
	case UINT: return sizeof(uval);
	case U8: return 1;
	case ULONG2: return sizeof(ulongs);
	}
	return 0;
}

// Sets element i of the variable (for a bitmap, word i).
void set_raw(var_id v, int i, long long x)
{
	switch (v) {
	case INT2: case INT3: case INT1: ints[i] = static_cast<int>(x); break;
	case BITS: if (i < 2) bits_words[i] = static_cast<unsigned long>(x); break;
	case BOOL: if (!i) flag = x != 0; break;
	case UINT: if (!i) uval = static_cast<unsigned int>(x); break;
	case U8: if (!i) byte = static_cast<u8>(x); break;
	case ULONG2: if (i < 2) ulongs[i] = static_cast<unsigned long>(x); break;
	case STR: break;
	}
}

long long raw(var_id v)
{
	switch (v) {
	case INT2: case INT3: case INT1: return ints[0];
	case BITS: return static_cast<long long>(bits_words[0]);
	case BOOL: return flag;
	case UINT: return uval;
	case U8: return byte;
	case ULONG2: return static_cast<long long>(ulongs[0]);
	case STR: break;
	}
	return 0;
}

constexpr long long NO_RAW = -0x7fffffffffffffffll;

const int two_thousand_jiffies = 2000;
const unsigned int u_one = 1, u_ten = 10;
const unsigned long ul_one = 1;

struct sysctl_case {
	proc_handler handler;
	var_id var;
	const void *min, *max;	// the entry's bounds
	int strict;		// sysctl_writes_strict during the call
	long long in[3];	// the variable's elements before (a bitmap's words)
	const char *str;	// the string before
	const char *text;	// what is written; null: a read
	loff_t pos;		// the file position of the call
	int rc;
	size_t len;		// a write's length afterwards (a read's is what it produced)
	loff_t pos_after;	// a write's position afterwards
	const char *shows;	// what a read at 0 gives afterwards (a read row: what it gave)
	long long raw;		// the variable's first element afterwards, unless NO_RAW
};

const sysctl_case cases[] = {
	// Integer vectors: what the vector cannot hold is left unconsumed, and the
	// writer's next write continues at its position, which strict mode ignores.
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "1 2 3", 0, 0, 4, 4, "1\t2\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, { 1, 2 }, nullptr, "3", 4, 0, 1, 5, "1\t2\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, -1, { 1, 2 }, nullptr, "3", 4, 0, 1, 5, "3\t2\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "2147483648", 0, -EINVAL, 10, 0, "0\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "-2147483648", 0, 0, 11, 11, "-2147483648\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "0x10", 0, 0, 4, 4, "16\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "010\n", 0, 0, 4, 4, "8\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "12abc", 0, -EINVAL, 5, 0, "0\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "-", 0, -EINVAL, 1, 0, "0\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "4294967296", 0, -EINVAL, 10, 0, "0\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "00000000000000000000001", 0, -EINVAL, 23, 0, "0\t0\n", NO_RAW },
	// A later element failing keeps the earlier ones and reports what was used.
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, "5 x", 0, -EINVAL, 2, 2, "5\t0\n", NO_RAW },
	{ proc_dointvec, INT2, nullptr, nullptr, 1, {}, nullptr, " \n", 0, -EINVAL, 2, 0, "0\t0\n", NO_RAW },
	{ proc_dointvec, INT3, nullptr, nullptr, 1, { 1, 2, 3 }, nullptr, nullptr, 0, 0, 0, 0, "1\t2\t3\n", NO_RAW },
	{ proc_dointvec, INT3, nullptr, nullptr, 1, { 1, 2, 3 }, nullptr, nullptr, 1, 0, 0, 0, "", NO_RAW },
	{ proc_dointvec_minmax, INT1, SYSCTL_ZERO, SYSCTL_ONE, 1, { 1 }, nullptr, "2", 0, -EINVAL, 1, 0, "1\n", NO_RAW },
	{ proc_dointvec_minmax, INT1, SYSCTL_ZERO, SYSCTL_ONE, 1, { 1 }, nullptr, "-1", 0, -EINVAL, 2, 0, "1\n", NO_RAW },
	{ proc_dointvec_minmax, INT1, SYSCTL_ZERO, SYSCTL_ONE, 1, { 1 }, nullptr, "0", 0, 0, 1, 1, "0\n", NO_RAW },
	// Seconds: the limit applies to the magnitude, so no negative value wraps.
	{ proc_dointvec_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "21474836", 0, 0, 8, 8, "21474836\n", 2147483600 },
	{ proc_dointvec_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "40000000", 0, -EINVAL, 8, 0, "0\n", 0 },
	{ proc_dointvec_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "-21474837", 0, -EINVAL, 9, 0, "0\n", 0 },
	{ proc_dointvec_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "-21474836", 0, 0, 9, 9, "-21474836\n", -2147483600 },
	{ proc_dointvec_jiffies, INT1, nullptr, nullptr, 1, { -150 }, nullptr, nullptr, 0, 0, 0, 0, "-1\n", NO_RAW },
	{ proc_dointvec_userhz_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "5", 0, 0, 1, 1, "5\n", 5 },
	// Milliseconds round up to whole ticks; a negative count is the largest offset.
	{ proc_dointvec_ms_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "15", 0, 0, 2, 2, "20\n", 2 },
	{ proc_dointvec_ms_jiffies, INT1, nullptr, nullptr, 1, {}, nullptr, "-1", 0, 0, 2, 2, nullptr, 1073741822 },
	{ proc_dointvec_ms_jiffies_minmax, INT1, nullptr, &two_thousand_jiffies, 1, {}, nullptr, "20001", 0, -EINVAL, 5, 0, "0\n", 0 },
	{ proc_dointvec_ms_jiffies_minmax, INT1, nullptr, &two_thousand_jiffies, 1, {}, nullptr, "20000", 0, 0, 5, 5, "20000\n", 2000 },
	// Strings: strict mode continues at the position, or ignores a write past
	// the end; the other modes write from the start.
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "abc", "b", 3, 0, 1, 4, "abcb\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "abc", "b", 5, 0, 1, 5, "abc\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, -1, {}, "abc", "xy", 5, 0, 2, 7, "xy\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "", "defghijkl", 0, 0, 9, 9, "defghij\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "", "ab\ncd", 0, 0, 5, 5, "ab\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "abc", nullptr, 3, 0, 0, 0, "\n", NO_RAW },
	{ proc_dostring, STR, nullptr, nullptr, 1, {}, "abc", nullptr, 4, 0, 0, 0, "", NO_RAW },
	// Bitmaps: ranges in, ranges out; replaced at position 0, ORed in beyond.
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, {}, nullptr, "1-3,5", 0, 0, 5, 5, "1-3,5\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, {}, nullptr, "0,38-39\n", 0, 0, 8, 8, "0,38-39\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, { 0x2 }, nullptr, "5-3", 0, -EINVAL, 3, 0, "1\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, { 0x2 }, nullptr, "1, 2", 0, -EINVAL, 4, 0, "1\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, { 0x2 }, nullptr, "40", 0, -EINVAL, 2, 0, "1\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, { 0x2 }, nullptr, "3", 0, 0, 1, 1, "3\n", NO_RAW },
	{ proc_do_large_bitmap, BITS, nullptr, nullptr, 1, { 0x2 }, nullptr, "3", 2, 0, 1, 3, "1,3\n", NO_RAW },
	// Booleans and single unsigned values: the whole write counts as consumed
	// and the position stays.
	{ proc_dobool, BOOL, nullptr, nullptr, 1, {}, nullptr, "7", 0, 0, 1, 1, "1\n", 1 },
	{ proc_dobool, BOOL, nullptr, nullptr, 1, { 1 }, nullptr, "x", 0, -EINVAL, 1, 0, "1\n", 1 },
	{ proc_douintvec, UINT, nullptr, nullptr, 1, {}, nullptr, "4294967295", 0, 0, 10, 0, "4294967295\n", NO_RAW },
	{ proc_douintvec, UINT, nullptr, nullptr, 1, { 3 }, nullptr, "-1", 0, -EINVAL, 2, 0, "3\n", NO_RAW },
	{ proc_douintvec, UINT, nullptr, nullptr, 1, { 3 }, nullptr, "  ", 0, -EINVAL, 2, 0, "3\n", NO_RAW },
	{ proc_douintvec, UINT, nullptr, nullptr, 1, { 3 }, nullptr, "9", 2, 0, 1, 3, "3\n", NO_RAW },
	{ proc_douintvec_minmax, UINT, &u_one, &u_ten, 1, { 3 }, nullptr, "11", 0, -EINVAL, 2, 0, "3\n", NO_RAW },
	{ proc_douintvec_minmax, UINT, &u_one, &u_ten, 1, { 3 }, nullptr, "0", 0, -EINVAL, 1, 0, "3\n", NO_RAW },
	{ proc_douintvec_minmax, UINT, &u_one, &u_ten, 1, { 3 }, nullptr, "10", 0, 0, 2, 0, "10\n", NO_RAW },
	{ proc_dou8vec_minmax, U8, nullptr, nullptr, 1, {}, nullptr, "255", 0, 0, 3, 0, "255\n", 255 },
	{ proc_dou8vec_minmax, U8, nullptr, nullptr, 1, { 7 }, nullptr, "256", 0, -EINVAL, 3, 0, "7\n", 7 },
	{ proc_dou8vec_minmax, U8, &u_one, &u_ten, 1, { 7 }, nullptr, "11", 0, -EINVAL, 2, 0, "7\n", 7 },
	// Unsigned longs; the millisecond form scales in 64 bits and refuses what
	// the text cannot hold.
	{ proc_doulongvec_minmax, ULONG2, nullptr, nullptr, 1, {}, nullptr, "1 4294967295", 0, 0, 12, 12, "1\t4294967295\n", NO_RAW },
	{ proc_doulongvec_minmax, ULONG2, nullptr, nullptr, 1, {}, nullptr, "-1", 0, -EINVAL, 2, 0, "0\t0\n", NO_RAW },
	{ proc_doulongvec_minmax, ULONG2, &ul_one, nullptr, 1, { 5 }, nullptr, "0", 0, -EINVAL, 1, 0, "5\t0\n", NO_RAW },
	{ proc_doulongvec_ms_jiffies_minmax, ULONG2, nullptr, nullptr, 1, {}, nullptr, "42949673", 0, 0, 8, 8, "42949670\t0\n", 4294967 },
	{ proc_doulongvec_ms_jiffies_minmax, ULONG2, nullptr, nullptr, 1, { 4294968 }, nullptr, nullptr, 0, 0, 0, 0, "42949680\t0\n", NO_RAW },
	{ proc_doulongvec_ms_jiffies_minmax, ULONG2, nullptr, nullptr, 1, { 429496730 }, nullptr, nullptr, 0, -EINVAL, 0, 0, "", NO_RAW },
	{ proc_doulongvec_ms_jiffies_minmax, ULONG2, &ul_one, nullptr, 1, {}, nullptr, "9", 0, -EINVAL, 1, 0, "0\t0\n", 0 },
};

// Calls the handler of the entry for v: a write of text, or a read into buf.
int call(proc_handler h, var_id v, const void *min, const void *max, const char *text, char *buf, size_t size,
	 size_t *len, loff_t *pos)
{
	ctl_table t = { "entry", data_of(v), maxlen_of(v), 0644, h, nullptr, const_cast<void *>(min),
			const_cast<void *>(max) };
	if (text) {
		*len = strlen(text);
		memcpy(buf, text, *len + 1);
		return h(&t, 1, buf, len, pos);
	}
	*len = size - 1;
	int rc = h(&t, 0, buf, len, pos);
	buf[rc ? 0 : *len] = '\0';
	return rc;
}

TEST(Sysctl, Handlers)
{
	int i = 0;
	for (const sysctl_case &c : cases) {
		memset(ints, 0, sizeof(ints));
		memset(bits_words, 0, sizeof(bits_words));
		flag = false;
		uval = 0;
		byte = 0;
		memset(ulongs, 0, sizeof(ulongs));
		for (int e = 0; e < 3; e++)
			set_raw(c.var, e, c.in[e]);
		copy_text(str, c.str ? c.str : "");
		sysctl_writes_strict = c.strict;

		char buf[64];
		size_t len;
		loff_t pos = c.pos;
		int rc = call(c.handler, c.var, c.min, c.max, c.text, buf, sizeof(buf), &len, &pos);
		EXPECT_EQ(rc, c.rc) << "case " << i;
		if (c.text) {
			EXPECT_EQ(len, c.len) << "case " << i;
			EXPECT_EQ(pos, c.pos_after) << "case " << i;
			if (c.shows) {
				loff_t zero = 0;
				EXPECT_EQ(call(c.handler, c.var, c.min, c.max, nullptr, buf, sizeof(buf), &len, &zero), 0)
					<< "case " << i;
				EXPECT_STREQ(buf, c.shows) << "case " << i;
			}
		} else {
			EXPECT_STREQ(buf, c.shows) << "case " << i;
			EXPECT_EQ(len, rc ? 0 : strlen(c.shows)) << "case " << i;
			EXPECT_EQ(pos, c.pos + static_cast<loff_t>(len)) << "case " << i;
		}
		if (c.raw != NO_RAW)
			EXPECT_EQ(raw(c.var), c.raw) << "case " << i;
		i++;
	}
	sysctl_writes_strict = SYSCTL_WRITES_STRICT;
}

// Reads that stop when the buffer is full, and entries without a variable.
TEST(Sysctl, ShortBuffersAndEmptyEntries)
{
	ints[0] = 12345;
	ints[1] = 6;
	ctl_table t = { "entry", ints, 2 * sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr };
	char buf[8] = "";
	size_t len = 3;
	loff_t pos = 0;
	EXPECT_EQ(proc_dointvec(&t, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 3u);
	EXPECT_EQ(memcmp(buf, "123", 3), 0);

	t.data = nullptr;
	len = 2;
	EXPECT_EQ(proc_dointvec(&t, 1, const_cast<char *>("1"), &len, &pos), 0);
	EXPECT_EQ(len, 0u);
	// A single-value handler refuses an entry that holds more than one value.
	t.data = ints;
	len = 1;
	EXPECT_EQ(proc_douintvec(&t, 1, const_cast<char *>("1"), &len, &pos), -EINVAL);
	EXPECT_EQ(len, 0u);
	t.maxlen = 2;
	len = 1;
	EXPECT_EQ(proc_dobool(&t, 1, const_cast<char *>("1"), &len, &pos), -EINVAL);
}

// Warn mode parses a write at a non-zero position from the start and says so,
// once.
TEST(Sysctl, WarnModeWarnsOnce)
{
	sysctl_writes_strict = SYSCTL_WRITES_WARN;
	test_log_clear();
	ints[0] = 0;
	ctl_table t = { "knob", ints, sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr };
	for (int v = 0; v < 2; v++) {
		char text[] = "7";
		size_t len = 1;
		loff_t pos = 3;
		EXPECT_EQ(proc_dointvec(&t, 1, text, &len, &pos), 0);
		EXPECT_EQ(pos, 4);
	}
	EXPECT_EQ(ints[0], 7);
	const char *expected_end = " wrote to knob when file position was not 0!\n"
				   "This will not be supported in the future. To silence this\n"
				   "warning, set kernel.sysctl_writes_strict = -1\n";
	const char *log = test_log_text();
	const char *hit = strstr(log, expected_end);
	ASSERT_TRUE(hit != nullptr) << log;
	EXPECT_TRUE(strstr(hit + 1, expected_end) == nullptr) << log;
	sysctl_writes_strict = SYSCTL_WRITES_STRICT;
}

TEST(Sysctl, StaticKey)
{
	static_key key = STATIC_KEY_INIT_FALSE;
	ctl_table t = { "key", &key, sizeof(key), 0644, proc_do_static_key, nullptr, nullptr, nullptr };
	char buf[8];
	size_t len;
	loff_t pos;

	key_enables = key_disables = 0;
	admin = false;
	copy_text(buf, "1");
	len = 1;
	pos = 0;
	EXPECT_EQ(proc_do_static_key(&t, 1, buf, &len, &pos), -EPERM);
	EXPECT_EQ(key_enables, 0);

	admin = true;
	struct {
		const char *text;
		int rc, enables, disables;
		const char *shows;
	} steps[] = {
		{ "1", 0, 1, 0, "1\n" },
		{ "2", -EINVAL, 1, 0, "1\n" },
		{ "0", 0, 1, 1, "0\n" },
	};
	for (auto &s : steps) {
		copy_text(buf, s.text);
		len = strlen(s.text);
		pos = 0;
		EXPECT_EQ(proc_do_static_key(&t, 1, buf, &len, &pos), s.rc) << s.text;
		EXPECT_EQ(key_enables, s.enables) << s.text;
		EXPECT_EQ(key_disables, s.disables) << s.text;
		len = sizeof(buf) - 1;
		pos = 0;
		ASSERT_EQ(proc_do_static_key(&t, 0, buf, &len, &pos), 0);
		buf[len] = '\0';
		EXPECT_STREQ(buf, s.shows) << s.text;
	}
}

TEST(Sysctl, BaseTable)
{
	sysctl_init_bases();
	ASSERT_TRUE(registered != nullptr);
	EXPECT_STREQ(registered_path, "kernel");
	ASSERT_EQ(registered_count, 3u);
	struct {
		const char *name;
		u16 mode;
		const char *shows;
	} entries[] = {
		{ "sysctl_writes_strict", 0644, "1\n" },
		{ "ngroups_max", 0444, "65536\n" },
		{ "cap_last_cap", 0444, "40\n" },
	};
	for (size_t i = 0; i < registered_count; i++) {
		const ctl_table &e = registered[i];
		EXPECT_STREQ(e.procname, entries[i].name);
		EXPECT_EQ(e.mode, entries[i].mode) << e.procname;
		char buf[16];
		size_t len = sizeof(buf) - 1;
		loff_t pos = 0;
		ASSERT_EQ(e.handler(&e, 0, buf, &len, &pos), 0);
		buf[len] = '\0';
		EXPECT_STREQ(buf, entries[i].shows) << e.procname;
	}
	// The strict setting takes -1 to 1 only.
	const ctl_table &strict = registered[0];
	struct {
		const char *text;
		int rc, value;
	} writes[] = { { "2", -EINVAL, 1 }, { "-2", -EINVAL, 1 }, { "-1", 0, -1 }, { "1", 0, 1 } };
	for (auto &w : writes) {
		char buf[4];
		copy_text(buf, w.text);
		size_t len = strlen(buf);
		loff_t pos = 0;
		EXPECT_EQ(strict.handler(&strict, 1, buf, &len, &pos), w.rc) << w.text;
		EXPECT_EQ(sysctl_writes_strict, w.value) << w.text;
	}
}

} // namespace
