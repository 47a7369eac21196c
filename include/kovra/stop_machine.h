/* Running a function on a CPU's stopper thread. */
#ifndef KOVRA_STOP_MACHINE_H
#define KOVRA_STOP_MACHINE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Runs fn(arg) on cpu ahead of everything else and waits for it. */
int stop_one_cpu(unsigned int cpu, int (*fn)(void *), void *arg);
/* A CPU's stopper stops taking work and parks as the CPU dies, and comes
 * back when it is online again. */
void stop_machine_park(unsigned int cpu);
void stop_machine_unpark(unsigned int cpu);
KOVRA_END_DECLS

#endif
