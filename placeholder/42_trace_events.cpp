/* Trace event catalogue: the parts that are not built yet.
 *
 * Trace events: not built yet. No probe can be attached to an event, so
 * firing one reaches nobody (and no event can be switched on).
 *
 * Trace events of the object allocators: not built yet. No probe can be
 * attached to an event, so firing one reaches nobody. */
#include <asm/trace_irq_vectors.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/trace_irq.h>
#include <asm/trace_events.h>
#include <kovra/trace_events.h>
#include <kovra/trace_block.h>

KOVRA_BEGIN_DECLS

/* Tracepoints and perf events record nothing yet. */
void trace_cpu_frequency(unsigned int frequency, unsigned int cpu) {}
void trace_block_bio_backmerge(struct request_queue *q, struct request *rq, struct bio *bio) {}
void trace_block_bio_frontmerge(struct request_queue *q, struct request *rq, struct bio *bio) {}
void trace_block_plug(struct request_queue *q) {}
void trace_block_unplug(struct request_queue *q, unsigned int depth, bool explicit_) {}
void trace_block_rq_issue(struct request_queue *q, struct request *rq) {}
void trace_block_rq_requeue(struct request_queue *q, struct request *rq) {}
void trace_block_rq_complete(struct request *rq, int error, unsigned int nr_bytes) {}
void trace_block_rq_insert(struct request_queue *q, struct request *rq) {}
void trace_block_getrq(struct request_queue *q, struct bio *bio, int rw) {}
void trace_block_sleeprq(struct request_queue *q, struct bio *bio, int rw) {}
void trace_block_touch_buffer(struct buffer_head *bh) {}
void trace_block_split(struct request_queue *q, struct bio *bio, unsigned int new_sector) {}
void trace_block_bio_bounce(struct request_queue *q, struct bio *bio) {}

void trace_page_fault_user(unsigned long address, struct pt_regs *regs, unsigned long error_code) {}

void trace_page_fault_kernel(unsigned long address, struct pt_regs *regs,
			     unsigned long error_code) {}

void trace_x86_platform_ipi_entry(int vector) {}

void trace_x86_platform_ipi_exit(int vector) {}

void trace_irq_work_entry(int vector) {}

void trace_irq_work_exit(int vector) {}

void trace_softirq_raise(unsigned int vec_nr) {}

void trace_softirq_entry(unsigned int vec_nr) {}

void trace_softirq_exit(unsigned int vec_nr) {}

void trace_nmi_handler(void *handler, int delta_ns, int handled) {}

void trace_reschedule_entry(int vector) {}

void trace_reschedule_exit(int vector) {}

void trace_call_function_entry(int vector) {}

void trace_call_function_exit(int vector) {}

void trace_call_function_single_entry(int vector) {}

void trace_call_function_single_exit(int vector) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void trace_read_msr(unsigned int msr, u64 val, int failed) {}

void trace_write_msr(unsigned int msr, u64 val, int failed) {}

void trace_rdpmc(unsigned int msr, u64 val, int failed) {}

void trace_tlb_flush(int reason, unsigned long pages) {}

struct page;

void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype) {}
void trace_mm_numa_migrate_ratelimit(struct task_struct *p, int dst_nid, unsigned long nr_pages) {}

void trace_mm_page_free(struct page *page, unsigned int order) {}
void trace_mm_filemap_add_to_page_cache(struct page *page) {}
void trace_mm_filemap_delete_from_page_cache(struct page *page) {}
void trace_mm_khugepaged_scan_pmd(struct mm_struct *mm, struct page *page, unsigned int writable,
				  unsigned int referenced, unsigned int none_or_zero, int status,
				  unsigned int unmapped) {}
void trace_mm_collapse_huge_page(struct mm_struct *mm, int isolated, int status) {}
void trace_mm_collapse_huge_page_isolate(struct page *page, int none_or_zero, int referenced,
					 bool writable, int status) {}
