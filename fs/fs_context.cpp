// Mount configuration contexts: the parameters of a mount or reconfiguration,
// collected step by step, with their message log and the adapter for types
// that take one option string.
#include <vorna/cred.h>
#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/module.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internals.h"

// The flag words every context understands; the value of such a parameter is ignored.
struct sb_flag_word {
	const char *name;
	unsigned int flag;
};

static constexpr sb_flag_word sb_flag_set[] = {
	{ "dirsync", SB_DIRSYNC }, { "lazytime", SB_LAZYTIME }, { "mand", SB_MANDLOCK },
	{ "ro", SB_RDONLY },	   { "sync", SB_SYNCHRONOUS },
};
static constexpr sb_flag_word sb_flag_clear[] = {
	{ "async", SB_SYNCHRONOUS }, { "nolazytime", SB_LAZYTIME }, { "nomand", SB_MANDLOCK }, { "rw", SB_RDONLY },
};

// 0 when the key was a flag word, -ENOPARAM otherwise.
static int vfs_parse_sb_flag(fs_context *fc, const char *key)
{
	for (const sb_flag_word &w : sb_flag_set) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags |= w.flag;
			fc->sb_flags_mask |= w.flag;
			return 0;
		}
	}
	for (const sb_flag_word &w : sb_flag_clear) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags &= ~w.flag;
			fc->sb_flags_mask |= w.flag;
			return 0;
		}
	}
	return -ENOPARAM;
}

// The message log.

static const char oom_message[] = "OOM: Can't store error string";

void logfc(fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	va_format_args vaf;

	va_start(va, fmt);
	vaf.fmt = fmt;
	vaf.va = &va;
	if (!log) {
		const char *sep = prefix ? ": " : "";

		prefix = prefix ? prefix : "";
		switch (level) {
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'i':
			printk(KERN_INFO "%s%s%pV\n", prefix, sep, &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix, sep, &vaf);
			break;
		}
	} else {
		char *q = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "", prefix ? ": " : "", &vaf);
		u8 index = log->head & 7;

		if (static_cast<u8>(log->head - log->tail) == 8) {
			// Full: the oldest message goes.
			u8 oldest = log->tail & 7;

			if (log->need_free & (1u << oldest))
				kfree(log->buffer[oldest]);
			log->need_free &= static_cast<u8>(~(1u << oldest));
			log->tail++;
		}
		if (q) {
			log->buffer[index] = q;
			log->need_free |= static_cast<u8>(1u << index);
		} else {
			log->buffer[index] = const_cast<char *>(oom_message);
			log->need_free &= static_cast<u8>(~(1u << index));
		}
		log->head++;
	}
	va_end(va);
}

static void put_fc_log(fs_context *fc)
{
	fc_log *log = fc->log;

	if (!log || !refcount_dec_and_test(&log->usage))
		return;
	for (unsigned int i = 0; i < 8; i++)
		if (log->need_free & (1u << i))
			kfree(log->buffer[i]);
	kfree(log);
}

// Contexts.

static fs_context *alloc_fs_context(filesystem_type *fs_type, dentry *reference, unsigned int sb_flags,
				    unsigned int sb_flags_mask, fs_context_purpose purpose)
{
	fs_context *fc = static_cast<fs_context *>(kzalloc(sizeof(*fc), GFP_KERNEL));
	if (!fc)
		return static_cast<fs_context *>(ERR_PTR(-ENOMEM));

	fc->purpose = purpose;
	fc->sb_flags = sb_flags;
	fc->sb_flags_mask = sb_flags_mask;
	fc->fs_type = get_filesystem(fs_type);
	fc->cred = get_cred(current_cred());
	fc->net_ns = nullptr;		// no network namespaces yet
	fc->log_prefix = fs_type->name;
	mutex_init(&fc->uapi_mutex);

	switch (purpose) {
	case FS_CONTEXT_FOR_MOUNT:
		fc->user_ns = nullptr;	// the credentials' namespace: the initial one
		break;
	case FS_CONTEXT_FOR_SUBMOUNT:
		fc->user_ns = reference->d_sb->s_user_ns;
		break;
	case FS_CONTEXT_FOR_RECONFIGURE:
		atomic_inc(&reference->d_sb->s_active);
		fc->user_ns = reference->d_sb->s_user_ns;
		fc->root = dget(reference);
		break;
	}

	int ret = fc->fs_type->init_fs_context ? fc->fs_type->init_fs_context(fc) : legacy_init_fs_context(fc);
	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<fs_context *>(ERR_PTR(ret));
	}
	fc->need_free = true;
	return fc;
}

fs_context *fs_context_for_mount(filesystem_type *fs_type, unsigned int sb_flags)
{
	return alloc_fs_context(fs_type, nullptr, sb_flags, 0, FS_CONTEXT_FOR_MOUNT);
}

fs_context *fs_context_for_reconfigure(dentry *d, unsigned int sb_flags, unsigned int sb_flags_mask)
{
	return alloc_fs_context(d->d_sb->s_type, d, sb_flags, sb_flags_mask, FS_CONTEXT_FOR_RECONFIGURE);
}

