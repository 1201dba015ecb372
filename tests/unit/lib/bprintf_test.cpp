// Packed-argument printf: the record vbin_printf writes (its layout is a contract
// with code that fills it by itself), and bstr_printf's text, which must be what
// vsnprintf prints for the same arguments. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/kernel.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "vsprintf_ptr_env.h"

namespace {

u32 bin[64];
char direct[256], packed[256];
int words, direct_len, packed_len;

// Records the arguments, formats them from the record and, for comparison,
// directly.
void both(const char *fmt, ...)
{
	va_list args, again;

	va_start(args, fmt);
	va_copy(again, args);
	memset(bin, 0xa5, sizeof(bin));
	words = vbin_printf(bin, ARRAY_SIZE(bin), fmt, args);
	direct_len = vsnprintf(direct, sizeof(direct), fmt, again);
	va_end(again);
	va_end(args);
	packed_len = bstr_printf(packed, sizeof(packed), fmt, bin);
}

u32 word_of(int v)
{
	u32 w;
	memcpy(&w, &v, sizeof(w));
	return w;
}

TEST(Bprintf, Layout)
{
	env_reset();
	// An int, then the string bytes and NUL, then one byte for %c.
	both("%d%s%c", 1, "ab", 'x');
	EXPECT_EQ(words, 2);
	EXPECT_EQ(bin[0], word_of(1));
	const u8 *b = reinterpret_cast<const u8 *>(bin);
	EXPECT_EQ(b[4], 'a');
	EXPECT_EQ(b[5], 'b');
	EXPECT_EQ(b[6], 0);
	EXPECT_EQ(b[7], 'x');
	EXPECT_STREQ(packed, "1abx");

	// A 64-bit value is aligned to the next word and kept in memory order.
	both("%c%lld", 'y', 0x0102030405060708ll);
	EXPECT_EQ(words, 3);
	long long v;
	memcpy(&v, &bin[1], sizeof(v));
	EXPECT_EQ(v, 0x0102030405060708ll);
	EXPECT_STREQ(packed, "y72623859790382856");

	// Narrow integers take a whole word each; a width argument too.
	both("%hhd%hu%*d", 0x1ff, 0x12345, 6, 3);
	EXPECT_EQ(words, 4);
	EXPECT_EQ(bin[2], word_of(6));
	EXPECT_STREQ(packed, "-19029     3");

	// Null and unreadable strings are stored as their texts.
	both("%s|%s", static_cast<const char *>(nullptr), reinterpret_cast<const char *>(uintptr_t(8)));
	EXPECT_EQ(memcmp(bin, "(null)\0(efault)", 16), 0);
	EXPECT_STREQ(packed, "(null)|(efault)");
}

TEST(Bprintf, RoundTrips)
{
	static const u8 ip[4] = {10, 0, 0, 1};
	static const u8 bytes[3] = {1, 2, 0xff};
	int x;

	env_reset();
	both("%d %u %x %X %o %hhd %hx %ld %lld %llu %zu %c %s", -5, 7u, 0xbeef, 0xbeef, 8, 0x180, 0x12345,
	     -7l, -1ll, 18446744073709551615ull, static_cast<size_t>(42), 'q', "str");
	EXPECT_STREQ(packed, direct);
	EXPECT_EQ(packed_len, direct_len);
	both("%5.2s|%-4d|%+d|% d|%#x|%08.3d|%*d|%-*d|%.*s|%%", "abc", 3, 4, 5, 255, 7, 5, 9, -4, 1, 2, "xyz");
	EXPECT_STREQ(packed, direct);
	both("%3c|%-3c|%c%c%c%lld", 'a', 'b', 'c', 'd', 'e', 1ll << 40);
	EXPECT_STREQ(packed, direct);
	both("%p %px %pK %pS %pI4 %*ph %pe %s", &x, &x, &x, &x, ip, 3, bytes, ERR_PTR(-22), "end");
	EXPECT_STREQ(packed, direct);
	EXPECT_EQ(packed_len, direct_len);
	// An invalid conversion ends both, with the same text.
	both("%d%q%d", 1, 2);
	EXPECT_STREQ(packed, "1");
	EXPECT_STREQ(packed, direct);
}

int record(u32 *b, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vbin_printf(b, size, fmt, args);
	va_end(args);
	return r;
}

// %pS keeps the address and is looked up only when the text is made; %pI4 reads
// its bytes at once and stores the text.
TEST(Bprintf, DeferredAndRenderedPointers)
{
	u8 ip[4] = {192, 168, 0, 1};
	void *code = reinterpret_cast<void *>(0x80100010ul);

	env_reset();
	int n = record(bin, ARRAY_SIZE(bin), "%pS %pI4", code, ip);
	EXPECT_EQ(env_symbol_calls, 0);
	void *stored;
	memcpy(&stored, bin, sizeof(stored));
	EXPECT_EQ(stored, code);
	EXPECT_EQ(memcmp(reinterpret_cast<const char *>(bin) + sizeof(void *), "192.168.0.1", 12), 0);
	EXPECT_EQ(n, static_cast<int>((sizeof(void *) + 12 + 3) / 4));

	ip[3] = 2;	// too late: the text was taken
	bstr_printf(packed, sizeof(packed), "%pS %pI4", bin);
	EXPECT_EQ(env_symbol_calls, 1);
	EXPECT_STREQ(packed, "S:80100010 192.168.0.1");
}

TEST(Bprintf, SmallRecord)
{
	static const u8 ip[4] = {10, 0, 0, 1};	// "10.0.0.1": eight characters
	u32 guard[4];
	char text[32];

	env_reset();
	// No room at all: nothing is written, not even before the buffer, and the
	// size needed comes back.
	memset(guard, 0x5a, sizeof(guard));
	EXPECT_EQ(record(guard + 2, 0, "%d %pI4 %s", 1, ip, "abc"), 5);
	for (u32 w : guard)
		EXPECT_EQ(w, 0x5a5a5a5au);

	// A rendered text that exactly fills the record still needs its NUL: the
	// size asked for is enough on the second try.
	int need = record(bin, 2, "%pI4", ip);
	EXPECT_EQ(need, 3);
	EXPECT_EQ(record(bin, static_cast<size_t>(need), "%pI4", ip), need);
	bstr_printf(text, sizeof(text), "%pI4", bin);
	EXPECT_STREQ(text, "10.0.0.1");

	// Arguments that do not fit are lost, later ones are still counted.
	need = record(bin, 1, "%d %lld %d", 1, 2ll, 3);
	EXPECT_EQ(need, 4);
	EXPECT_EQ(bin[0], word_of(1));
}

// An output buffer that ends inside a rendered text: the later arguments are
// still read from their places and the length is that of the whole text.
TEST(Bprintf, SmallOutput)
{
	static const u8 ip[4] = {10, 0, 0, 1};
	char small[4];

	env_reset();
	record(bin, ARRAY_SIZE(bin), "%pI4%pI4 %d", ip, ip, 7);
	EXPECT_EQ(bstr_printf(small, sizeof(small), "%pI4%pI4 %d", bin), 18);
	EXPECT_STREQ(small, "10.");
	EXPECT_EQ(bstr_printf(nullptr, 0, "%pI4%pI4 %d", bin), 18);
	bstr_printf(packed, sizeof(packed), "%pI4%pI4 %d", bin);
	EXPECT_STREQ(packed, "10.0.0.110.0.0.1 7");
}

}
