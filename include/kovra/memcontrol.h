#ifndef KOVRA_MEMCONTROL_H
#define KOVRA_MEMCONTROL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/vmstat.h>
#include <kovra/cgroup-defs.h>
#include <kovra/cgroup.h>
#include <kovra/page_counter.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/rbtree.h>
#include <kovra/spinlock_types.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/wb_domain.h>
#include <kovra/vmpressure.h>
#include <asm/pgtable_64.h>

struct page;
struct mm_struct;
struct task_struct;
struct list_head;
struct eventfd_ctx;
struct bdi_writeback;

/* Per-group page statistics; the first seven are the classic ones shown
 * by the legacy "stat" file. */
enum mem_cgroup_stat_index {
	MEM_CGROUP_STAT_CACHE = 0,
	MEM_CGROUP_STAT_RSS = 1,
	MEM_CGROUP_STAT_RSS_HUGE = 2,
	MEM_CGROUP_STAT_FILE_MAPPED = 3,
	MEM_CGROUP_STAT_DIRTY = 4,
	MEM_CGROUP_STAT_WRITEBACK = 5,
	MEM_CGROUP_STAT_SWAP = 6,
	MEM_CGROUP_STAT_NSTATS = 7,
	MEMCG_KERNEL_STACK_KB = 7,
	MEMCG_SLAB_RECLAIMABLE = 8,
	MEMCG_SLAB_UNRECLAIMABLE = 9,
	MEMCG_SOCK = 10,
	MEMCG_NR_STAT = 11,
};

enum mem_cgroup_events_index {
	MEM_CGROUP_EVENTS_PGPGIN = 0,
	MEM_CGROUP_EVENTS_PGPGOUT = 1,
	MEM_CGROUP_EVENTS_PGFAULT = 2,
	MEM_CGROUP_EVENTS_PGMAJFAULT = 3,
	MEM_CGROUP_EVENTS_NSTATS = 4,
	MEMCG_LOW = 4,
	MEMCG_HIGH = 5,
	MEMCG_MAX = 6,
	MEMCG_OOM = 7,
	MEMCG_NR_EVENTS = 8,
};

/* The per-CPU clocks of the periodic checks run after charging. */
enum mem_cgroup_events_target {
	MEM_CGROUP_TARGET_THRESH = 0,
	MEM_CGROUP_TARGET_SOFTLIMIT = 1,
	MEM_CGROUP_TARGET_NUMAINFO = 2,
	MEM_CGROUP_NTARGETS = 3,
};

enum memcg_kmem_state {
	KMEM_NONE = 0,
	KMEM_ALLOCATED = 1,
	KMEM_ONLINE = 2,
};

struct mem_cgroup_stat_cpu {
	long count[MEMCG_NR_STAT];
	unsigned long events[MEMCG_NR_EVENTS];
	unsigned long nr_page_events;
	unsigned long targets[MEM_CGROUP_NTARGETS];
};

/* Where a shared reclaim walk of one group, node and priority stands. */
struct mem_cgroup_reclaim_iter {
	struct mem_cgroup *position;
	unsigned int generation;
};

/* What reclaimers sharing a walk agree on. */
struct mem_cgroup_reclaim_cookie {
	struct pglist_data *pgdat;
	int priority;
	unsigned int generation;
};

#define MEMCG_NR_PRIORITIES 13
#define MEMCG_NR_ZONES 5

struct mem_cgroup_per_node {
	struct lruvec lruvec;
	unsigned long lru_zone_size[MEMCG_NR_ZONES][NR_LRU_LISTS];
	struct mem_cgroup_reclaim_iter iter[MEMCG_NR_PRIORITIES];
	struct rb_node tree_node;	/* soft-limit tree membership */
	unsigned long usage_in_excess;
	bool on_tree;
	struct mem_cgroup *memcg;
};

/* One node's soft-limit tree: groups over their soft limit by excess. */
struct mem_cgroup_tree_per_node {
	struct rb_root rb_root;
	spinlock_t lock;
};

struct mem_cgroup_tree {
	struct mem_cgroup_tree_per_node *rb_tree_per_node[MAX_NUMNODES];
};

struct mem_cgroup_id {
	int id;
	atomic_t ref;
};

/* One usage threshold and the eventfd told when usage crosses it. */
struct mem_cgroup_threshold {
	struct eventfd_ctx *eventfd;
	unsigned long threshold;
};

struct mem_cgroup_threshold_ary {
	int current_threshold;	/* last entry at or below the usage, -1 if none */
	unsigned int size;
	struct mem_cgroup_threshold entries[];
};

struct mem_cgroup_thresholds {
	struct mem_cgroup_threshold_ary *primary;
	struct mem_cgroup_threshold_ary *spare;
};