fs_context *fs_context_for_submount(filesystem_type *type, dentry *reference)
{
	return alloc_fs_context(type, reference, 0, 0, FS_CONTEXT_FOR_SUBMOUNT);
}

fs_context *vfs_dup_fs_context(fs_context *src_fc)
{
	if (!src_fc->ops->dup)
		return static_cast<fs_context *>(ERR_PTR(-EOPNOTSUPP));

	fs_context *fc = static_cast<fs_context *>(kmemdup(src_fc, sizeof(*src_fc), GFP_KERNEL));
	if (!fc)
		return static_cast<fs_context *>(ERR_PTR(-ENOMEM));

	mutex_init(&fc->uapi_mutex);
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->source = nullptr;
	fc->security = nullptr;
	get_filesystem(fc->fs_type);
	get_cred(fc->cred);
	if (fc->log)
		refcount_inc(&fc->log->usage);
	if (fc->root) {
		// The copy holds its own references, as put_fs_context drops them.
		atomic_inc(&fc->root->d_sb->s_active);
		dget(fc->root);
	}

	int ret = fc->ops->dup(fc, src_fc);
	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<fs_context *>(ERR_PTR(ret));
	}
	return fc;
}

void put_fs_context(fs_context *fc)
{
	if (fc->root) {
		super_block *sb = fc->root->d_sb;

		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	put_cred(fc->cred);
	put_fc_log(fc);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc);
}

void vfs_clean_context(fs_context *fc)
{
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	fc->need_free = false;
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->sb_flags = 0;
	kfree(fc->source);
	fc->source = nullptr;
	fc->exclusive = false;
	fc->purpose = FS_CONTEXT_FOR_RECONFIGURE;
	fc->phase = FS_CONTEXT_AWAITING_RECONF;
}

int finish_clean_context(fs_context *fc)
{
	if (fc->phase != FS_CONTEXT_AWAITING_RECONF)
		return 0;

	int error = fc->fs_type->init_fs_context ? fc->fs_type->init_fs_context(fc) : legacy_init_fs_context(fc);
	if (unlikely(error)) {
		fc->phase = FS_CONTEXT_FAILED;
		return error;
	}
	fc->need_free = true;
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	return 0;
}

void fc_drop_locked(fs_context *fc)
{
	super_block *sb = fc->root->d_sb;

	dput(fc->root);
	fc->root = nullptr;
	deactivate_locked_super(sb);
}

// Parameters.

int vfs_parse_fs_param_source(fs_context *fc, fs_param *param)
{
	if (strcmp(param->key, "source") != 0)
		return -ENOPARAM;
	if (param->type != fs_value_is_string) {
		errorfc(fc, "Non-string source");
		return -EINVAL;
	}
	if (fc->source) {
		errorfc(fc, "Multiple sources");
		return -EINVAL;
	}
	fc->source = param->string;
	param->string = nullptr;
	return 0;
}

