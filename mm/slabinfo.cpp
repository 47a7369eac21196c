/*
 * /proc/slabinfo: one line per root cache with its children's numbers
 * added, and writes that retune a cache's per-CPU stacks.  The memory
 * controller's kmem.slabinfo prints the same lines for one cgroup's child
 * caches.
 *
 * The whole listing of one read runs under slab_mutex, so caches cannot
 * come, go or be retuned in between; each node is sampled under its own
 * lock.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include "slab.h"
#include "slabinfo.h"

KOVRA_BEGIN_DECLS

/* Objects parked in per-CPU, shared and alien stacks count as active:
 * only the slabs' own free objects are free. */
void get_slabinfo(struct kmem_cache *cachep, struct slabinfo *sinfo)
{
	unsigned long active_objs = 0, num_slabs = 0, free_objects = 0, shared_avail = 0;
	unsigned long partial_slabs = 0, free_slabs = 0;
	const char *error = nullptr;

	for (int node = 0; node < nr_node_ids; node++) {
		struct kmem_cache_node *n = cachep->node[node];
		struct page *page;

		if (!n)
			continue;
		spin_lock_irq(&n->list_lock);
		num_slabs += n->num_slabs;
		list_for_each_entry(page, &n->slabs_partial, lru) {
			if (page->active == cachep->num && !error)
				error = "slabs_partial accounting error";
			if (!page->active && !error)
				error = "slabs_partial accounting error";
			active_objs += page->active;
			partial_slabs++;
		}
		list_for_each_entry(page, &n->slabs_free, lru) {
			if (page->active && !error)
				error = "slabs_free accounting error";
			free_slabs++;
		}
		free_objects += n->free_objects;
		if (n->shared)
			shared_avail += n->shared->avail;
		spin_unlock_irq(&n->list_lock);
	}
	unsigned long num_objs = num_slabs * cachep->num;
	unsigned long active_slabs = num_slabs - free_slabs;
	unsigned long full_slabs = num_slabs - partial_slabs - free_slabs;

	active_objs += full_slabs * cachep->num;
	if (num_objs - active_objs != free_objects && !error)
		error = "free_objects accounting error";
	if (error)
		pr_err("slab: cache %s error: %s\n", cachep->name, error);

	sinfo->active_objs = active_objs;
	sinfo->num_objs = num_objs;
	sinfo->active_slabs = active_slabs;
	sinfo->num_slabs = num_slabs;
	sinfo->shared_avail = shared_avail;
	sinfo->limit = cachep->limit;
	sinfo->batchcount = cachep->batchcount;
	sinfo->shared = cachep->shared;
	sinfo->objects_per_slab = cachep->num;
	sinfo->cache_order = cachep->gfporder;
}

/* No statistics are built in. */
void slabinfo_show_stats(struct seq_file *m, struct kmem_cache *cachep) {}

