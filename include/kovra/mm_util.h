/*
 * Small memory-management services: walking the online nodes, a node's
 * LRU vector, the last-CPU/PID field of a page, the boot-time layout and
 * zone-list checks with their log level, the committed-memory batch,
 * /sys/kernel/mm, and copies of buffers from user space.
 */
#ifndef KOVRA_MM_UTIL_H
#define KOVRA_MM_UTIL_H

#include <kovra/types.h>
#include <kovra/uaccess.h>

struct page;
struct lruvec;
struct pglist_data;
struct kobject;

enum mminit_level { MMINIT_WARNING, MMINIT_VERIFY, MMINIT_TRACE };

KOVRA_BEGIN_DECLS

struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
void lruvec_init(struct lruvec *lruvec);
/* Replaces the page's last-CPU/PID field; returns the previous value. */
int page_cpupid_xchg_last(struct page *page, int cpupid);

/* Verification messages are printed for levels below this. */
extern int mminit_loglevel;
void mminit_verify_zonelist(void);
void mminit_verify_pageflags_layout(void);

/* Batch of the per-CPU committed-memory counter. */
extern s32 vm_committed_as_batch;
void mm_compute_batch(void);

/* /sys/kernel/mm */
extern struct kobject *mm_kobj;

/* Copies of user memory in new kernel memory, or an error pointer. */
void *memdup_user(const void __user *src, size_t len);
void *memdup_user_nul(const void __user *src, size_t len);
char *strndup_user(const char __user *s, long n);

/* Frees memory of either the general or the virtual allocator. */
void kvfree(const void *addr);

KOVRA_END_DECLS

#endif
