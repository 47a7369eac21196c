/* Running a function on a CPU's stopper thread. */
#ifndef KOVRA_STOP_MACHINE_H
#define KOVRA_STOP_MACHINE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Runs fn(arg) on cpu ahead of everything else and waits for it. */
int stop_one_cpu(unsigned int cpu, int (*fn)(void *), void *arg);
KOVRA_END_DECLS

#endif
