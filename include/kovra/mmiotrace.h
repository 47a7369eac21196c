/* Tracing of memory-mapped I/O: mappings of device memory and the faults
 * that armed pages take. */
#ifndef KOVRA_MMIOTRACE_H
#define KOVRA_MMIOTRACE_H

#include <kovra/types.h>

struct pt_regs;

KOVRA_BEGIN_DECLS
extern int kmmio_count;
int kmmio_handler(struct pt_regs *regs, unsigned long addr);
void mmiotrace_ioremap(resource_size_t offset, unsigned long size, void *addr);
void mmiotrace_iounmap(volatile void *addr);
KOVRA_END_DECLS

#endif
