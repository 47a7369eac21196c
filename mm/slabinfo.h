/* /proc/slabinfo and the per-cgroup kmem.slabinfo listing. */
#ifndef KOVRA_MM_SLABINFO_H
#define KOVRA_MM_SLABINFO_H

#include <kovra/types.h>

struct file;
struct kmem_cache;
struct seq_file;

/* One cache's numbers as the listing prints them. */
struct slabinfo {
	unsigned long active_objs;
	unsigned long num_objs;
	unsigned long active_slabs;
	unsigned long num_slabs;
	unsigned long shared_avail;
	unsigned int limit;
	unsigned int batchcount;
	unsigned int shared;
	unsigned int objects_per_slab;
	unsigned int cache_order;
};

KOVRA_BEGIN_DECLS
void get_slabinfo(struct kmem_cache *cachep, struct slabinfo *sinfo);
void slabinfo_show_stats(struct seq_file *m, struct kmem_cache *cachep);
/* The listing's iterator: start takes slab_mutex and stop drops it. */
void *slab_start(struct seq_file *m, loff_t *pos);
void *slab_next(struct seq_file *m, void *p, loff_t *pos);
void slab_stop(struct seq_file *m, void *p);
int slab_show(struct seq_file *m, void *p);
/* kmem.slabinfo: the child caches of the cgroup in m->private_. */
int memcg_slab_show(struct seq_file *m, void *p);
/* "name limit batchcount shared": count, or -EINVAL for malformed text
 * or an unknown cache. */
ssize_t slabinfo_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos);
int slab_proc_init(void);
KOVRA_END_DECLS

#endif