static void print_slabinfo_header(struct seq_file *m)
{
	seq_puts(m, "slabinfo - version: 2.1\n");
	seq_puts(m, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>");
	seq_puts(m, " : tunables <limit> <batchcount> <sharedfactor>");
	seq_puts(m, " : slabdata <active_slabs> <num_slabs> <sharedavail>");
	seq_putc(m, '\n');
}

void *slab_start(struct seq_file *m, loff_t *pos) __no_thread_safety_analysis
{
	mutex_lock(&slab_mutex);
	return seq_list_start(&slab_caches, *pos);
}

void *slab_next(struct seq_file *m, void *p, loff_t *pos)
{
	return seq_list_next(p, &slab_caches, pos);
}

void slab_stop(struct seq_file *m, void *p) __no_thread_safety_analysis
{
	mutex_unlock(&slab_mutex);
}

static void memcg_accumulate_slabinfo(struct kmem_cache *s, struct slabinfo *info)
{
	struct kmem_cache *c;
	struct slabinfo sinfo;

	list_for_each_entry(c, &s->memcg_params.list, memcg_params.list) {
		get_slabinfo(c, &sinfo);
		info->active_slabs += sinfo.active_slabs;
		info->num_slabs += sinfo.num_slabs;
		info->shared_avail += sinfo.shared_avail;
		info->active_objs += sinfo.active_objs;
		info->num_objs += sinfo.num_objs;
	}
}

static const char *cache_name(struct kmem_cache *s)
{
	if (!is_root_cache(s))
		s = s->memcg_params.root_cache;
	return s->name;
}

static void print_cache_line(struct seq_file *m, struct kmem_cache *s, const struct slabinfo *sinfo)
{
	seq_printf(m, "%-17s %6lu %6lu %6u %4u %4d", cache_name(s), sinfo->active_objs,
		   sinfo->num_objs, s->size, sinfo->objects_per_slab, 1 << sinfo->cache_order);
	seq_printf(m, " : tunables %4u %4u %4u", sinfo->limit, sinfo->batchcount, sinfo->shared);
	seq_printf(m, " : slabdata %6lu %6lu %6lu", sinfo->active_slabs, sinfo->num_slabs,
		   sinfo->shared_avail);
	slabinfo_show_stats(m, s);
	seq_putc(m, '\n');
}

int slab_show(struct seq_file *m, void *p)
{
	struct kmem_cache *s = list_entry((struct list_head *)p, struct kmem_cache, list);
	struct slabinfo sinfo = {};

	if (p == slab_caches.next)
		print_slabinfo_header(m);
	if (!is_root_cache(s))
		return 0;
	get_slabinfo(s, &sinfo);
	memcg_accumulate_slabinfo(s, &sinfo);
	print_cache_line(m, s, &sinfo);
	return 0;
}

int memcg_slab_show(struct seq_file *m, void *p)
{
	struct kmem_cache *s = list_entry((struct list_head *)p, struct kmem_cache, list);
	struct mem_cgroup *memcg = (struct mem_cgroup *)m->private_;
	struct slabinfo sinfo = {};

	if (p == slab_caches.next)
		print_slabinfo_header(m);
	if (is_root_cache(s) || s->memcg_params.memcg != memcg)
		return 0;
	get_slabinfo(s, &sinfo);
	print_cache_line(m, s, &sinfo);
	return 0;
}

#define MAX_SLABINFO_WRITE 128

ssize_t slabinfo_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos)
{
	char kbuf[MAX_SLABINFO_WRITE + 1], *tmp;
	int limit, batchcount, shared, res;
	struct kmem_cache *cachep;

	if (count > MAX_SLABINFO_WRITE)
		return -EINVAL;
	if (copy_from_user(&kbuf, buffer, count))
		return -EFAULT;
	kbuf[count] = '\0';

	tmp = strchr(kbuf, ' ');
	if (!tmp)
		return -EINVAL;
	*tmp = '\0';
	tmp++;
	if (sscanf(tmp, " %d %d %d", &limit, &batchcount, &shared) != 3)
		return -EINVAL;

	mutex_lock(&slab_mutex);
	res = -EINVAL;
	list_for_each_entry(cachep, &slab_caches, list) {
		if (!strcmp(cachep->name, kbuf)) {
			if (limit < 1 || batchcount < 1 || batchcount > limit || shared < 0)
				res = 0;
			else
				res = do_tune_cpucache(cachep, limit, batchcount, shared, GFP_KERNEL);
			break;
		}
	}
	mutex_unlock(&slab_mutex);
	if (res >= 0)
		res = (int)count;
	return res;
}

static const struct seq_operations slabinfo_op = {
	slab_start, slab_stop, slab_next, slab_show,
};

static int slabinfo_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &slabinfo_op);
}

static const struct file_operations proc_slabinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = slabinfo_write,
	.open = slabinfo_open,
	.release = seq_release,
};

int __init slab_proc_init(void)
{
	proc_create("slabinfo", 0600, nullptr, &proc_slabinfo_operations);
	return 0;
}
device_initcall(slab_proc_init);

KOVRA_END_DECLS
