/* Memory pressure: reclaim reports how much it scanned and how much it
 * got back; a full window of scanned pages becomes a level that is sent
 * to the listeners of the group or of its nearest ancestor that has
 * some. */
#include <kovra/vmpressure.h>
#include <kovra/memcontrol.h>
#include <kovra/eventfd.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

static const char *const vmpressure_str_levels[] = {
	[VMPRESSURE_LOW] = "low",
	[VMPRESSURE_MEDIUM] = "medium",
	[VMPRESSURE_CRITICAL] = "critical",
};

static struct vmpressure *work_to_vmpressure(struct work_struct *work)
{
	return container_of(work, struct vmpressure, work);
}

static struct vmpressure *vmpressure_parent(struct vmpressure *vmpr)
{
	struct mem_cgroup *memcg = container_of(vmpr, struct mem_cgroup, vmpressure);

	memcg = parent_mem_cgroup(memcg);
	return memcg ? memcg_to_vmpressure(memcg) : nullptr;
}

int vmpressure_calc_level(unsigned long scanned, unsigned long reclaimed)
{
	unsigned long pressure = vmpressure_calc_pressure(scanned, reclaimed);

	pr_debug("%s: %3lu  (s: %lu  r: %lu)\n", __func__, pressure, scanned, reclaimed);
	return vmpressure_level(pressure);
}

static bool vmpressure_event(struct vmpressure *vmpr, unsigned long scanned,
			     unsigned long reclaimed)
{
	struct vmpressure_event *ev;
	int level = vmpressure_calc_level(scanned, reclaimed);
	bool signalled = false;

	mutex_lock(&vmpr->events_lock);
	list_for_each_entry(ev, &vmpr->events, node) {
		if (level >= ev->level) {
			eventfd_signal(ev->efd, 1);
			signalled = true;
		}
	}
	mutex_unlock(&vmpr->events_lock);
	return signalled;
}

static void vmpressure_work_fn(struct work_struct *work)
{
	struct vmpressure *vmpr = work_to_vmpressure(work);
	unsigned long scanned, reclaimed;

	spin_lock(&vmpr->sr_lock);
	scanned = vmpr->tree_scanned;
	if (!scanned) {
		/* An earlier run took these counts. */
		spin_unlock(&vmpr->sr_lock);
		return;
	}
	reclaimed = vmpr->tree_reclaimed;
	vmpr->tree_scanned = 0;
	vmpr->tree_reclaimed = 0;
	spin_unlock(&vmpr->sr_lock);

	do {
		if (vmpressure_event(vmpr, scanned, reclaimed))
			break;
	} while ((vmpr = vmpressure_parent(vmpr)));
}

void vmpressure(gfp_t gfp, struct mem_cgroup *memcg, bool tree, unsigned long scanned,
		unsigned long reclaimed)
{
	struct vmpressure *vmpr = memcg_to_vmpressure(memcg);

	/* Only allocations user space could make room for count. */
	if (!(gfp & (__GFP_HIGHMEM | __GFP_MOVABLE | __GFP_IO | __GFP_FS)))
		return;
	if (!scanned)
		return;

	if (tree) {
		spin_lock(&vmpr->sr_lock);
		scanned = vmpr->tree_scanned += scanned;
		vmpr->tree_reclaimed += reclaimed;
		spin_unlock(&vmpr->sr_lock);
		if (scanned >= VMPRESSURE_WIN)
			schedule_work(&vmpr->work);
		return;
	}

	if (!memcg || memcg == root_mem_cgroup)
		return;
	spin_lock(&vmpr->sr_lock);
	scanned = vmpr->scanned += scanned;
	reclaimed = vmpr->reclaimed += reclaimed;
	if (scanned < VMPRESSURE_WIN) {
		spin_unlock(&vmpr->sr_lock);
		return;
	}
	vmpr->scanned = vmpr->reclaimed = 0;
	spin_unlock(&vmpr->sr_lock);

	/* Sockets of the group back off for a second. */
	if (vmpressure_calc_level(scanned, reclaimed) > VMPRESSURE_LOW)
		memcg->socket_pressure = jiffies + HZ;
}

void vmpressure_prio(gfp_t gfp, struct mem_cgroup *memcg, int prio)
{
	if (prio > VMPRESSURE_LEVEL_CRITICAL_PRIO)
		return;
	vmpressure(gfp, memcg, true, VMPRESSURE_WIN, 0);
}

int vmpressure_register_event(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd,
			      const char *args)
{
	struct vmpressure *vmpr = memcg_to_vmpressure(memcg);
	struct vmpressure_event *ev;
	int level = -1;

	for (int i = 0; i < VMPRESSURE_NUM_LEVELS; i++) {
		if (!strcmp(vmpressure_str_levels[i], args)) {
			level = i;
			break;
		}
	}
	if (level < 0)
		return -EINVAL;

	ev = (struct vmpressure_event *)kzalloc(sizeof(*ev), GFP_KERNEL);
	if (!ev)
		return -ENOMEM;
	ev->efd = eventfd;
	ev->level = level;

	mutex_lock(&vmpr->events_lock);
	list_add(&ev->node, &vmpr->events);
	mutex_unlock(&vmpr->events_lock);
	return 0;
}

void vmpressure_unregister_event(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd)
{
	struct vmpressure *vmpr = memcg_to_vmpressure(memcg);
	struct vmpressure_event *ev;

	mutex_lock(&vmpr->events_lock);
	list_for_each_entry(ev, &vmpr->events, node) {
		if (ev->efd != eventfd)
			continue;
		list_del(&ev->node);
		kfree(ev);
		break;
	}
	mutex_unlock(&vmpr->events_lock);
}

void vmpressure_init(struct vmpressure *vmpr)
{
	spin_lock_init(&vmpr->sr_lock);
	mutex_init(&vmpr->events_lock);
	INIT_LIST_HEAD(&vmpr->events);
	INIT_WORK(&vmpr->work, vmpressure_work_fn);
}

void vmpressure_cleanup(struct vmpressure *vmpr)
{
	flush_work(&vmpr->work);
}

KOVRA_END_DECLS