struct vmpressure {
	unsigned long scanned;		/* the group's own reclaim */
	unsigned long reclaimed;
	unsigned long tree_scanned;	/* its subtree's, for listeners */
	unsigned long tree_reclaimed;
	spinlock_t sr_lock;
	struct list_head events;
	struct mutex events_lock;
	struct work_struct work;
};

struct mem_cgroup {
	struct cgroup_subsys_state css;
	struct mem_cgroup_id id;
	struct page_counter memory;
	struct page_counter swap;
	struct page_counter memsw;
	struct page_counter kmem;
	struct page_counter tcpmem;
	unsigned long low;
	unsigned long high;
	struct work_struct high_work;
	unsigned long soft_limit;
	struct vmpressure vmpressure;
	bool use_hierarchy;
	bool oom_lock;
	int under_oom;
	int swappiness;
	int oom_kill_disable;
	struct cgroup_file events_file;
	struct mutex thresholds_lock;
	struct mem_cgroup_thresholds thresholds;
	struct mem_cgroup_thresholds memsw_thresholds;
	struct list_head oom_notify;
	unsigned long move_charge_at_immigrate;
	atomic_t moving_account;
	spinlock_t move_lock;
	struct task_struct *move_lock_task;
	unsigned long move_lock_flags;
	struct mem_cgroup_stat_cpu *stat;	/* per CPU */
	unsigned long socket_pressure;
	bool tcpmem_active;
	int tcpmem_pressure;
	int kmemcg_id;
	enum memcg_kmem_state kmem_state;
	int last_scanned_node;
	nodemask_t scan_nodes;
	atomic_t numainfo_events;
	atomic_t numainfo_updating;
	struct list_head cgwb_list;
	struct wb_domain cgwb_domain;
	struct list_head event_list;
	spinlock_t event_list_lock;
	struct mem_cgroup_per_node *nodeinfo[];
};

/* Memory IDs run from 1 to this; 0 names no group. */
#define MEM_CGROUP_ID_MAX 65535
/* Cache IDs run from 0 to MEMCG_CACHES_MAX_SIZE - 1. */
#define MEMCG_CACHES_MIN_SIZE 4
#define MEMCG_CACHES_MAX_SIZE MEM_CGROUP_ID_MAX

KOVRA_BEGIN_DECLS
extern struct mem_cgroup *root_mem_cgroup;

static inline bool mem_cgroup_disabled(void)
{
	return !static_key_enabled(&memory_cgrp_subsys_enabled_key);
}

/* The controller is bound to the default (version 2) hierarchy. */
static inline bool memcg_on_dfl(void)
{
	return static_key_enabled(&memory_cgrp_subsys_on_dfl_key);
}

static inline struct mem_cgroup *mem_cgroup_from_css(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct mem_cgroup, css) : nullptr;
}

static inline bool mem_cgroup_is_root(struct mem_cgroup *memcg)
{
	return memcg == root_mem_cgroup;
}

/* The parent whose counters this group's counters charge, or null. */
static inline struct mem_cgroup *parent_mem_cgroup(struct mem_cgroup *memcg)
{
	if (!memcg->memory.parent)
		return nullptr;
	return container_of(memcg->memory.parent, struct mem_cgroup, memory);
}

static inline unsigned short mem_cgroup_id(struct mem_cgroup *memcg)
{
	return memcg ? (unsigned short)memcg->id.id : 0;
}

static inline struct mem_cgroup_per_node *mem_cgroup_nodeinfo(struct mem_cgroup *memcg, int nid)
{
	return memcg->nodeinfo[nid];
}
KOVRA_END_DECLS


struct sock;
struct seq_file;
struct kernfs_open_file;
struct cftype;
struct cgroup_taskset;
struct workqueue_struct;
struct rw_semaphore;

/* What moves with a task into a group (legacy "move_charge_at_immigrate"). */
#define MC_MOVE_ANON 0x1UL
#define MC_MOVE_FILE 0x2UL
#define MC_MOVE_MASK (MC_MOVE_ANON | MC_MOVE_FILE)

KOVRA_BEGIN_DECLS
DECLARE_STATIC_KEY_FALSE(memcg_kmem_enabled_key);
DECLARE_STATIC_KEY_FALSE(memcg_sockets_enabled_key);
extern struct workqueue_struct *memcg_kmem_cache_create_wq;
extern struct rw_semaphore memcg_cache_ids_sem;
extern struct mem_cgroup_tree soft_limit_tree;
extern struct cftype memory_files[];
extern struct cftype mem_cgroup_legacy_files[];
/* Swap accounting in force (boot choice "swapaccount="). */
extern int do_swap_account;

