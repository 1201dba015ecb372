#include <vorna/sysctl.h>

bool sysctl_is_alias(char *)
{
	// Stand-in: no sysctl table yet, so no word is an alias of a setting.
	return false;
}

void do_sysctl_args()
{
	// Stand-in: no sysctl aliases and no "sysctl." words are recognised yet
	// (see sysctl_is_alias), so there is nothing to apply.
}

struct ctl_table_header {
	const ctl_table *table;
	size_t count;
};

ctl_table_header *register_sysctl_sz(const char *path, const ctl_table *table, size_t count)
{
	// Stand-in: no /proc/sys yet; the table is accepted and never shown, and
	// its settings keep working as variables.
	static ctl_table_header accepted;

	accepted = { table, count };
	return &accepted;
}

void __register_sysctl_init(const char *path, const ctl_table *table, const char *table_name, size_t count)
{
	// Stand-in: no /proc/sys yet; start-up tables are kept by their owners
	// until it exists, and their settings keep working as variables.
}
