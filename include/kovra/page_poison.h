/* Filling freed pages with a pattern ("page_poison=1"). */
#ifndef KOVRA_PAGE_POISON_H
#define KOVRA_PAGE_POISON_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
extern bool want_page_poisoning;
int early_page_poison_param(char *buf);
bool need_page_poisoning(void);
void init_page_poisoning(void);
bool page_poisoning_enabled(void);
/* The page's poison mark; false when it has no extension record. */
bool page_is_poisoned(struct page *page);
KOVRA_END_DECLS

#endif
