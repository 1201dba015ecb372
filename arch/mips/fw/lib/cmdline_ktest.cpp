// The boot monitor's words as the kernel sees them: vectors of 32-bit pointers
// into the kernel segment. Each case hands fw_init_cmdline words of its own and
// puts the monitor's back afterwards.
#include <arch/setup.h>
#include <vorna/ktest.h>
#include <vorna/string.h>

namespace {

u32 word(const void *p)
{
	return static_cast<u32>(reinterpret_cast<uintptr_t>(p));
}

// Runs fw_init_cmdline on the given words, then restores the monitor's state.
class fw_words {
public:
	fw_words(u32 argc, const u32 *argv, const u32 *envp)
	{
		memcpy(saved_words_, fw_arg_words, sizeof(saved_words_));
		memcpy(saved_cmdline_, fw_cmdline, sizeof(saved_cmdline_));
		fw_arg_words[0] = argc;
		fw_arg_words[1] = word(argv);
		fw_arg_words[2] = word(envp);
		fw_init_cmdline();
	}

	~fw_words()
	{
		memcpy(fw_arg_words, saved_words_, sizeof(saved_words_));
		fw_init_cmdline();
		memcpy(fw_cmdline, saved_cmdline_, sizeof(saved_cmdline_));
	}

private:
	unsigned long saved_words_[4];
	char saved_cmdline_[COMMAND_LINE_SIZE];
};

char long_word[3000];

void arguments_are_joined()
{
	const u32 argv[] = { word("vmvorna"), word("a"), word("b=1"), word("c") };
	fw_words w(4 | 0x00010000, argv, nullptr);
	// Only the low 16 bits of the count are the count.
	KTEST_EXPECT(!strcmp(fw_getcmdline(), "a b=1 c"));
}

void invalid_words_give_nothing()
{
	const u32 argv[] = { word("vmvorna"), word("a") };
	{
		fw_words w(0x80000002, argv, nullptr);
		KTEST_EXPECT(!strcmp(fw_getcmdline(), ""));
	}
	{
		// A vector outside the kernel segment.
		fw_words w(2, reinterpret_cast<const u32 *>(0x00400000), nullptr);
		KTEST_EXPECT(!strcmp(fw_getcmdline(), ""));
	}
	{
		const u32 envp[] = { word("memsize=1"), 0 };
		fw_words w(2, argv, reinterpret_cast<const u32 *>(CPHYSADDR(word(envp))));
		KTEST_EXPECT(!fw_getenv("memsize"));
	}
}

void long_lines_are_cut()
{
	memset(long_word, 'x', sizeof(long_word) - 1);
	const u32 argv[] = { word("vmvorna"), word(long_word), word(long_word) };
	fw_words w(3, argv, nullptr);
	size_t len = strlen(fw_getcmdline());
	KTEST_EXPECT(len == COMMAND_LINE_SIZE - 1);
	KTEST_EXPECT(fw_getcmdline()[sizeof(long_word) - 1] == ' ');
}

// Pairs match on the name's prefix; "name=value" entries need the "=".
void environment_formats()
{
	const u32 argv[] = { word("vmvorna") };
	{
		const u32 envp[] = { word("memsizex"), word("1"), word("memsize"), word("2"),
				     word("modetty0"), word("38400n8r"), 0 };
		fw_words w(1, argv, envp);
		KTEST_EXPECT(!strcmp(fw_getenv("memsize"), "1"));
		KTEST_EXPECT(!strcmp(fw_getenv("modetty0"), "38400n8r"));
		KTEST_EXPECT(!fw_getenv("ememsize"));
	}
	{
		const u32 envp[] = { word("memsizex=1"), word("memsize=2"), word("rngseed="), 0 };
		fw_words w(1, argv, envp);
		KTEST_EXPECT(!strcmp(fw_getenv("memsize"), "2"));
		KTEST_EXPECT(!strcmp(fw_getenv("rngseed"), ""));
		KTEST_EXPECT(!fw_getenv("memsiz"));
	}
	{
		const u32 envp[] = { 0 };
		fw_words w(1, argv, envp);
		KTEST_EXPECT(!fw_getenv("memsize"));
	}
}

} // namespace

KTEST_SUITE(fw_cmdline, "fw_cmdline",
	    { "arguments_are_joined", arguments_are_joined },
	    { "invalid_words_give_nothing", invalid_words_give_nothing },
	    { "long_lines_are_cut", long_lines_are_cut },
	    { "environment_formats", environment_formats });
