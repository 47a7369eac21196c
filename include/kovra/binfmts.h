/* Program execution's services: the dumpability of address spaces. */
#ifndef KOVRA_BINFMTS_H
#define KOVRA_BINFMTS_H

#include <kovra/types.h>

/* Dumpability: the low two bits of an address space's flags word. */
#define SUID_DUMP_DISABLE	0	/* not dumpable */
#define SUID_DUMP_USER		1	/* dumpable by its owner */
#define SUID_DUMP_ROOT		2	/* dumpable, readable only by root */
#define MMF_DUMPABLE_MASK	3UL

struct mm_struct;

KOVRA_BEGIN_DECLS
/* The dumpability given to programs whose credentials changed. */
extern int suid_dumpable;
void set_dumpable(struct mm_struct *mm, int value);
int get_dumpable(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
