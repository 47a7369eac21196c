/* Memory pressure levels computed from reclaim's scanned and reclaimed
 * counts, reported to listeners registered on memory groups. */
#ifndef KOVRA_VMPRESSURE_H
#define KOVRA_VMPRESSURE_H

#include <kovra/types.h>
#include <kovra/list.h>

struct mem_cgroup;
struct vmpressure;
struct eventfd_ctx;

enum vmpressure_levels {
	VMPRESSURE_LOW = 0,
	VMPRESSURE_MEDIUM = 1,
	VMPRESSURE_CRITICAL = 2,
	VMPRESSURE_NUM_LEVELS = 3,
};

/* Scanned pages per report. */
#define VMPRESSURE_WIN 512UL
#define VMPRESSURE_LEVEL_MED 60UL
#define VMPRESSURE_LEVEL_CRITICAL 95UL
/* Reclaim this desperate counts as critical whatever it freed. */
#define VMPRESSURE_LEVEL_CRITICAL_PRIO 3

struct vmpressure_event {
	struct eventfd_ctx *efd;
	int level;	/* enum vmpressure_levels */
	struct list_head node;
};

/* Pressure in percent: 0 when all that was scanned was reclaimed, 100
 * when nothing was.  Slab pages freed during a pass count as reclaimed
 * without being scanned; more reclaimed than scanned is no pressure. */
static inline unsigned long vmpressure_calc_pressure(unsigned long scanned,
						     unsigned long reclaimed)
{
	if (!scanned || reclaimed >= scanned)
		return 0;
	unsigned long scale = scanned + reclaimed;

	return (scale - (reclaimed * scale / scanned)) * 100 / scale;
}

/* The level a pressure reaches (enum vmpressure_levels). */
static inline int vmpressure_level(unsigned long pressure)
{
	if (pressure >= VMPRESSURE_LEVEL_CRITICAL)
		return VMPRESSURE_CRITICAL;
	if (pressure >= VMPRESSURE_LEVEL_MED)
		return VMPRESSURE_MEDIUM;
	return VMPRESSURE_LOW;
}

KOVRA_BEGIN_DECLS
int vmpressure_calc_level(unsigned long scanned, unsigned long reclaimed);
void vmpressure(gfp_t gfp, struct mem_cgroup *memcg, bool tree, unsigned long scanned,
		unsigned long reclaimed);
void vmpressure_prio(gfp_t gfp, struct mem_cgroup *memcg, int prio);
void vmpressure_init(struct vmpressure *vmpr);
void vmpressure_cleanup(struct vmpressure *vmpr);
[[nodiscard]] int vmpressure_register_event(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd,
					    const char *args);
void vmpressure_unregister_event(struct mem_cgroup *memcg, struct eventfd_ctx *eventfd);
KOVRA_END_DECLS

#endif
