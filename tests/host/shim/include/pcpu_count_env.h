/* Host stand-ins for the per-CPU counter and reference tests. */
#ifndef PCPU_COUNT_ENV_H
#define PCPU_COUNT_ENV_H

namespace kovra {
/* The next this many per-CPU allocations fail. */
extern int pcpu_host_fail_allocs;
/* Wake-ups and sleeps (each sleep ends the grace period) so far. */
extern int pcpu_host_wakeups, pcpu_host_sleeps;
}

#endif
