#ifndef KOVRA_TRACE_EVENTS_H
#define KOVRA_TRACE_EVENTS_H

#include <kovra/types.h>

struct page;
struct mm_struct;
struct pt_regs;
struct siginfo;
struct task_struct;
struct k_sigaction;
struct device;
struct backing_dev_info;
struct bdi_writeback;
struct wb_writeback_work;
struct writeback_control;
struct inode;

KOVRA_BEGIN_DECLS
/* A signal sent (with the outcome: 0 delivered, 1 ignored, 2 already
 * pending, 3 overflow, 4 information lost) and a signal taken. */
void trace_signal_generate(int sig, struct siginfo *info, struct task_struct *task, int group,
			   int result);
void trace_signal_deliver(int sig, struct siginfo *info, struct k_sigaction *ka);
/* A CPU now runs at frequency kHz. */
void trace_cpu_frequency(unsigned int frequency, unsigned int cpu);
void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype);
void trace_mm_page_free(struct page *page, unsigned int order);
void trace_mm_filemap_add_to_page_cache(struct page *page);
void trace_mm_filemap_delete_from_page_cache(struct page *page);
/* khugepaged: a range scanned, a collapse tried, its isolation of the base
 * pages and its swap-in step; status is a scan_result. */
void trace_mm_khugepaged_scan_pmd(struct mm_struct *mm, struct page *page, unsigned int writable,
				  unsigned int referenced, unsigned int none_or_zero, int status,
				  unsigned int unmapped);
void trace_mm_collapse_huge_page(struct mm_struct *mm, int isolated, int status);
void trace_mm_collapse_huge_page_isolate(struct page *page, int none_or_zero, int referenced,
					 bool writable, int status);
void trace_mm_collapse_huge_page_swapin(struct mm_struct *mm, int swapped_in, int referenced,
					int ret);
void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype);
/* NUMA balancing refused to move nr_pages to a node that took its share. */
void trace_mm_numa_migrate_ratelimit(struct task_struct *p, int dst_nid, unsigned long nr_pages);
/* The system-call entry and exit events. */
void trace_sys_enter(struct pt_regs *regs, long id);
void trace_sys_exit(struct pt_regs *regs, long ret);
/* Wake-up sources and device QoS requests. */
void trace_wakeup_source_activate(const char *name, unsigned int state);
void trace_wakeup_source_deactivate(const char *name, unsigned int state);
void trace_dev_pm_qos_add_request(const char *name, int type, s32 new_value);
void trace_dev_pm_qos_update_request(const char *name, int type, s32 new_value);
void trace_dev_pm_qos_remove_request(const char *name, int type, s32 new_value);
/* A device's sleep callback, and the runtime-PM operations with their
 * results. */
void trace_device_pm_callback_start(struct device *dev, const char *pm_ops, int event);
void trace_device_pm_callback_end(struct device *dev, int error);
void trace_rpm_idle(struct device *dev, int flags);
void trace_rpm_suspend(struct device *dev, int flags);
void trace_rpm_resume(struct device *dev, int flags);
void trace_rpm_return_int(struct device *dev, const char *caller, int ret);
/* A thread found blocked uninterruptibly for a whole hung-task period. */
void trace_sched_process_hang(struct task_struct *tsk);
/* Backing devices: registration and congestion waits (microseconds). */
void trace_writeback_bdi_register(struct backing_dev_info *bdi);
void trace_writeback_congestion_wait(unsigned int usec_timeout, unsigned int usec_delayed);
void trace_writeback_wait_iff_congested(unsigned int usec_timeout, unsigned int usec_delayed);
/* Inode writeback: dirtying, the flusher's requests and passes, and the
 * inodes it writes. */
void trace_writeback_mark_inode_dirty(struct inode *inode, int flags);
void trace_writeback_dirty_inode_start(struct inode *inode, int flags);
void trace_writeback_dirty_inode(struct inode *inode, int flags);
void trace_writeback_dirty_inode_enqueue(struct inode *inode);
void trace_writeback_queue(struct bdi_writeback *wb, struct wb_writeback_work *work);
void trace_writeback_exec(struct bdi_writeback *wb, struct wb_writeback_work *work);
void trace_writeback_start(struct bdi_writeback *wb, struct wb_writeback_work *work);
void trace_writeback_written(struct bdi_writeback *wb, struct wb_writeback_work *work);
void trace_writeback_wait(struct bdi_writeback *wb, struct wb_writeback_work *work);
void trace_writeback_queue_io(struct bdi_writeback *wb, struct wb_writeback_work *work, int moved);
void trace_writeback_nowork(struct bdi_writeback *wb);
void trace_writeback_wake_background(struct bdi_writeback *wb);
void trace_writeback_pages_written(long pages);
void trace_writeback_sb_inodes_requeue(struct inode *inode);
void trace_writeback_single_inode_start(struct inode *inode, struct writeback_control *wbc, unsigned long nr_to_write);
void trace_writeback_single_inode(struct inode *inode, struct writeback_control *wbc, unsigned long nr_to_write);
void trace_writeback_write_inode_start(struct inode *inode, struct writeback_control *wbc);
void trace_writeback_write_inode(struct inode *inode, struct writeback_control *wbc);
void trace_writeback_lazytime(struct inode *inode);
void trace_sb_mark_inode_writeback(struct inode *inode);
void trace_sb_clear_inode_writeback(struct inode *inode);
KOVRA_END_DECLS

#endif
