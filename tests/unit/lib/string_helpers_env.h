// Controls of tests/unit/lib/string_helpers_env.cpp.
#pragma once

extern const char *env_cmdline;	// the argument area get_cmdline reads
extern int env_cmdline_len;
extern const char *env_path;	// file_path's answer; null: the path does not fit
