/* Running functions on CPUs' stopper threads, ahead of every other task,
 * and stopping the whole machine. */
#ifndef KOVRA_STOP_MACHINE_H
#define KOVRA_STOP_MACHINE_H

#include <kovra/types.h>
#include <kovra/list.h>

struct cpumask;
struct cpu_stop_done;

typedef int (*cpu_stop_fn_t)(void *arg);

/* A queued stopper function; the caller's, valid until it has run. */
struct cpu_stop_work {
	struct list_head list;
	cpu_stop_fn_t fn;
	void *arg;
	struct cpu_stop_done *done; /* null: nobody waits */
};

KOVRA_BEGIN_DECLS
/* Runs fn(arg) on cpu ahead of everything else and waits for it; its
 * result, or -ENOENT when that CPU's stopper is off (fn did not run). */
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
/* The same without waiting, in work_buf; whether it was queued. */
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg,
			 struct cpu_stop_work *work_buf);
/* Both CPUs in lock step with interrupts off, fn on cpu1; -ENOENT if
 * either stopper is off. */
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
/* fn on every CPU of the mask, one set at a time; the last non-zero
 * result, or -ENOENT when no CPU took the work.  The try form gives
 * -EAGAIN at once while another set runs. */
int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg);
int try_stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg);
/* Every online CPU spins with interrupts off while fn(data) runs on the
 * CPUs of cpus (null: the first online CPU only). */
int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
/* The same from a CPU that is coming up and not yet active. */
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
/* A CPU's stopper stops taking work and parks as the CPU dies, and comes
 * back when it is online again. */
void stop_machine_park(unsigned int cpu);
void stop_machine_unpark(unsigned int cpu);
KOVRA_END_DECLS

#endif
