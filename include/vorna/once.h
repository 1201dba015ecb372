// Blocks that run exactly once in the life of the kernel or of a module, such
// as the lazy set-up of hash seeds on first use. Each site has its own done
// flag and a static key that starts enabled; once the block has run, the key
// is disabled later from process context, so that later passes cost no test.
#pragma once

#include <vorna/compiler.h>
#include <vorna/jump_label.h>
#include <vorna/module.h>

bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, static_key *once_key, unsigned long *flags, module *mod);
bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, static_key *once_key, module *mod);

// Runs func(args) once; true only for the call that ran it. func runs under the
// global run-once spin lock with local interrupts disabled, so it must not sleep.
#define DO_ONCE(func, ...) ({                                                     \
	bool ___ret = false;                                                      \
	static bool ___done = false;                                              \
	static DEFINE_STATIC_KEY_TRUE(___once_key);                     \
	if (static_branch_unlikely(&___once_key)) {                        \
		unsigned long ___flags;                                           \
		___ret = __do_once_start(&___done, &___flags);                    \
		if (unlikely(___ret)) {                                           \
			func(__VA_ARGS__);                                        \
			__do_once_done(&___done, &___once_key, &___flags, THIS_MODULE); \
		}                                                                 \
	}                                                                         \
	___ret; })

// The same under the global run-once mutex: func may sleep.
#define DO_ONCE_SLEEPABLE(func, ...) ({                                           \
	bool ___ret = false;                                                      \
	static bool ___done = false;                                              \
	static DEFINE_STATIC_KEY_TRUE(___once_key);                     \
	if (static_branch_unlikely(&___once_key)) {                        \
		___ret = __do_once_sleepable_start(&___done);                     \
		if (unlikely(___ret)) {                                           \
			func(__VA_ARGS__);                                        \
			__do_once_sleepable_done(&___done, &___once_key, THIS_MODULE); \
		}                                                                 \
	}                                                                         \
	___ret; })
