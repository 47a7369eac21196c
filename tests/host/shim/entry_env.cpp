/* Host stand-ins for the exception-table fix-up code: a table the test
 * fills, the current thread's record, and a printk that counts calls. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <stdarg.h>

namespace kovra {

const struct exception_table_entry *entry_test_table;
unsigned int entry_test_table_len;
int entry_test_printk_calls;
int entry_test_stack_dumps;
static struct thread_struct host_thread;

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	if (!entry_test_table_len)
		return nullptr;
	return search_extable(entry_test_table, entry_test_table + entry_test_table_len - 1, addr);
}

struct task_struct *get_current(void)
{
	return nullptr;
}

struct thread_struct *task_thread(struct task_struct *tsk)
{
	return &host_thread;
}

void show_stack_regs(struct pt_regs *regs)
{
	entry_test_stack_dumps++;
}

int printk(const char *fmt, ...)
{
	entry_test_printk_calls++;
	return 0;
}

} // namespace kovra
