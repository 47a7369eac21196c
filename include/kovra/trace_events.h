#ifndef KOVRA_TRACE_EVENTS_H
#define KOVRA_TRACE_EVENTS_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
void trace_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype);
void trace_mm_page_free(struct page *page, unsigned int order);
void trace_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype);
void trace_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
				 int alloc_migratetype, int fallback_migratetype);
KOVRA_END_DECLS

#endif
