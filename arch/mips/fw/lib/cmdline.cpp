// The boot monitor's argument and environment vectors.
#include <arch/setup.h>
#include <vorna/string.h>

static int fw_arg_count;
static u32 *fw_arg_vector;
static u32 *fw_env_vector;

char fw_cmdline[COMMAND_LINE_SIZE];

static const char *fw_string(u32 word)
{
	return reinterpret_cast<const char *>(static_cast<uintptr_t>(word));
}

void fw_init_cmdline()
{
	// Anything but kernel-segment pointers means the monitor passed nothing usable.
	if ((fw_arg_words[0] & 0x80000000u) || !(fw_arg_words[1] & 0x80000000u)) {
		fw_arg_count = 0;
		fw_arg_vector = nullptr;
	} else {
		fw_arg_count = fw_arg_words[0] & 0xffff;
		fw_arg_vector = reinterpret_cast<u32 *>(fw_arg_words[1]);
	}
	fw_env_vector = (fw_arg_words[2] & 0x80000000u) ? reinterpret_cast<u32 *>(fw_arg_words[2]) : nullptr;

	// Words beyond the buffer are cut; it always stays terminated.
	fw_cmdline[0] = '\0';
	for (int i = 1; i < fw_arg_count; i++) {
		strlcat(fw_cmdline, fw_string(fw_arg_vector[i]), sizeof(fw_cmdline));
		if (i < fw_arg_count - 1)
			strlcat(fw_cmdline, " ", sizeof(fw_cmdline));
	}
}

char *fw_getcmdline()
{
	return fw_cmdline;
}

char *fw_getenv(const char *name)
{
	if (!fw_env_vector || !fw_env_vector[0])
		return nullptr;

	// Either pairs of name and value strings, or "name=value" strings.
	bool pairs = !strchr(fw_string(fw_env_vector[0]), '=');
	size_t len = strlen(name);

	for (int i = 0; fw_env_vector[i]; i += pairs ? 2 : 1) {
		const char *entry = fw_string(fw_env_vector[i]);
		if (strncmp(entry, name, len))
			continue;
		if (pairs)
			return const_cast<char *>(fw_string(fw_env_vector[i + 1]));
		if (entry[len] == '=')
			return const_cast<char *>(entry + len + 1);
	}
	return nullptr;
}