/* Statistics. */
void mem_cgroup_events(struct mem_cgroup *memcg, enum mem_cgroup_events_index idx,
		       unsigned int nr);
unsigned long mem_cgroup_read_stat(struct mem_cgroup *memcg, enum mem_cgroup_stat_index idx);
unsigned long mem_cgroup_read_events(struct mem_cgroup *memcg, enum mem_cgroup_events_index idx);
unsigned long mem_cgroup_node_nr_lru_pages(struct mem_cgroup *memcg, int nid,
					   unsigned int lru_mask);
unsigned long mem_cgroup_nr_lru_pages(struct mem_cgroup *memcg, unsigned int lru_mask);
/* Pages in use (plus swap); the root reports what its tree holds. */
unsigned long mem_cgroup_usage(struct mem_cgroup *memcg, bool swap);
int mem_cgroup_swappiness(struct mem_cgroup *memcg);

/* Lookups; get_mem_cgroup_from_mm returns a referenced group. */
struct mem_cgroup *mem_cgroup_from_task(struct task_struct *p);
struct mem_cgroup *get_mem_cgroup_from_mm(struct mm_struct *mm);
struct cgroup_subsys_state *mem_cgroup_css_from_page(struct page *page);
struct vmpressure *memcg_to_vmpressure(struct mem_cgroup *memcg);
struct cgroup_subsys_state *vmpressure_to_css(struct vmpressure *vmpr);

/* Memory IDs: they outlive the group's directory while swap records
 * name them. */
struct mem_cgroup *mem_cgroup_from_id(unsigned short id);
void mem_cgroup_id_get_many(struct mem_cgroup *memcg, unsigned int n);
void mem_cgroup_id_put_many(struct mem_cgroup *memcg, unsigned int n);
void mem_cgroup_id_put(struct mem_cgroup *memcg);
struct mem_cgroup *mem_cgroup_id_get_online(struct mem_cgroup *memcg);

/* Between the group's online and offline steps. */
static inline bool mem_cgroup_online(struct mem_cgroup *memcg)
{
	return memcg->css.flags & CSS_ONLINE;
}
/* The walk of a group's subtree, shared by reclaimers with a cookie. */
struct mem_cgroup *mem_cgroup_iter(struct mem_cgroup *root, struct mem_cgroup *prev,
				   struct mem_cgroup_reclaim_cookie *reclaim);
void mem_cgroup_iter_break(struct mem_cgroup *root, struct mem_cgroup *prev);
int mem_cgroup_count_children(struct mem_cgroup *memcg);
/* Reclaim should pass the group over: it is below its low boundary. */
bool mem_cgroup_low(struct mem_cgroup *root, struct mem_cgroup *memcg);

/* Per-node LRU vectors. */
struct lruvec *mem_cgroup_lruvec(struct pglist_data *pgdat, struct mem_cgroup *memcg);
bool lruvec_is_memcg(struct lruvec *lruvec);
void mem_cgroup_update_lru_size(struct lruvec *lruvec, enum lru_list lru, int zid, int nr_pages);
/* A group vector's list size in one zone, or over all zones for -1. */
unsigned long mem_cgroup_lruvec_lru_size(struct lruvec *lruvec, enum lru_list lru, int zid);

/* Kernel-memory cache IDs. */
void memcg_free_cache_id(int id);

/* Charging a new user page: reserve, then bind (or cancel). */
int mem_cgroup_try_charge(struct page *page, struct mm_struct *mm, gfp_t gfp_mask,
			  struct mem_cgroup **memcgp, bool compound);
void mem_cgroup_commit_charge(struct page *page, struct mem_cgroup *memcg, bool lrucare,
			      bool compound);
void mem_cgroup_cancel_charge(struct page *page, struct mem_cgroup *memcg, bool compound);
/* Moves the charge of a page being replaced to its replacement. */
void mem_cgroup_migrate(struct page *oldpage, struct page *newpage);
/* Counts an event for the group of the address space's owner. */
void mem_cgroup_count_vm_event(struct mm_struct *mm, enum vm_event_item idx);
/* Keeps the page's group stable while its statistics change. */
void lock_page_memcg(struct page *page);
void unlock_page_memcg(struct page *page);
void mem_cgroup_update_page_stat(struct page *page, enum mem_cgroup_stat_index idx, int val);
/* A huge page split: its tail pages join the head's group. */
void mem_cgroup_split_huge_fixup(struct page *head);
/* Whether the address space belongs to the group. */
bool mm_match_cgroup(struct mm_struct *mm, struct mem_cgroup *memcg);

