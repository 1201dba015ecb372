// Parsers for the kernel command line and for option strings.
#pragma once

#include <vorna/gfp.h>
#include <vorna/types.h>

// Reads one integer at *str and advances past it: 0 no number, 1 a number, 2 a
// number and a ',' (consumed), 3 a number and a '-' (left in place: a range).
int get_option(char **str, int *pint);
// Reads a list of integers and ranges a-b into ints[1..]; ints[0] gets the count.
// nints == 0 only counts. Returns where parsing stopped.
char *get_options(const char *str, int nints, int *ints);
// A number with an optional K, M, G, T, P or E (either case) power-of-two suffix.
u64 memparse(const char *ptr, char **retptr);
// Is option one of the elements of the comma-separated list str?
bool parse_option_str(const char *str, const char *option);
// Splits off the next word param[=value] (quotes allowed) in place; returns the
// start of the word after it.
char *next_arg(char *args, char **param, char **val);

// Splits str at white space into a null-terminated vector; free it with argv_free.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
