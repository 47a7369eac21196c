/* CPU frequency transitions as their listeners see them. */
#ifndef KOVRA_CPUFREQ_H
#define KOVRA_CPUFREQ_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/list.h>
#include <kovra/mutex.h>

#define CPUFREQ_TRANSITION_NOTIFIER	0
#define CPUFREQ_POLICY_NOTIFIER		1

#define CPUFREQ_PRECHANGE		0
#define CPUFREQ_POSTCHANGE		1

/* The delay loop's speed does not follow the frequency. */
#define CPUFREQ_CONST_LOOPS		0x02

/* A table entry's frequency when the entry is unusable, and a driver's
 * answer when a fast switch failed. */
#define CPUFREQ_ENTRY_INVALID		(~0u)
#define CPUFREQ_TABLE_END		(~1u)

/* How a target frequency picks a supported one: the lowest at or above
 * it, or the highest at or below it. */
#define CPUFREQ_RELATION_L		0
#define CPUFREQ_RELATION_H		1

struct notifier_block;
struct cpufreq_policy;

struct cpufreq_cpuinfo {
	unsigned int max_freq;		/* kHz */
	unsigned int min_freq;		/* kHz */
	unsigned int transition_latency; /* ns */
};

struct cpufreq_frequency_table {
	unsigned int flags;
	unsigned int driver_data;
	unsigned int frequency;		/* kHz, or one of the markers above */
};

/* One frequency domain: the CPUs that change speed together. */
struct cpufreq_policy {
	cpumask_t cpus;
	unsigned int cpu;
	struct cpufreq_cpuinfo cpuinfo;
	unsigned int min, max;		/* kHz, the current limits */
	unsigned int cur;		/* kHz, 0 when unknown */
	void *governor_data;
	struct cpufreq_frequency_table *freq_table;	/* ascending */
	bool fast_switch_possible;
	bool fast_switch_enabled;
	void *driver_data;
};

struct cpufreq_driver {
	char name[16];
	int (*target_index)(struct cpufreq_policy *policy, unsigned int index);
	unsigned int (*fast_switch)(struct cpufreq_policy *policy, unsigned int target_freq);
};

struct cpufreq_governor {
	char name[16];
	int (*init)(struct cpufreq_policy *policy);
	void (*exit)(struct cpufreq_policy *policy);
	int (*start)(struct cpufreq_policy *policy);
	void (*stop)(struct cpufreq_policy *policy);
	void (*limits)(struct cpufreq_policy *policy);
	struct list_head governor_list;
};

/* A governor's tunables directory and the policies that share it. */
struct gov_attr_set {
	struct kobject kobj;
	struct list_head policy_list;
	struct mutex update_lock;
	int usage_count;
};

static inline struct gov_attr_set *to_gov_attr_set(struct kobject *kobj)
{
	return container_of(kobj, struct gov_attr_set, kobj);
}

/* A tunable of a governor: show and store on the shared attribute set. */
struct governor_attr {
	struct attribute attr;
	ssize_t (*show)(struct gov_attr_set *attr_set, char *buf);
	ssize_t (*store)(struct gov_attr_set *attr_set, const char *buf, size_t count);
};

struct cpufreq_freqs {
	unsigned int cpu;
	unsigned int old;	/* kHz */
	unsigned int new_;	/* kHz */
	u8 flags;
};

/* old * mult / div, split so that the product cannot overflow. */
static inline unsigned long cpufreq_scale(unsigned long old, unsigned int div, unsigned int mult)
{
	return (old / div) * mult + ((old % div) * mult) / div;
}

KOVRA_BEGIN_DECLS
int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list);
/* The CPU's current frequency in kHz as its policy last saw it; 0 when
 * no frequency driver manages it. */
unsigned int cpufreq_quick_get(unsigned int cpu);

/* The driver's supported frequency for a target (within the limits). */
unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq);
/* Switches from scheduler context; the frequency set, or
 * CPUFREQ_ENTRY_INVALID. */
unsigned int cpufreq_driver_fast_switch(struct cpufreq_policy *policy, unsigned int target_freq);
int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq,
			    unsigned int relation);
void cpufreq_enable_fast_switch(struct cpufreq_policy *policy);
void cpufreq_disable_fast_switch(struct cpufreq_policy *policy);
int cpufreq_register_governor(struct cpufreq_governor *governor);
void cpufreq_unregister_governor(struct cpufreq_governor *governor);
int cpufreq_register_driver(struct cpufreq_driver *driver);
int cpufreq_unregister_driver(struct cpufreq_driver *driver);
bool have_governor_per_policy(void);
struct kobject *get_governor_parent_kobj(struct cpufreq_policy *policy);
void gov_attr_set_init(struct gov_attr_set *attr_set, struct list_head *list_node);
void gov_attr_set_get(struct gov_attr_set *attr_set, struct list_head *list_node);
/* The number of policies still using the set. */
unsigned int gov_attr_set_put(struct gov_attr_set *attr_set, struct list_head *list_node);
/* The sysfs operations of a governor's tunables (governor_attr). */
extern const struct sysfs_ops governor_sysfs_ops;
KOVRA_END_DECLS

#endif
