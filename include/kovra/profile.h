/* Profiling events other subsystems report. */
#ifndef KOVRA_PROFILE_H
#define KOVRA_PROFILE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* An munmap of addr is about to happen, for the profiling handlers. */
void profile_munmap(unsigned long addr);
KOVRA_END_DECLS

#endif
