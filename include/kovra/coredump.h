/* Core dumps of a group killed by a core-dump signal. */
#ifndef KOVRA_COREDUMP_H
#define KOVRA_COREDUMP_H

#include <kovra/types.h>

struct siginfo;
struct coredump_params;

KOVRA_BEGIN_DECLS
/* Writes the current group's core for the signal in info, as the limits
 * and settings allow. */
void do_coredump(const struct siginfo *info);
/* The ELF handlers' core writers (64-bit and 32-bit programs): non-zero
 * when a core was written. */
int elf_core_dump(struct coredump_params *cprm);
int compat_elf_core_dump(struct coredump_params *cprm);
KOVRA_END_DECLS

#endif
