/* The stable page-state bits that /proc/kpageflags shows. */
#ifndef KOVRA_KERNEL_PAGE_FLAGS_H
#define KOVRA_KERNEL_PAGE_FLAGS_H

#include <kovra/types.h>
#include <uapi/kovra/kernel-page-flags.h>

struct page;

KOVRA_BEGIN_DECLS
/* The kpageflags entry of a page descriptor; null (a frame without one)
 * gives only KPF_NOPAGE. */
u64 stable_page_flags(struct page *page);
KOVRA_END_DECLS

#endif
