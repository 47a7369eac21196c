/* Cpusets: the record each group carries and what the controller's units
 * share (the file handlers, the domain builder and the pressure meter). */
#ifndef KOVRA_CPUSET_INTERNAL_H
#define KOVRA_CPUSET_INTERNAL_H

#include <kovra/types.h>
#include <kovra/cgroup-defs.h>
#include <kovra/cpumask.h>
#include <kovra/nodemask.h>
#include <kovra/spinlock_types.h>
#include <kovra/time64.h>
#include <kovra/bitops.h>
#include <kovra/kernel.h>
#include <kovra/jump_label.h>

struct sched_domain_attr;

KOVRA_BEGIN_DECLS

/* A first-order filter of reclaim events per second, in thousandths. */
struct fmeter {
	int cnt;	/* events (times 1000) not folded in yet */
	int val;	/* the filtered rate */
	time64_t time;	/* the second of the last fold */
	spinlock_t lock;
};

#define FM_COEF		933	/* decay per second, in thousandths */
#define FM_MAXTICKS	99	/* longer quiet spells decay no further */
#define FM_MAXCNT	1000000	/* events folded in one second at most */
#define FM_SCALE	1000	/* one event */

void fmeter_init(struct fmeter *fmp);
void fmeter_markevent(struct fmeter *fmp);
int fmeter_getrate(struct fmeter *fmp);

typedef enum {
	CS_ONLINE,
	CS_CPU_EXCLUSIVE,
	CS_MEM_EXCLUSIVE,
	CS_MEM_HARDWALL,
	CS_MEMORY_MIGRATE,
	CS_SCHED_LOAD_BALANCE,
	CS_SPREAD_PAGE,
	CS_SPREAD_SLAB,
} cpuset_flagbits_t;

struct cpuset {
	struct cgroup_subsys_state css;	/* first: a css is its cpuset */
	unsigned long flags;
	cpumask_t cpus_allowed;
	nodemask_t mems_allowed;
	cpumask_t effective_cpus;
	nodemask_t effective_mems;
	nodemask_t old_mems_allowed;	/* where the tasks' memory was last bound */
	struct fmeter fmeter;
	int attach_in_progress;
	int pn;				/* scratch for the domain builder */
	int relax_domain_level;		/* -1: the scheduler's default */
};

static inline struct cpuset *css_cs(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct cpuset, css) : nullptr;
}

static inline struct cpuset *parent_cs(struct cpuset *cs)
{
	return css_cs(cs->css.parent);
}

static inline bool cs_flag(const struct cpuset *cs, cpuset_flagbits_t bit)
{
	return test_bit(bit, &cs->flags);
}

static inline bool is_cpuset_online(const struct cpuset *cs)
{
	return cs_flag(cs, CS_ONLINE);
}

static inline bool is_sched_load_balance(const struct cpuset *cs)
{
	return cs_flag(cs, CS_SCHED_LOAD_BALANCE);
}

extern struct cpuset top_cpuset;
DECLARE_STATIC_KEY_FALSE(cpusets_enabled_key);

/* The online cpusets, the top one included. */
static inline int nr_cpusets(void)
{
	int n = static_key_count(&cpusets_enabled_key.key);

	return (n < 0 ? 0 : n) + 1;
}

/* The load-balancing partitions the cpusets ask for: their number, the
 * CPU masks (null when they could not be allocated) and the attributes
 * (null: the defaults).  Called with cpuset_mutex held. */
int generate_sched_domains(cpumask_t **domains, struct sched_domain_attr **attributes);

KOVRA_END_DECLS

#endif
