// Pointer hashing and exposure: %p before and after the key exists, %px, %pK
// under each kptr_restrict value and context, and the boot options that settle
// the mode. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/kernel.h>
#include <vorna/siphash.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "vsprintf_ptr_env.h"

namespace {

char out[128];

const char *fmt(const char *f, const void *p)
{
	snprintf(out, sizeof(out), f, p);
	return out;
}

// A value as the raw rendering prints it: two digits per pointer byte.
const char *hex(uintptr_t v)
{
	static char buf[2 * sizeof(void *) + 1];
	for (int i = 2 * sizeof(void *) - 1; i >= 0; i--, v >>= 4)
		buf[i] = "0123456789abcdef"[v & 15];
	buf[2 * sizeof(void *)] = '\0';
	return buf;
}

void *ptr(uintptr_t v) { return reinterpret_cast<void *>(v); }

// Start-up state: auto mode, no key yet, every task may see addresses.
void reset()
{
	static char autostr[] = "auto";
	env_reset();
	hash_pointers_mode_parse(autostr);
	no_hash_pointers = false;
	weak_pointer_hash = false;
	pointer_hash_key_ready = false;
	kptr_restrict = 0;
	test_log_clear();
}

TEST(PointerHash, BeforeTheKey)
{
	reset();
	EXPECT_STREQ(fmt("%p", ptr(0x80100000)), "(ptrval)");
	EXPECT_STREQ(fmt("%20p|", ptr(0x80100000)), "(ptrval)|");	// exactly eight characters
	EXPECT_STREQ(fmt("%-20p|", ptr(0x80100000)), "(ptrval)|");
	// Null and error pointers are not addresses: they print as they are.
	EXPECT_STREQ(fmt("%p", nullptr), hex(0));
	EXPECT_STREQ(fmt("%p", ERR_PTR(-2)), hex(static_cast<uintptr_t>(-2)));
	// Unknown extension letters fall back to the plain form.
	EXPECT_STREQ(fmt("%pQ", ptr(0x80100000)), "(ptrval)");
}

TEST(PointerHash, Raw)
{
	reset();
	EXPECT_STREQ(fmt("%px", ptr(0x80100000)), hex(0x80100000));
	// The prefix takes two of the columns, never digits.
	EXPECT_STREQ(fmt("%#px", ptr(0x80100000)), sizeof(void *) == 4 ? "0x80100000" : "0x00000080100000");
	EXPECT_STREQ(fmt("%4px", ptr(0x12)), "  12");	// a width given is the width
}

TEST(PointerHash, KeyedHash)
{
	reset();
	// The key is filled once the generator is seeded, not before.
	vsprintf_init_hashval();
	EXPECT_FALSE(pointer_hash_key_ready);
	EXPECT_STREQ(fmt("%p", ptr(0x80100000)), "(ptrval)");
	env_seed_rng();
	ASSERT_TRUE(pointer_hash_key_ready);

	// SipHash-2-4 of the 32-bit value under the key, low 32 bits.
	u32 want = static_cast<u32>(siphash_1u32(0x80100000, &pointer_hash_key));
	EXPECT_STREQ(fmt("%p", ptr(0x80100000)), hex(want));
	EXPECT_STRNE(out, hex(0x80100000));
	// Stable within a boot, different for a different pointer.
	char first[32];
	snprintf(first, sizeof(first), "%s", fmt("%p", ptr(0x80100004)));
	EXPECT_STREQ(fmt("%p", ptr(0x80100004)), first);
	EXPECT_STRNE(fmt("%p", ptr(0x80100000)), first);
	// The random bytes are the key, in memory order.
	u8 key_bytes[16];
	memcpy(key_bytes, &pointer_hash_key, sizeof(key_bytes));
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(key_bytes[i], i);
	// Null and error pointers still print as they are; %px is never hashed.
	EXPECT_STREQ(fmt("%p", nullptr), hex(0));
	EXPECT_STREQ(fmt("%px", ptr(0x80100000)), hex(0x80100000));

	// Seeded before the start-up call: the key is filled at once.
	reset();
	env_seed_rng();
	vsprintf_init_hashval();
	EXPECT_TRUE(pointer_hash_key_ready);
}

TEST(PointerHash, WeakHashAndNoHashing)
{
	reset();
	EXPECT_EQ(debug_boot_weak_hash_enable(nullptr), 0);
	EXPECT_STREQ(test_log_text(), "debug_boot_weak_hash enabled\n");
	EXPECT_STREQ(fmt("%p", ptr(1)), hex(0x61c88647));
	EXPECT_STREQ(fmt("%p", ptr(2)), hex(0xc3910c8e));	// modulo 2^32

	reset();
	no_hash_pointers = true;
	EXPECT_STREQ(fmt("%p", ptr(0x80100000)), hex(0x80100000));
	EXPECT_STREQ(fmt("%pe", ptr(0x80100000)), hex(0x80100000));
}

struct kptr_case {
	int restrict_mode;
	bool task;
	bool cap;
	cred ids;
	bool shown;	// the address, else zero (or the plain %p for mode 0)
};

TEST(PointerHash, Restricted)
{
	const cred same = {.usage = ATOMIC_INIT(1), .uid = 1000, .gid = 100, .euid = 1000, .egid = 100};
	const cred setuid = {.usage = ATOMIC_INIT(1), .uid = 1000, .gid = 100, .euid = 0, .egid = 100};
	const cred setgid = {.usage = ATOMIC_INIT(1), .uid = 1000, .gid = 100, .euid = 1000, .egid = 0};
	const kptr_case cases[] = {
		{1, true, true, same, true},
		{1, true, false, same, false},
		{1, true, true, setuid, false},
		{1, true, true, setgid, false},
		{2, true, true, same, false},
		{3, true, true, same, false},
	};

	for (const kptr_case &c : cases) {
		reset();
		kptr_restrict = c.restrict_mode;
		env_in_task = c.task;
		env_cap_syslog = c.cap;
		env_cred = c.ids;
		EXPECT_STREQ(fmt("%pK", ptr(0x80100000)), hex(c.shown ? 0x80100000 : 0))
			<< "kptr_restrict " << c.restrict_mode << " cap " << c.cap << " euid " << c.ids.euid
			<< " egid " << c.ids.egid;
	}

	// 0: the plain %p, hashed like it.
	reset();
	EXPECT_STREQ(fmt("%pK", ptr(0x80100000)), "(ptrval)");
	env_seed_rng();
	vsprintf_init_hashval();
	char plain[32];
	snprintf(plain, sizeof(plain), "%s", fmt("%p", ptr(0x80100000)));
	EXPECT_STREQ(fmt("%pK", ptr(0x80100000)), plain);

	// 1 in an interrupt handler: nobody to ask, the text says so.
	reset();
	kptr_restrict = 1;
	env_in_task = false;
	char want[32];
	snprintf(want, sizeof(want), "%*s", static_cast<int>(2 * sizeof(void *)), "pK-error");
	EXPECT_STREQ(fmt("%pK", ptr(0x80100000)), want);
	EXPECT_STREQ(fmt("%10pK|", ptr(0x80100000)), "  pK-error|");
}

// Each boot option logs its message; the last one given decides the mode, and
// the allocator's start-up settles it.
TEST(PointerHash, BootOptions)
{
	static char empty[] = "", autostr[] = "auto", automatic[] = "automatic", never[] = "never",
		    always[] = "always", bogus[] = "bogus";
	struct {
		char *value;
		const char *log;
		bool unhashed;	// after finalizing without slab debugging
	} cases[] = {
		{nullptr, "Hash pointers mode empty; falling back to auto.\n", false},
		{empty, "Hash pointers mode empty; falling back to auto.\n", false},
		{autostr, "Hash pointers mode set to auto.\n", false},
		{automatic, "Hash pointers mode set to auto.\n", false},
		{never, "Hash pointers mode set to never.\n", true},
		{always, "Hash pointers mode set to always.\n", false},
		{bogus, "Unknown hash_pointers mode 'bogus' specified; assuming auto.\n", false},
	};

	for (const auto &c : cases) {
		reset();
		EXPECT_EQ(hash_pointers_mode_parse(c.value), 0);
		EXPECT_STREQ(test_log_text(), c.log);
		test_log_clear();
		hash_pointers_finalize(false);
		EXPECT_EQ(no_hash_pointers, c.unhashed) << c.log;
		// The notice is logged exactly when addresses will be shown.
		EXPECT_EQ(strstr(test_log_text(), "NOTICE NOTICE") != nullptr, c.unhashed) << c.log;
	}

	// Auto follows slab debugging; always wins over it.
	reset();
	hash_pointers_finalize(true);
	EXPECT_TRUE(no_hash_pointers);
	reset();
	hash_pointers_mode_parse(always);
	hash_pointers_finalize(true);
	EXPECT_FALSE(no_hash_pointers);

	// no_hash_pointers is hash_pointers=never, and a later option wins.
	reset();
	no_hash_pointers_enable(nullptr);
	EXPECT_STREQ(test_log_text(), "Hash pointers mode set to never.\n");
	hash_pointers_mode_parse(always);
	hash_pointers_finalize(false);
	EXPECT_FALSE(no_hash_pointers);

	// The notice, whole.
	reset();
	no_hash_pointers_enable(nullptr);
	test_log_clear();
	hash_pointers_finalize(false);
	EXPECT_STREQ(test_log_text(),
		     "**********************************************************\n"
		     "**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n"
		     "**                                                      **\n"
		     "** This system shows unhashed kernel memory addresses   **\n"
		     "** via the console, logs, and other interfaces. This    **\n"
		     "** might reduce the security of your system.            **\n"
		     "**                                                      **\n"
		     "** If you see this message and you are not debugging    **\n"
		     "** the kernel, report this immediately to your system   **\n"
		     "** administrator!                                       **\n"
		     "**                                                      **\n"
		     "** Use hash_pointers=always to force this mode off      **\n"
		     "**                                                      **\n"
		     "**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n"
		     "**********************************************************\n");
	reset();
}

}
