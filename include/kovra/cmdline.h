/* Parsers of option values handed to the kernel: integers and integer
 * lists with ranges, memory sizes with binary suffixes, comma-separated
 * flag words, and the splitting of a command line into words. */
#ifndef KOVRA_CMDLINE_H
#define KOVRA_CMDLINE_H

#include <kovra/types.h>
#include <kovra/gfp.h>

KOVRA_BEGIN_DECLS
int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool parse_option_str(const char *str, const char *option);

char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
KOVRA_END_DECLS

#endif
