/* Page protections of a module's regions: code read-only and executable,
 * read-only data read-only, everything but code not executable, and the
 * data made read-only after init once init has run.  Each region is four
 * page-aligned ranges, so each protection is one page-attribute call per
 * range. */
#include "internal.h"

#include <kovra/bug.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <asm/page.h>
#include <asm/set_memory.h>

KOVRA_BEGIN_DECLS

typedef int (*set_memory_fn)(unsigned long addr, int numpages);

/* Applies op to [base + from, base + to); an unaligned boundary is a
 * broken layout. */
static void frob_range(const struct module_layout *layout, unsigned int from, unsigned int to,
		       set_memory_fn op)
{
	unsigned long base = (unsigned long)layout->base;

	BUG_ON(base & ~PAGE_MASK);
	BUG_ON(from & ~PAGE_MASK);
	BUG_ON(to & ~PAGE_MASK);
	if (to > from)
		/* The page tables of the module area are split already; a
		 * failure here leaves the weaker protection. */
		(void)op(base + from, (int)((to - from) >> PAGE_SHIFT));
}

static void frob_text(const struct module_layout *layout, set_memory_fn op)
{
	frob_range(layout, 0, layout->text_size, op);
}

static void frob_rodata(const struct module_layout *layout, set_memory_fn op)
{
	frob_range(layout, layout->text_size, layout->ro_size, op);
}

static void frob_ro_after_init(const struct module_layout *layout, set_memory_fn op)
{
	frob_range(layout, layout->ro_size, layout->ro_after_init_size, op);
}

/* Everything after the code. */
static void frob_writable_data(const struct module_layout *layout, set_memory_fn op)
{
	frob_range(layout, layout->ro_after_init_size, layout->size & PAGE_MASK, op);
}

void module_enable_ro(const struct module *mod, bool after_init)
{
	frob_text(&mod->core_layout, set_memory_ro);
	frob_rodata(&mod->core_layout, set_memory_ro);
	frob_text(&mod->init_layout, set_memory_ro);
	frob_rodata(&mod->init_layout, set_memory_ro);
	if (after_init)
		frob_ro_after_init(&mod->core_layout, set_memory_ro);
}

void module_disable_ro(const struct module *mod)
{
	frob_text(&mod->core_layout, set_memory_rw);
	frob_rodata(&mod->core_layout, set_memory_rw);
	frob_ro_after_init(&mod->core_layout, set_memory_rw);
	frob_text(&mod->init_layout, set_memory_rw);
	frob_rodata(&mod->init_layout, set_memory_rw);
}

void module_enable_nx(const struct module *mod)
{
	frob_rodata(&mod->core_layout, set_memory_nx);
	frob_ro_after_init(&mod->core_layout, set_memory_nx);
	frob_writable_data(&mod->core_layout, set_memory_nx);
	frob_rodata(&mod->init_layout, set_memory_nx);
	frob_writable_data(&mod->init_layout, set_memory_nx);
}

void disable_ro_nx(const struct module_layout *layout)
{
	unsigned int end = (layout->size + PAGE_SIZE - 1) & PAGE_MASK;

	frob_range(layout, 0, end, set_memory_rw);
	frob_range(layout, 0, end, set_memory_x);
}

static void set_all_modules_text(set_memory_fn op)
{
	struct module *mod;

	mutex_lock(&module_mutex);
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		frob_text(&mod->core_layout, op);
		frob_text(&mod->init_layout, op);
	}
	mutex_unlock(&module_mutex);
}

void set_all_modules_text_rw(void)
{
	set_all_modules_text(set_memory_rw);
}

void set_all_modules_text_ro(void)
{
	set_all_modules_text(set_memory_ro);
}

KOVRA_END_DECLS
