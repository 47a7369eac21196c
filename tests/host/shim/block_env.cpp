/* Host stand-ins for the block layer's registry, name and limit tests:
 * the memory bounds, the bounce pool (counted) and a sequential file that
 * collects what is printed into its buffer. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include "block_env.h"

int block_host_isa_pools;

namespace kovra {

unsigned long max_pfn = 0x40000, max_low_pfn = 0x40000;

int init_emergency_isa_pool(void)
{
	block_host_isa_pools++;
	return 0;
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	m->count += (size_t)vscnprintf(m->buf + m->count, m->size - m->count, fmt, ap);
	va_end(ap);
}

} // namespace kovra
