#ifndef KOVRA_TRACE_EVENTS_H
#define KOVRA_TRACE_EVENTS_H

#include <kovra/types.h>

struct page;
struct pt_regs;

KOVRA_BEGIN_DECLS
void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype);
void trace_mm_page_free(struct page *page, unsigned int order);
void trace_mm_filemap_add_to_page_cache(struct page *page);
void trace_mm_filemap_delete_from_page_cache(struct page *page);
void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype);
/* The system-call entry and exit events. */
void trace_sys_enter(struct pt_regs *regs, long id);
void trace_sys_exit(struct pt_regs *regs, long ret);
KOVRA_END_DECLS

#endif
