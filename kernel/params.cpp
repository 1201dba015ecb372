// Kernel and module parameters: the typed operations and the word parser.
#include <arch/irqflags.h>
#include <vorna/cmdline.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/list.h>
#include <vorna/moduleparam.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

// A get operation writes into one page.
static constexpr size_t PARAM_GET_SIZE = 4096;

// Text copies made by param_set_charp once the allocator is up. Values set earlier
// point into the command line itself and must never be freed.
struct copied_param_text {
	list_head list;
	char val[];
};

static LIST_HEAD(copied_param_texts);
static DEFINE_SPINLOCK(copied_param_lock);

static DEFINE_MUTEX(param_lock);

void kernel_param_lock(module *)
{
	// Stand-in: module records carry no lock of their own yet; every table
	// shares the built-in parameters' lock.
	mutex_lock(&param_lock);
}

void kernel_param_unlock(module *)
{
	mutex_unlock(&param_lock);
}

static char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

static int parse_one(char *param, char *val, const char *doing, const kernel_param *params,
		     unsigned num_params, s16 min_level, s16 max_level, void *arg,
		     param_unknown_fn handle_unknown)
{
	for (unsigned i = 0; i < num_params; i++) {
		const kernel_param *kp = &params[i];

		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & PARAM_OPS_NOARG))
			return -EINVAL;
		kernel_param_lock(kp->owner);
		if (kp->flags & PARAM_UNSAFE) {
			pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
			add_taint(TAINT_USER, LOCKDEP_STILL_OK);
		}
		int err = kp->ops->set(val, kp);
		kernel_param_unlock(kp->owner);
		return err;
	}
	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

char *parse_args(const char *doing, char *args, const kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg, param_unknown_fn unknown)
{
	char *param, *val, *err = nullptr;

	while (isspace(*args))
		args++;
	while (*args) {
		args = next_arg(args, &param, &val);
		if (!val && !strcmp(param, "--"))
			return err ?: args;
		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = ERR_PTR<char>(ret);
	}
	return err;
}

// The integer types: base 0, the type's range.
#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                               \
	int param_set_##name(const char *val, const kernel_param *kp)                   \
	{                                                                               \
		return strtolfn(val, 0, static_cast<type *>(kp->value));                \
	}                                                                               \
	int param_get_##name(char *buffer, const kernel_param *kp)                      \
	{                                                                               \
		return scnprintf(buffer, PARAM_GET_SIZE, format "\n",                   \
				 *static_cast<type *>(kp->value));                      \
	}                                                                               \
	const param_operations param_ops_##name = { 0, param_set_##name, param_get_##name, nullptr };

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8)
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16)
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16)
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint)
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint)
STANDARD_PARAM_DEF(long, long, "%li", kstrtol)
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul)
STANDARD_PARAM_DEF(ullong, u64, "%llu", kstrtoull)
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint)

int param_set_uint_minmax(const char *val, const kernel_param *kp, unsigned int min, unsigned int max)
{
	unsigned int num;

	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*static_cast<unsigned int *>(kp->value) = num;
	return 0;
}

static void maybe_kfree_parameter(void *param)
{
	copied_param_text *found = nullptr;

	spin_lock(&copied_param_lock);
	for (list_head *p = copied_param_texts.next; p != &copied_param_texts; p = p->next) {
		auto *c = container_of(p, &copied_param_text::list);
		if (c->val == param) {
			list_del(&c->list);
			found = c;
			break;
		}
	}
	spin_unlock(&copied_param_lock);
	kfree(found);
}

int param_set_charp(const char *val, const kernel_param *kp)
{
	constexpr size_t max_length = 1024;
	size_t len = strnlen(val, max_length + 1);

	if (len > max_length) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	char *text;
	if (slab_is_available()) {
		auto *c = static_cast<copied_param_text *>(kmalloc(sizeof(copied_param_text) + len + 1, GFP_KERNEL));
		if (!c)
			return -ENOMEM;
		memcpy(c->val, val, len + 1);
		spin_lock(&copied_param_lock);
		list_add(&c->list, &copied_param_texts);
		spin_unlock(&copied_param_lock);
		text = c->val;
	} else {
		text = const_cast<char *>(val);
	}
	char **slot = static_cast<char **>(kp->value);
	maybe_kfree_parameter(*slot);
	*slot = text;
	return 0;
}

int param_get_charp(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_SIZE, "%s\n", *static_cast<char **>(kp->value));
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*static_cast<char **>(arg));
}

const param_operations param_ops_charp = { 0, param_set_charp, param_get_charp, param_free_charp };