void trace_mm_collapse_huge_page_swapin(struct mm_struct *mm, int swapped_in, int referenced,
					int ret) {}
void trace_writeback_bdi_register(struct backing_dev_info *bdi) {}
void trace_writeback_congestion_wait(unsigned int usec_timeout, unsigned int usec_delayed) {}
void trace_writeback_wait_iff_congested(unsigned int usec_timeout, unsigned int usec_delayed) {}
void trace_writeback_mark_inode_dirty(struct inode *inode, int flags) {}
void trace_writeback_dirty_inode_start(struct inode *inode, int flags) {}
void trace_writeback_dirty_inode(struct inode *inode, int flags) {}
void trace_writeback_dirty_inode_enqueue(struct inode *inode) {}
void trace_writeback_queue(struct bdi_writeback *wb, struct wb_writeback_work *work) {}
void trace_writeback_exec(struct bdi_writeback *wb, struct wb_writeback_work *work) {}
void trace_writeback_start(struct bdi_writeback *wb, struct wb_writeback_work *work) {}
void trace_writeback_written(struct bdi_writeback *wb, struct wb_writeback_work *work) {}
void trace_writeback_wait(struct bdi_writeback *wb, struct wb_writeback_work *work) {}
void trace_writeback_queue_io(struct bdi_writeback *wb, struct wb_writeback_work *work, int moved) {}
void trace_writeback_nowork(struct bdi_writeback *wb) {}
void trace_writeback_wake_background(struct bdi_writeback *wb) {}
void trace_writeback_pages_written(long pages) {}
void trace_writeback_sb_inodes_requeue(struct inode *inode) {}
void trace_writeback_single_inode_start(struct inode *inode, struct writeback_control *wbc, unsigned long nr_to_write) {}
void trace_writeback_single_inode(struct inode *inode, struct writeback_control *wbc, unsigned long nr_to_write) {}
void trace_writeback_write_inode_start(struct inode *inode, struct writeback_control *wbc) {}
void trace_writeback_write_inode(struct inode *inode, struct writeback_control *wbc) {}
void trace_writeback_lazytime(struct inode *inode) {}
void trace_sb_mark_inode_writeback(struct inode *inode) {}
void trace_sb_clear_inode_writeback(struct inode *inode) {}

void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype) {}

void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype) {}

void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype) {}

void trace_irq_handler_entry(int irq, struct irqaction *action) {}

void trace_irq_handler_exit(int irq, struct irqaction *action, int ret) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void trace_kmalloc(unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
		   gfp_t gfp_flags) {}

void trace_kmalloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
			size_t bytes_alloc, gfp_t gfp_flags, int node) {}

void trace_kmem_cache_alloc(unsigned long call_site, const void *ptr, size_t bytes_req,
			    size_t bytes_alloc, gfp_t gfp_flags) {}

void trace_kmem_cache_alloc_node(unsigned long call_site, const void *ptr, size_t bytes_req,
				 size_t bytes_alloc, gfp_t gfp_flags, int node) {}

void trace_kfree(unsigned long call_site, const void *ptr) {}

void trace_kmem_cache_free(unsigned long call_site, const void *ptr) {}

void trace_spurious_apic_entry(int vector) {}
void trace_spurious_apic_exit(int vector) {}
void trace_error_apic_entry(int vector) {}
void trace_error_apic_exit(int vector) {}
void trace_local_timer_entry(int vector) {}
void trace_local_timer_exit(int vector) {}

KOVRA_END_DECLS

#include <kovra/trace_events.h>

KOVRA_BEGIN_DECLS

/* The system-call events have no reader yet. */
void trace_sys_enter(struct pt_regs *regs, long id) {}
void trace_sys_exit(struct pt_regs *regs, long ret) {}

KOVRA_END_DECLS

#include <kovra/trace_events.h>

