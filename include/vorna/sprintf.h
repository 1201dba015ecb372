// Formatted output into buffers.
#pragma once

#include <stdarg.h>
#include <vorna/compiler.h>
#include <vorna/siphash.h>
#include <vorna/types.h>

struct notifier_entry;

#ifdef VORNA_HOSTED
// Host test builds also carry the C library, whose printf family has these names
// with C linkage; include it first and keep the kernel's entry points apart.
#include <stdio.h>
#define vsnprintf vorna_vsnprintf
#define vscnprintf vorna_vscnprintf
#define snprintf vorna_snprintf
#define scnprintf vorna_scnprintf
#define sprintf vorna_sprintf
#define vsprintf vorna_vsprintf
#endif

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);
int vsprintf(char *buf, const char *fmt, va_list args);

// How one conversion is rendered; passed by value.
struct format_spec {
	u8 flags;		// FMT_* bits
	u8 base;		// 8, 10 or 16
	s16 precision;		// -1: none
	s32 field_width;	// -1: none
};
static_assert(sizeof(format_spec) == 8);

constexpr u8 FMT_SIGNED = 0x01;		// the value is signed
constexpr u8 FMT_LEFT = 0x02;		// '-': left-justify
constexpr u8 FMT_PLUS = 0x04;		// '+'
constexpr u8 FMT_SPACE = 0x08;		// ' '
constexpr u8 FMT_ZEROPAD = 0x10;	// '0'
constexpr u8 FMT_LOWER = 0x20;		// lower-case hex letters and "0x"
constexpr u8 FMT_ALT = 0x40;		// '#': alternate form

constexpr int FORMAT_MAX_WIDTH = (1 << 23) - 1;
constexpr int FORMAT_MAX_PRECISION = 32767;

// States of the format decoder.
constexpr u8 FMT_LITERAL = 0;		// a run of ordinary text ends at str
constexpr u8 FMT_NUMBER = 1;
constexpr u8 FMT_WIDTH_ARG = 2;		// the field width is the next int argument
constexpr u8 FMT_PRECISION_ARG = 3;	// the precision is the next int argument
constexpr u8 FMT_CHAR = 4;
constexpr u8 FMT_STRING = 5;
constexpr u8 FMT_POINTER = 6;
constexpr u8 FMT_PERCENT = 7;
constexpr u8 FMT_INVALID = 8;

// Position of the decoder in a format string.
struct format_cursor {
	const char *str;
	u8 state;
	u8 size;		// byte size of an integer argument: 1, 2, 4 or 8
};

// The pieces of the engine that the pointer extensions and the packed-argument
// printf build on. Every writer stores only below `end` and always advances the
// position it returns, so that the final position tells the untruncated length.
format_cursor format_decode(format_cursor fmt, format_spec *spec);
void set_precision(format_spec *spec, int prec);
char *number(char *buf, char *end, u64 num, format_spec spec);
char *special_hex_number(char *buf, char *end, u64 num, int size);
char *string(char *buf, char *end, const char *s, format_spec spec);
char *widen_string(char *buf, int n, char *end, format_spec spec);
char *error_string(char *buf, char *end, const char *s, format_spec spec);
int num_to_str(char *buf, int size, u64 num, unsigned int width);

// %p and its extensions: fmt points at the character after the 'p'.
char *pointer(const char *fmt, char *buf, char *end, void *ptr, format_spec spec);
// The rendering of a plain %p: a keyed hash of the address.
char *default_pointer(char *buf, char *end, const void *ptr, format_spec spec);
// %pK: the address if the reader may see it under kptr_restrict, else zero.
char *restricted_pointer(char *buf, char *end, const void *ptr, format_spec spec);

// %pV: a format and its arguments, formatted where the conversion stands.
struct va_format_args {
	const char *fmt;
	va_list *va;
};

// Who may see kernel addresses through %pK: 0 everyone (hashed like %p), 1 tasks
// with CAP_SYSLOG and unchanged ids, 2 nobody.
extern int kptr_restrict;

// Pointer hashing. The mode is settled during start-up and read-only afterwards:
// no_hash_pointers prints plain %p raw, weak_pointer_hash replaces the keyed hash
// by a fixed multiplicative one. Until the random generator has filled the key,
// %p prints "(ptrval)".
extern bool no_hash_pointers;
extern bool weak_pointer_hash;
extern siphash_key pointer_hash_key;
extern bool pointer_hash_key_ready;

int fill_ptr_key(notifier_entry *nb, unsigned long action, void *data);
int vsprintf_init_hashval();
// Called once by the object allocator's start-up; true when slab debugging is on.
void hash_pointers_finalize(bool slub_debug);
// The boot options "no_hash_pointers", "hash_pointers=" and "debug_boot_weak_hash".
int no_hash_pointers_enable(char *str);
int hash_pointers_mode_parse(char *str);
int debug_boot_weak_hash_enable(char *str);

// Packed-argument printf: vbin_printf records the arguments of fmt in a buffer of
// size 32-bit words (rendering at once the %p extensions that read memory) and
// returns the number of words the complete record needs; bstr_printf formats
// them later with the same format, as vsnprintf would.
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

// Formatted strings in allocated memory of exactly the right size (freed with kfree).
#include <vorna/gfp.h>

struct device;

[[nodiscard]] __printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
[[nodiscard]] __printf(2, 0) char *kvasprintf(gfp_t gfp, const char *fmt, va_list args);
// May return fmt itself, or the single "%s" argument, when that is read-only
// data: release with kfree_const.
[[nodiscard]] __printf(2, 0) const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args);

// n strings "prefix-0" .. "prefix-(n-1)" and a null entry; release with kfree_strarray.
[[nodiscard]] char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
void kfree_strarray(char **array, size_t n);
// The same array, released with the device's managed resources; an error pointer
// (-ENOMEM) on failure.
[[nodiscard]] char **devm_kasprintf_strarray(device *dev, const char *prefix, size_t n);
void devm_kfree_strarray(device *dev, void *res);
