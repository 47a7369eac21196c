/* Faults that user space resolves through a userfault descriptor. */
#ifndef KOVRA_USERFAULTFD_K_H
#define KOVRA_USERFAULTFD_K_H

#include <kovra/types.h>

struct fault_env;

KOVRA_BEGIN_DECLS
/* Hands the fault to the area's userfault context; VMF_* bits. */
int handle_userfault(struct fault_env *fe, unsigned long reason);
KOVRA_END_DECLS

#endif
