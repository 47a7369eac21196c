/* CPU hot-plug states: each subsystem that prepares for a CPU, or acts
 * when it comes online, registers a start-up and a teardown callback at a
 * state; the hot-plug core runs them in state order on the way up and in
 * reverse order on the way down. */
#ifndef KOVRA_CPUHOTPLUG_H
#define KOVRA_CPUHOTPLUG_H

#include <kovra/types.h>

enum cpuhp_state {
	CPUHP_OFFLINE = 0,
	CPUHP_X86_HPET_DEAD = 10,
	/* Run on a surviving CPU after the dying one stopped. */
	CPUHP_SOFTIRQ_DEAD = 15,
	/* A dead CPU's scheduled interrupt-poll instances move to a survivor. */
	CPUHP_IRQ_POLL_DEAD = 20,
	CPUHP_X2APIC_PREPARE = 30,
	CPUHP_SMPCFD_PREPARE = 31,
	/* Preparation on the control CPU before the new CPU runs. */
	CPUHP_SLAB_PREPARE = 33,
	/* Torn down on the dying CPU with interrupts off. */
	CPUHP_AP_SMPCFD_DYING = 94,
	/* The first of the dynamically numbered states of the online section. */
	CPUHP_AP_ONLINE_DYN = 117,
	CPUHP_AP_X86_HPET_ONLINE = 148,
};

KOVRA_BEGIN_DECLS
/* The idle task of a CPU coming up has started its loop. */
void cpuhp_online_idle(int state);
/* The idle loop of a CPU going down reports it dead. */
void cpuhp_report_idle_dead(void);
/* Installs startup/teardown at a state (a free dynamic one for
 * CPUHP_AP_ONLINE_DYN) and, with invoke, runs startup on every CPU
 * already at or above it.  The state number, or a negative error. */
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance);

static inline int cpuhp_setup_state(enum cpuhp_state state, const char *name,
				    int (*startup)(unsigned int cpu),
				    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
					    int (*startup)(unsigned int cpu),
					    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

/* Removes the callbacks of a state, running teardown where invoke says. */
void __cpuhp_remove_state(enum cpuhp_state state, bool invoke);

static inline void cpuhp_remove_state(enum cpuhp_state state)
{
	__cpuhp_remove_state(state, true);
}

KOVRA_END_DECLS

#endif
