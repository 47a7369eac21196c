/* Asynchronous I/O contexts of an address space. */
#ifndef KOVRA_AIO_H
#define KOVRA_AIO_H

#include <kovra/types.h>

struct mm_struct;

KOVRA_BEGIN_DECLS
/* Tears down the address space's contexts as it goes. */
void exit_aio(struct mm_struct *mm);
/* Requests charged by all live contexts, and the ceiling on new charges. */
extern unsigned long aio_nr;
extern unsigned long aio_max_nr;
KOVRA_END_DECLS

#endif