int vfs_parse_fs_param(fs_context *fc, fs_param *param)
{
	int ret;

	if (!param->key) {
		errorfc(fc, "Unnamed parameter\n");
		return -EINVAL;
	}
	ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;
	if (fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}
	ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;
	errorfc(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
	return -EINVAL;
}

int vfs_parse_fs_qstr(fs_context *fc, const char *key, const char *value, size_t len)
{
	fs_param param = {};

	param.key = key;
	param.type = fs_value_is_flag;
	if (value) {
		param.string = kmemdup_nul(value, len, GFP_KERNEL);
		if (!param.string)
			return -ENOMEM;
		param.type = fs_value_is_string;
		param.size = len;
	}
	int ret = vfs_parse_fs_param(fc, &param);
	kfree(param.string);
	return ret;
}

int vfs_parse_fs_string(fs_context *fc, const char *key, const char *value)
{
	return vfs_parse_fs_qstr(fc, key, value, value ? strlen(value) : 0);
}

// The comma splitter: the piece up to the next ",", advancing *s past it.
static char *vfs_parse_comma_sep(char **s)
{
	char *start = *s;

	if (!start)
		return nullptr;
	char *end = strchr(start, ',');
	if (end) {
		*end = '\0';
		*s = end + 1;
	} else {
		*s = nullptr;
	}
	return start;
}

int vfs_parse_monolithic_sep(fs_context *fc, void *data, char *(*sep)(char **))
{
	char *options = static_cast<char *>(data);
	char *key;

	if (!options)
		return 0;
	while ((key = sep(&options)) != nullptr) {
		if (!*key || *key == '=')
			continue;

		char *value = strchr(key, '=');
		size_t v_len = 0;
		if (value) {
			*value++ = '\0';
			v_len = strlen(value);
		}
		int ret = vfs_parse_fs_qstr(fc, key, value, v_len);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int generic_parse_monolithic(fs_context *fc, void *data)
{
	return vfs_parse_monolithic_sep(fc, data, vfs_parse_comma_sep);
}

int parse_monolithic_mount_data(fs_context *fc, void *data)
{
	if (fc->ops->parse_monolithic)
		return fc->ops->parse_monolithic(fc, data);
	return generic_parse_monolithic(fc, data);
}

// The legacy adapter: a type without init_fs_context is mounted with one option
// string, built here from the parameters when they come one by one.

enum legacy_fs_param : u8 { LEGACY_FS_UNSET_PARAMS, LEGACY_FS_MONOLITHIC_PARAMS, LEGACY_FS_INDIVIDUAL_PARAMS };

struct legacy_fs_context {
	char *legacy_data;	// the option string
	size_t data_size;
	legacy_fs_param param_type;
};

static constexpr size_t legacy_data_max = PAGE_SIZE;

static void legacy_fs_context_free(fs_context *fc)
{
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(fc->fs_private);

	if (ctx && ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS)
		kfree(ctx->legacy_data);
	kfree(ctx);
}

static int legacy_fs_context_dup(fs_context *fc, fs_context *src_fc)
{
	legacy_fs_context *src_ctx = static_cast<legacy_fs_context *>(src_fc->fs_private);
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(kmemdup(src_ctx, sizeof(*src_ctx), GFP_KERNEL));

	if (!ctx)
		return -ENOMEM;
	if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS) {
		ctx->legacy_data = static_cast<char *>(kmemdup(src_ctx->legacy_data, legacy_data_max, GFP_KERNEL));
		if (!ctx->legacy_data) {
			kfree(ctx);
			return -ENOMEM;
		}
	}
	fc->fs_private = ctx;
	return 0;
}

static int legacy_parse_param(fs_context *fc, fs_param *param)
{
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(fc->fs_private);
	size_t size = ctx->data_size;
	size_t len = 0;

	int ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;

	if (ctx->param_type == LEGACY_FS_MONOLITHIC_PARAMS) {
		errorfc(fc, "VFS: Legacy: Can't mix monolithic and individual options");
		return -EINVAL;
	}

	switch (param->type) {
	case fs_value_is_string:
		len = 1 + param->size;
		[[fallthrough]];
	case fs_value_is_flag:
		len += strlen(param->key);
		break;
	default:
		errorfc(fc, "VFS: Legacy: Parameter type for '%s' not supported", param->key);
		return -EINVAL;
	}

	if (size + len + 2 > legacy_data_max) {
		errorfc(fc, "VFS: Legacy: Cumulative options too large");
		return -EINVAL;
	}
	if (strchr(param->key, ',') || (param->type == fs_value_is_string && memchr(param->string, ',', param->size))) {
		errorfc(fc, "VFS: Legacy: Option '%s' contained comma", param->key);
		return -EINVAL;
	}
	if (!ctx->legacy_data) {
		ctx->legacy_data = static_cast<char *>(kmalloc(legacy_data_max, GFP_KERNEL));
		if (!ctx->legacy_data)
			return -ENOMEM;
	}

	if (size)
		ctx->legacy_data[size++] = ',';
	len = strlen(param->key);
	memcpy(ctx->legacy_data + size, param->key, len);
	size += len;
	if (param->type == fs_value_is_string) {
		ctx->legacy_data[size++] = '=';
		memcpy(ctx->legacy_data + size, param->string, param->size);
		size += param->size;
	}
	ctx->legacy_data[size] = '\0';
	ctx->data_size = size;
	ctx->param_type = LEGACY_FS_INDIVIDUAL_PARAMS;
	return 0;
}

static int legacy_parse_monolithic(fs_context *fc, void *data)
{
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(fc->fs_private);

	if (ctx->param_type != LEGACY_FS_UNSET_PARAMS) {
		pr_warn("fs_context: VFS: Can't mix monolithic and individual options\n");
		return -EINVAL;
	}
	ctx->legacy_data = static_cast<char *>(data);
	ctx->param_type = LEGACY_FS_MONOLITHIC_PARAMS;
	return 0;
}

static int legacy_get_tree(fs_context *fc)
{
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(fc->fs_private);
	dentry *root = fc->fs_type->mount(fc->fs_type, static_cast<int>(fc->sb_flags), fc->source, ctx->legacy_data);

	if (IS_ERR(root))
		return static_cast<int>(PTR_ERR(root));
	fc->root = root;
	return 0;
}

static int legacy_reconfigure(fs_context *fc)
{
	legacy_fs_context *ctx = static_cast<legacy_fs_context *>(fc->fs_private);
	super_block *sb = fc->root->d_sb;

	if (!sb->s_op->remount_fs)
		return 0;
	int flags = static_cast<int>(fc->sb_flags);
	int ret = sb->s_op->remount_fs(sb, &flags, ctx ? ctx->legacy_data : nullptr);
	fc->sb_flags = static_cast<unsigned int>(flags);
	return ret;
}

static const fs_context_ops legacy_fs_context_ops = {
	.free = legacy_fs_context_free,
	.dup = legacy_fs_context_dup,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = legacy_get_tree,
	.reconfigure = legacy_reconfigure,
};

int legacy_init_fs_context(fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(legacy_fs_context), GFP_KERNEL);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &legacy_fs_context_ops;
	return 0;
}
