/* Host stand-ins for the cpuset domain builder and pressure meter: a top
 * cpuset the tests fill, pre-order walks over css children lists, the
 * scheduler's mask allocation and a seconds clock the tests set. */
#include "../../../kernel/cgroup/cpuset-internal.h"
#include "../../../kernel/sched/sched.h"
#include <kovra/cgroup.h>
#include <kovra/slab.h>
#include <kovra/ktime.h>

KOVRA_BEGIN_DECLS

struct cpuset top_cpuset;
DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);
cpumask_var_t cpu_isolated_map;
time64_t cpuset_host_seconds;

time64_t ktime_get_seconds(void)
{
	return cpuset_host_seconds;
}

cpumask_t *alloc_sched_domains(unsigned int ndoms)
{
	return (cpumask_t *)kmalloc_array(ndoms, sizeof(cpumask_t), GFP_KERNEL);
}

struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos,
					   struct cgroup_subsys_state *parent)
{
	struct list_head *next = pos ? pos->sibling.next : parent->children.next;

	if (next == &parent->children)
		return nullptr;
	return container_of(next, struct cgroup_subsys_state, sibling);
}

struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos,
						    struct cgroup_subsys_state *root)
{
	struct cgroup_subsys_state *next;

	if (!pos)
		return root;
	next = css_next_child(nullptr, pos);
	if (next)
		return next;
	while (pos != root) {
		next = css_next_child(pos, pos->parent);
		if (next)
			return next;
		pos = pos->parent;
	}
	return nullptr;
}

struct cgroup_subsys_state *css_rightmost_descendant(struct cgroup_subsys_state *pos)
{
	struct cgroup_subsys_state *last;

	do {
		last = pos;
		pos = nullptr;
		for (struct cgroup_subsys_state *c = css_next_child(nullptr, last); c;
		     c = css_next_child(c, last))
			pos = c;
	} while (pos);
	return last;
}

KOVRA_END_DECLS
