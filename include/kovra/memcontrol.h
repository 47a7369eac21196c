#ifndef KOVRA_MEMCONTROL_H
#define KOVRA_MEMCONTROL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/vmstat.h>
#include <kovra/cgroup-defs.h>
#include <kovra/page_counter.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/rbtree.h>
#include <kovra/spinlock_types.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>
#include <kovra/poll.h>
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

enum vmpressure_levels {
	VMPRESSURE_LOW = 0,
	VMPRESSURE_MEDIUM = 1,
	VMPRESSURE_CRITICAL = 2,
	VMPRESSURE_NUM_LEVELS = 3,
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
extern bool cgroup_memory_nosocket;
extern bool cgroup_memory_nokmem;
KOVRA_END_DECLS

static inline struct mem_cgroup *mem_cgroup_from_css(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct mem_cgroup, css) : nullptr;
}

static inline bool mem_cgroup_is_root(struct mem_cgroup *memcg)
{
	return memcg == root_mem_cgroup;
}

static inline unsigned short mem_cgroup_id(struct mem_cgroup *memcg)
{
	return memcg ? (unsigned short)memcg->id.id : 0;
}

static inline struct mem_cgroup_per_node *mem_cgroup_nodeinfo(struct mem_cgroup *memcg, int nid)
{
	return memcg->nodeinfo[nid];
}


struct sock;

KOVRA_BEGIN_DECLS
/* Charging a new user page: reserve, then bind (or cancel). */
int mem_cgroup_try_charge(struct page *page, struct mm_struct *mm, gfp_t gfp_mask,
			  struct mem_cgroup **memcgp, bool compound);
void mem_cgroup_commit_charge(struct page *page, struct mem_cgroup *memcg, bool lrucare,
			      bool compound);
void mem_cgroup_cancel_charge(struct page *page, struct mem_cgroup *memcg, bool compound);
/* Charges a swap slot to the page's group: 0 or an error. */
int mem_cgroup_try_charge_swap(struct page *page, swp_entry_t entry);
/* Moves the charge of a page being replaced to its replacement. */
void mem_cgroup_migrate(struct page *oldpage, struct page *newpage);
/* Counts an event for the group of the address space's owner. */
void mem_cgroup_count_vm_event(struct mm_struct *mm, enum vm_event_item idx);
/* Keeps the page's group stable while its statistics change. */
void lock_page_memcg(struct page *page);
void unlock_page_memcg(struct page *page);
void mem_cgroup_update_page_stat(struct page *page, enum mem_cgroup_stat_index idx, int val);
/* Whether the address space belongs to the group. */
bool mm_match_cgroup(struct mm_struct *mm, struct mem_cgroup *memcg);
/* A user fault may end in the group's OOM handling. */
void mem_cgroup_oom_enable(void);
void mem_cgroup_oom_disable(void);
bool task_in_memcg_oom(struct task_struct *p);
bool mem_cgroup_oom_synchronize(bool handle);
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
/* Whether the controller was switched off at boot. */
bool mem_cgroup_disabled(void);
/* The group holding a 16-bit memory id, or null. */
struct mem_cgroup *mem_cgroup_from_id(unsigned short id);
/* The group's LRU lists on the node; the node's own for no group. */
struct lruvec *mem_cgroup_lruvec(struct pglist_data *pgdat, struct mem_cgroup *memcg);
/* Pages of the group on the node's lists chosen by the mask (bit n for
 * list n). */
unsigned long mem_cgroup_node_nr_lru_pages(struct mem_cgroup *memcg, int nid,
					   unsigned int lru_mask);
KOVRA_END_DECLS

#endif
