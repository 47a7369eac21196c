/* Core dumps of a group killed by a core-dump signal. */
#ifndef KOVRA_COREDUMP_H
#define KOVRA_COREDUMP_H

#include <kovra/types.h>

struct siginfo;

KOVRA_BEGIN_DECLS
/* Writes the current group's core for the signal in info, as the limits
 * and settings allow. */
void do_coredump(const struct siginfo *info);
KOVRA_END_DECLS

#endif
