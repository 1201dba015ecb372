// Symbolic names of error numbers. The tables are generated from the error-number
// data file, so a number gains its name where it is defined.
#include <vorna/errname.h>
#include <generated/errname.h>

const char *errname(int err)
{
	// The magnitude as unsigned: -INT_MIN has no int value.
	unsigned int e = err < 0 ? 0u - static_cast<unsigned int>(err) : static_cast<unsigned int>(err);
	const char *name = nullptr;

	if (e < ERRNAME_LOW_SIZE) {
		name = errname_low[e];
	} else if (e - ERRNAME_HIGH_BASE < ERRNAME_HIGH_SIZE) {
		name = errname_high[e - ERRNAME_HIGH_BASE];
	} else {
		for (const auto &r : errname_rest)
			if (r.number == e && r.name)
				name = r.name;
	}
	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}
