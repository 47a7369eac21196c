#ifndef KOVRA_MEMCONTROL_H
#define KOVRA_MEMCONTROL_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/vmstat.h>
#include <asm/pgtable_64.h>

struct mem_cgroup;

struct page;
struct mm_struct;
struct task_struct;
struct lruvec;
struct pglist_data;
struct list_head;

/* Statistics of a group's pages. */
enum mem_cgroup_stat_index {
	MEM_CGROUP_STAT_FILE_MAPPED,
};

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
/* A group's 16-bit memory id (0 for none) and the group holding one. */
unsigned short mem_cgroup_id(struct mem_cgroup *memcg);
struct mem_cgroup *mem_cgroup_from_id(unsigned short id);
/* The group's LRU lists on the node; the node's own for no group. */
struct lruvec *mem_cgroup_lruvec(struct pglist_data *pgdat, struct mem_cgroup *memcg);
/* Pages of the group on the node's lists chosen by the mask (bit n for
 * list n). */
unsigned long mem_cgroup_node_nr_lru_pages(struct mem_cgroup *memcg, int nid,
					   unsigned int lru_mask);
KOVRA_END_DECLS

#endif
