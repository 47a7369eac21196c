/* Trace events: not built yet.  No probe can be attached to an event, so
 * firing one reaches nobody (and no event can be switched on). */
#include <kovra/trace_irq.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void trace_read_msr(unsigned int msr, u64 val, int failed) {}
void trace_write_msr(unsigned int msr, u64 val, int failed) {}
void trace_rdpmc(unsigned int msr, u64 val, int failed) {}

void trace_tlb_flush(int reason, unsigned long pages) {}

struct page;
void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype) {}
void trace_mm_page_free(struct page *page, unsigned int order) {}
void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype) {}
void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype) {}
void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype) {}

void trace_irq_handler_entry(int irq, struct irqaction *action) {}
void trace_irq_handler_exit(int irq, struct irqaction *action, int ret) {}

KOVRA_END_DECLS