/* A user fault may end in the group's OOM handling. */
void mem_cgroup_oom_enable(void);
void mem_cgroup_oom_disable(void);
bool task_in_memcg_oom(struct task_struct *p);
bool mem_cgroup_oom_synchronize(bool handle);
bool mem_cgroup_out_of_memory(struct mem_cgroup *memcg, gfp_t gfp_mask, int order);
ssize_t memcg_write_event_control(struct kernfs_open_file *of, char *buf, size_t nbytes,
				  loff_t off);
int compare_thresholds(const void *a, const void *b);

/* Legacy counter files, shared with the swap accounting's tables. */
u64 mem_cgroup_read_u64(struct cgroup_subsys_state *css, struct cftype *cft);
ssize_t mem_cgroup_reset(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);
ssize_t mem_cgroup_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);
/* The default hierarchy's swap files. */
u64 swap_current_read(struct cgroup_subsys_state *css, struct cftype *cft);
int swap_max_show(struct seq_file *m, void *v);
ssize_t swap_max_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);

/* Charges moving with a migrating task. */
int mem_cgroup_can_attach(struct cgroup_taskset *tset);
void mem_cgroup_cancel_attach(struct cgroup_taskset *tset);
void mem_cgroup_move_task(void);
int mem_cgroup_move_account(struct page *page, bool compound, struct mem_cgroup *from,
			    struct mem_cgroup *to);

/* Soft limits and kernel memory, owned by their own units. */
void mem_cgroup_update_tree(struct mem_cgroup *memcg, struct page *page);
void mem_cgroup_remove_from_trees(struct mem_cgroup *memcg);
int mem_cgroup_select_victim_node(struct mem_cgroup *memcg);
void memcg_offline_kmem(struct mem_cgroup *memcg);
/* Global reclaim of a node takes first from the groups furthest over
 * their soft limits: the pages freed; the pages scanned are added to
 * *total_scanned. */
unsigned long mem_cgroup_soft_limit_reclaim(struct pglist_data *pgdat, int order, gfp_t gfp_mask,
					    unsigned long *total_scanned);
/* Counts a swap slot recorded for (charge) or released by the group. */
void mem_cgroup_swap_statistics(struct mem_cgroup *memcg, bool charge);

/* Charges a swap slot to the page's group: 0 or an error. */
int mem_cgroup_try_charge_swap(struct page *page, swp_entry_t entry);
/* Swap over half full, globally or for the page's group. */
bool mem_cgroup_swap_full(struct page *page);
/* A freed swap slot leaves its group's swap count. */
void mem_cgroup_uncharge_swap(swp_entry_t entry);

/* On the way back to user mode: reclaim what the task's group owes above
 * its high limit. */
void mem_cgroup_handle_over_high(void);
bool memcg_kmem_enabled(void);
int memcg_kmem_charge(struct page *page, gfp_t gfp, int order);
void memcg_kmem_uncharge(struct page *page, int order);
/* The inode number of the group the page is charged to, 0 if none. */
unsigned long page_cgroup_ino(struct page *page);
/* Sockets charged to the memory cgroup of their creator. */
void mem_cgroup_sk_alloc(struct sock *sk);
void mem_cgroup_sk_free(struct sock *sk);
/* Charges nr_pages of socket memory; false when over the group's limit
 * (the pages stay charged, as for a forced charge). */
bool mem_cgroup_charge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages);
void mem_cgroup_uncharge_skmem(struct mem_cgroup *memcg, unsigned int nr_pages);
bool mem_cgroup_under_socket_pressure(struct mem_cgroup *memcg);
/* The LRU lists of the page's group on the node. */
struct lruvec *mem_cgroup_page_lruvec(struct page *page, struct pglist_data *pgdat);
/* Releases the charge of a page being freed, or of a list of them. */
void mem_cgroup_uncharge(struct page *page);
void mem_cgroup_uncharge_list(struct list_head *page_list);
/* Swap pages the group may still use (the global free count when no
 * group limits it). */
long mem_cgroup_get_nr_swap_pages(struct mem_cgroup *memcg);
/* The group charged for the slab page holding the object, or null. */
struct mem_cgroup *mem_cgroup_from_kmem(void *ptr);
/* Group OOM handling: membership, the limit, a walk of the group's
 * tasks (stopping when fn answers non-zero) and the report. */
bool task_in_mem_cgroup(struct task_struct *task, struct mem_cgroup *memcg);
unsigned long mem_cgroup_get_limit(struct mem_cgroup *memcg);
int mem_cgroup_scan_tasks(struct mem_cgroup *memcg, int (*fn)(struct task_struct *, void *),
			  void *arg);
void mem_cgroup_print_oom_info(struct mem_cgroup *memcg, struct task_struct *p);
/* A page goes to swap: its charge moves to the swap entry. */
void mem_cgroup_swapout(struct page *page, swp_entry_t entry);
KOVRA_END_DECLS

#endif
