/* Host stand-ins for the single-thread test: a process list the test
 * fills, each process a few threads, leader first. */
#ifndef IST_ENV_H
#define IST_ENV_H

struct task_struct;

namespace kovra {
#define IST_MAX_PROCS 8
#define IST_MAX_THREADS 4
extern struct task_struct *ist_procs[IST_MAX_PROCS][IST_MAX_THREADS];
extern int ist_nprocs, ist_nthreads[IST_MAX_PROCS];
/* current, and the live count of its thread group. */
extern struct task_struct *ist_current;
extern int ist_live;
}

#endif