/* Signal events: not built yet.  Nobody records them. */
KOVRA_BEGIN_DECLS

void trace_signal_generate(int sig, struct siginfo *info, struct task_struct *task, int group,
			   int result)
{
}

void trace_signal_deliver(int sig, struct siginfo *info, struct k_sigaction *ka) {}

KOVRA_END_DECLS

#include <kovra/trace_random.h>

/* Random events: not built yet.  Nobody records them. */
KOVRA_BEGIN_DECLS

void trace_mix_pool_bytes(const char *pool_name, int bytes, unsigned long IP) {}
void trace_mix_pool_bytes_nolock(const char *pool_name, int bytes, unsigned long IP) {}
void trace_credit_entropy_bits(const char *pool_name, int bits, int entropy_count,
			       int entropy_total, unsigned long IP)
{
}
void trace_debit_entropy(const char *pool_name, int debit_bits) {}
void trace_push_to_pool(const char *pool_name, int pool_bits, int input_bits) {}
void trace_add_input_randomness(int input_bits) {}
void trace_add_disk_randomness(u32 dev, int input_bits) {}
void trace_add_device_randomness(int bytes, unsigned long IP) {}
void trace_xfer_secondary_pool(const char *pool_name, int xfer_bits, int request_bits,
			       int pool_entropy, int input_entropy)
{
}
void trace_get_random_bytes(int nbytes, unsigned long IP) {}
void trace_get_random_bytes_arch(int nbytes, unsigned long IP) {}
void trace_extract_entropy(const char *pool_name, int nbytes, int entropy_count,
			   unsigned long IP)
{
}
void trace_extract_entropy_user(const char *pool_name, int nbytes, int entropy_count,
				unsigned long IP)
{
}
void trace_random_read(int got_bits, int need_bits, int pool_left, int input_left) {}
void trace_urandom_read(int got_bits, int pool_left, int input_left) {}

void trace_wakeup_source_activate(const char *name, unsigned int state) {}
void trace_wakeup_source_deactivate(const char *name, unsigned int state) {}
void trace_dev_pm_qos_add_request(const char *name, int type, s32 new_value) {}
void trace_dev_pm_qos_update_request(const char *name, int type, s32 new_value) {}
void trace_dev_pm_qos_remove_request(const char *name, int type, s32 new_value) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Device power-management events: nothing records them yet. */
void trace_device_pm_callback_start(struct device *dev, const char *pm_ops, int event) {}
void trace_device_pm_callback_end(struct device *dev, int error) {}
void trace_rpm_idle(struct device *dev, int flags) {}
void trace_rpm_suspend(struct device *dev, int flags) {}
void trace_rpm_resume(struct device *dev, int flags) {}
void trace_rpm_return_int(struct device *dev, const char *caller, int ret) {}

KOVRA_END_DECLS

#include <kovra/trace_skb.h>
#include <kovra/trace_net.h>
#include <kovra/trace_sock.h>

KOVRA_BEGIN_DECLS

/* Packet-buffer drops and consumptions reach no probe yet. */
void trace_kfree_skb(struct sk_buff *skb, void *location) {}

void trace_consume_skb(struct sk_buff *skb) {}
void trace_skb_copy_datagram_iovec(const struct sk_buff *skb, int len) {}

/* The GRO entry points reach no probe yet. */
void trace_napi_gro_receive_entry(const struct sk_buff *skb) {}
void trace_napi_gro_frags_entry(const struct sk_buff *skb) {}

/* The hung-task event: nothing records it yet. */
void trace_sched_process_hang(struct task_struct *tsk) {}

/* Socket events: nothing records them yet. */
void trace_sock_rcvqueue_full(struct sock *sk, struct sk_buff *skb) {}
void trace_udp_fail_queue_rcv_skb(int rc, struct sock *sk) {}
void trace_sock_exceed_buf_limit(struct sock *sk, struct proto *prot, long allocated) {}

KOVRA_END_DECLS
