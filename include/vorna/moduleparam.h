// Kernel and module parameters: typed name=value settings and the word parser.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct module;
struct kernel_param;

// The parameter may be given as a bare name, without "=value".
constexpr u32 PARAM_OPS_NOARG = 0x01;

struct param_operations {
	u32 flags;
	int (*set)(const char *val, const kernel_param *kp);
	int (*get)(char *buffer, const kernel_param *kp);
	void (*free)(void *arg);
};

// Setting it taints the kernel.
constexpr u8 PARAM_UNSAFE = 0x01;
// It configures hardware.
constexpr u8 PARAM_HARDWARE = 0x02;

struct kernel_param {
	const char *name;
	module *owner;
	const param_operations *ops;
	u16 mode;
	s8 level;
	u8 flags;
	void *value;
};

struct param_string_spec {
	u32 buffer_size;
	char *buffer;
};

struct param_array_spec {
	u32 max_count;
	u32 element_size;
	u32 *count_ptr;
	const param_operations *element_ops;
	void *elements;
};

extern const param_operations param_ops_byte, param_ops_short, param_ops_ushort, param_ops_int,
	param_ops_uint, param_ops_long, param_ops_ulong, param_ops_ullong, param_ops_hexint,
	param_ops_charp, param_ops_string, param_ops_bool, param_ops_bool_enable_only,
	param_ops_invbool, param_ops_bint, param_array_ops;

int param_set_byte(const char *val, const kernel_param *kp);
int param_get_byte(char *buffer, const kernel_param *kp);
int param_set_short(const char *val, const kernel_param *kp);
int param_get_short(char *buffer, const kernel_param *kp);
int param_set_ushort(const char *val, const kernel_param *kp);
int param_get_ushort(char *buffer, const kernel_param *kp);
int param_set_int(const char *val, const kernel_param *kp);
int param_get_int(char *buffer, const kernel_param *kp);
int param_set_uint(const char *val, const kernel_param *kp);
int param_get_uint(char *buffer, const kernel_param *kp);
int param_set_long(const char *val, const kernel_param *kp);
int param_get_long(char *buffer, const kernel_param *kp);
int param_set_ulong(const char *val, const kernel_param *kp);
int param_get_ulong(char *buffer, const kernel_param *kp);
int param_set_ullong(const char *val, const kernel_param *kp);
int param_get_ullong(char *buffer, const kernel_param *kp);
int param_set_hexint(const char *val, const kernel_param *kp);
int param_get_hexint(char *buffer, const kernel_param *kp);
int param_set_uint_minmax(const char *val, const kernel_param *kp, unsigned int min, unsigned int max);
int param_set_charp(const char *val, const kernel_param *kp);
int param_get_charp(char *buffer, const kernel_param *kp);
void param_free_charp(void *arg);
int param_set_copystring(const char *val, const kernel_param *kp);
int param_get_string(char *buffer, const kernel_param *kp);
int param_set_bool(const char *val, const kernel_param *kp);
int param_get_bool(char *buffer, const kernel_param *kp);
int param_set_bool_enable_only(const char *val, const kernel_param *kp);
int param_set_invbool(const char *val, const kernel_param *kp);
int param_get_invbool(char *buffer, const kernel_param *kp);
int param_set_bint(const char *val, const kernel_param *kp);
int param_array_set(const char *val, const kernel_param *kp);
int param_array_get(char *buffer, const kernel_param *kp);
void param_array_free(void *arg);

using param_unknown_fn = int (*)(char *param, char *val, const char *doing, void *arg);

// Applies the words of args to a table; args is cut in place. Returns null, the
// text after a "--" word, or an error pointer with the last word's error.
char *parse_args(const char *doing, char *args, const kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg, param_unknown_fn unknown);

// Names compare with "-" and "_" equal.
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);

void kernel_param_lock(module *mod);
void kernel_param_unlock(module *mod);

// The built-in parameter table, in link order.
extern const kernel_param __start___param[], __stop___param[];

// A built-in parameter: name is "module.param" for a built-in module's
// parameter, a plain name for the "kernel" pseudo-module.
#define define_kernel_param(id, pname, pops, pvalue, pmode, plevel, pflags)         \
	static const char __param_str_##id[] = pname;                               \
	static const kernel_param __param_##id __used __section("__param")         \
		__aligned(sizeof(void *)) = { __param_str_##id, nullptr, &(pops),   \
					     (pmode), (plevel), (pflags), (pvalue) }