int param_set_copystring(const char *val, const kernel_param *kp)
{
	auto *spec = static_cast<const param_string_spec *>(kp->value);
	size_t len = strnlen(val, spec->buffer_size);

	if (len >= spec->buffer_size) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, spec->buffer_size - 1);
		return -ENOSPC;
	}
	memcpy(spec->buffer, val, len + 1);
	return 0;
}

int param_get_string(char *buffer, const kernel_param *kp)
{
	auto *spec = static_cast<const param_string_spec *>(kp->value);
	return scnprintf(buffer, PARAM_GET_SIZE, "%s\n", spec->buffer);
}

const param_operations param_ops_string = { 0, param_set_copystring, param_get_string, nullptr };

// A bare boolean name means "true".
static int parse_bool_value(const char *val, bool *res)
{
	return kstrtobool(val ?: "1", res);
}

int param_set_bool(const char *val, const kernel_param *kp)
{
	return parse_bool_value(val, static_cast<bool *>(kp->value));
}

int param_get_bool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_SIZE, "%c\n", *static_cast<bool *>(kp->value) ? 'Y' : 'N');
}

const param_operations param_ops_bool = { PARAM_OPS_NOARG, param_set_bool, param_get_bool, nullptr };

int param_set_bool_enable_only(const char *val, const kernel_param *kp)
{
	bool *cur = static_cast<bool *>(kp->value);
	bool v;

	int err = parse_bool_value(val, &v);
	if (err)
		return err;
	// Once on, it stays on.
	if (!v)
		return *cur ? -EROFS : 0;
	*cur = true;
	return 0;
}

const param_operations param_ops_bool_enable_only = { PARAM_OPS_NOARG, param_set_bool_enable_only,
						      param_get_bool, nullptr };

int param_set_invbool(const char *val, const kernel_param *kp)
{
	bool v;

	int err = parse_bool_value(val, &v);
	if (!err)
		*static_cast<bool *>(kp->value) = !v;
	return err;
}

int param_get_invbool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_SIZE, "%c\n", *static_cast<bool *>(kp->value) ? 'N' : 'Y');
}

const param_operations param_ops_invbool = { 0, param_set_invbool, param_get_invbool, nullptr };

int param_set_bint(const char *val, const kernel_param *kp)
{
	bool v;

	int err = parse_bool_value(val, &v);
	if (!err)
		*static_cast<int *>(kp->value) = v;
	return err;
}

const param_operations param_ops_bint = { PARAM_OPS_NOARG, param_set_bint, param_get_int, nullptr };

int param_array_set(const char *val, const kernel_param *kp)
{
	auto *arr = static_cast<const param_array_spec *>(kp->value);
	u32 scratch;
	u32 *num = arr->count_ptr ?: &scratch;
	kernel_param elem = { kp->name, kp->owner, arr->element_ops, kp->mode, kp->level, kp->flags,
			      arr->elements };
	// The caller's text is split at the commas in place.
	char *p = const_cast<char *>(val);
	char save;

	*num = 0;
	do {
		if (*num == arr->max_count) {
			pr_err("%s: can only take %i arguments\n", kp->name, static_cast<int>(arr->max_count));
			return -EINVAL;
		}
		size_t len = 0;
		while (p[len] && p[len] != ',')
			len++;
		save = p[len];
		p[len] = '\0';
		int ret = arr->element_ops->set(p, &elem);
		if (ret)
			return ret;
		elem.value = static_cast<char *>(elem.value) + arr->element_size;
		p += len + 1;
		(*num)++;
	} while (save == ',');
	return 0;
}

int param_array_get(char *buffer, const kernel_param *kp)
{
	auto *arr = static_cast<const param_array_spec *>(kp->value);
	kernel_param elem = *kp;
	u32 count = arr->count_ptr ? *arr->count_ptr : arr->max_count;
	int off = 0;

	elem.value = arr->elements;
	for (u32 i = 0; i < count; i++) {
		// Elements end with a newline; the list separates them with commas.
		if (i)
			buffer[off - 1] = ',';
		int ret = arr->element_ops->get(buffer + off, &elem);
		if (ret < 0)
			return ret;
		off += ret;
		elem.value = static_cast<char *>(elem.value) + arr->element_size;
	}
	buffer[off] = '\0';
	return off;
}

void param_array_free(void *arg)
{
	auto *arr = static_cast<const param_array_spec *>(arg);
	u32 count = arr->count_ptr ? *arr->count_ptr : arr->max_count;

	if (!arr->element_ops->free)
		return;
	for (u32 i = 0; i < count; i++)
		arr->element_ops->free(static_cast<char *>(arr->elements) + i * arr->element_size);
}

const param_operations param_array_ops = { 0, param_array_set, param_array_get, param_array_free };
