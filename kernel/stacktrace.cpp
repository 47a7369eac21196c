/* Printing a saved stack trace, one symbol per line. */
#include <asm/stacktrace.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>

KOVRA_BEGIN_DECLS

void print_stack_trace(struct stack_trace *trace, int spaces)
{
	if (WARN_ON(!trace->entries))
		return;
	for (unsigned int i = 0; i < trace->nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)trace->entries[i]);
}
EXPORT_SYMBOL_GPL(print_stack_trace);

int snprint_stack_trace(char *buf, size_t size, struct stack_trace *trace, int spaces)
{
	int generated, total = 0;

	if (WARN_ON(!trace->entries))
		return 0;
	for (unsigned int i = 0; i < trace->nr_entries; i++) {
		generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ',
				     (void *)trace->entries[i]);
		total += generated;
		/* Once full, the rest is only counted. */
		if ((size_t)generated >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= generated;
		}
	}
	return total;
}
EXPORT_SYMBOL_GPL(snprint_stack_trace);

KOVRA_END_DECLS
