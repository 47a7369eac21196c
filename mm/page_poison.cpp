/*
 * Page poisoning: with "page_poison=1" every freed page is filled with
 * 0xaa and marked in its extension record, so that a use after free reads
 * an obvious pattern.  The mark is cleared when the page is handed out
 * again; the contents are not checked.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/mm.h>
#include <kovra/page_ext.h>
#include <kovra/page_poison.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

#define PAGE_POISON 0xaa

bool want_page_poisoning;
bool __page_poisoning_enabled;

int __init early_page_poison_param(char *buf)
{
	if (!buf)
		return -EINVAL;
	return kstrtobool(buf, &want_page_poisoning);
}
early_param("page_poison", early_page_poison_param);

bool need_page_poisoning(void)
{
	return want_page_poisoning;
}

void init_page_poisoning(void)
{
	if (want_page_poisoning)
		__page_poisoning_enabled = true;
}

bool page_poisoning_enabled(void)
{
	return __page_poisoning_enabled;
}

struct page_ext_operations page_poisoning_ops = {
	0, 0, need_page_poisoning, init_page_poisoning,
};

bool page_is_poisoned(struct page *page)
{
	struct page_ext *page_ext = lookup_page_ext(page);

	if (!page_ext)
		return false;
	return test_bit(PAGE_EXT_DEBUG_POISON, &page_ext->flags);
}

static void poison_page(struct page *page)
{
	struct page_ext *page_ext = lookup_page_ext(page);
	void *addr;

	if (page_ext)
		set_bit(PAGE_EXT_DEBUG_POISON, &page_ext->flags);
	addr = kmap_atomic(page);
	memset(addr, PAGE_POISON, PAGE_SIZE);
	kunmap_atomic(addr);
}

static void unpoison_page(struct page *page)
{
	struct page_ext *page_ext = lookup_page_ext(page);

	if (page_ext && test_bit(PAGE_EXT_DEBUG_POISON, &page_ext->flags))
		clear_bit(PAGE_EXT_DEBUG_POISON, &page_ext->flags);
}

void kernel_poison_pages(struct page *page, int numpages, int enable)
{
	if (!page_poisoning_enabled())
		return;
	for (int i = 0; i < numpages; i++) {
		if (enable)
			unpoison_page(page + i);
		else
			poison_page(page + i);
	}
}

KOVRA_END_DECLS
