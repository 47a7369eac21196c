/* Host threads as CPUs for the queued-lock code: each thread that takes
 * the slow path gets a CPU number of its own on first use, and the queue
 * nodes of those CPUs live in one host array. */
#ifndef HOST_QSPINLOCK_HOST_H
#define HOST_QSPINLOCK_HOST_H

#include "../../../../kernel/locking/mcs_spinlock.h"

#define HOST_QSPINLOCK_CPUS 64

KOVRA_BEGIN_DECLS
extern struct mcs_spinlock kovra_host_mcs_nodes[HOST_QSPINLOCK_CPUS][MCS_NODES_PER_CPU];
/* This thread's CPU number. */
int kovra_host_qspinlock_cpu(void);
/* The halting variant's hooks and the number of possible CPUs it sizes
 * its hash table by; the tests set them. */
extern void (*kovra_host_pv_wait)(u8 *ptr, u8 val);
extern void (*kovra_host_pv_kick)(int cpu);
extern unsigned int kovra_host_possible_cpus;
KOVRA_END_DECLS

static inline void pv_wait(u8 *ptr, u8 val) { kovra::kovra_host_pv_wait(ptr, val); }
static inline void pv_kick(int cpu) { kovra::kovra_host_pv_kick(cpu); }
static inline unsigned int pv_possible_cpus(void) { return kovra::kovra_host_possible_cpus; }

static inline struct mcs_spinlock *qnodes_of(int cpu) { return kovra::kovra_host_mcs_nodes[cpu]; }
static inline int qnode_cpu(void) { return kovra::kovra_host_qspinlock_cpu(); }

#endif
