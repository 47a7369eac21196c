/* The exception tables of the image and the modules, and the question
 * whether an address is kernel code or data.
 *
 * Lookups take no lock: the image's table does not change after boot, and
 * module tables are searched under RCU-sched by the module code, which
 * drops a module's init-region entries before that region is freed.
 */
#include <kovra/kernel.h>
#include <kovra/extable.h>
#include <kovra/module_record.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <asm/sections.h>
#include <kovra/module.h>
#include <kovra/ftrace.h>

KOVRA_BEGIN_DECLS


/* The build does not sort the image's table, so start-up must. */
u32 main_extable_sort_needed = 1;

void __init sort_main_extable(void)
{
	if (main_extable_sort_needed && &__stop___ex_table[0] > &__start___ex_table[0]) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __stop___ex_table);
	}
}

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	const struct exception_table_entry *e = nullptr;
	size_t num = __stop___ex_table - __start___ex_table;

	if (num)
		e = search_extable(__start___ex_table, __start___ex_table + num - 1, addr);
	if (!e)
		e = search_module_extables(addr);
	return e;
}

static bool init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

/* The init code counts only while it still exists. */
int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	if (system_state == SYSTEM_BOOTING && init_kernel_text(addr))
		return 1;
	return 0;
}

int core_kernel_data(unsigned long addr)
{
	return addr >= (unsigned long)_sdata && addr < (unsigned long)_edata;
}

int kernel_text_address(unsigned long addr)
{
	if (core_kernel_text(addr))
		return 1;
	if (is_module_text_address(addr))
		return 1;
	return is_ftrace_trampoline(addr) ? 1 : 0;
}

/* As kernel_text_address, and also the freed init code: saved stack
 * traces may still name it. */
int __kernel_text_address(unsigned long addr)
{
	if (kernel_text_address(addr))
		return 1;
	return init_kernel_text(addr) ? 1 : 0;
}

/* A function pointer is its code address on this architecture. */
int func_ptr_is_kernel_text(void *ptr)
{
	unsigned long addr = (unsigned long)ptr;

	if (core_kernel_text(addr))
		return 1;
	return is_module_text_address(addr) ? 1 : 0;
}

/* Drops the entries of a module's init code, which is about to be freed.
 * The table is sorted and the init region is a separate allocation, so
 * they lie at either end. */
void trim_init_extable(struct module *m)
{
	while (m->num_exentries && within_module_init(ex_to_insn(&m->extable[0]), m)) {
		m->extable++;
		m->num_exentries--;
	}
	while (m->num_exentries &&
	       within_module_init(ex_to_insn(&m->extable[m->num_exentries - 1]), m))
		m->num_exentries--;
}

KOVRA_END_DECLS
