/* Profiling events other subsystems report. */
#ifndef KOVRA_PROFILE_H
#define KOVRA_PROFILE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The profiling mode, 0 while profiling is off. */
extern int prof_on;
/* Reads a profiling request ("schedule", "sleep", "kvm" or a shift). */
int profile_setup(char *str);
/* /proc/profile; 0 or an error. */
int create_proc_profile(void);
/* An munmap of addr is about to happen, for the profiling handlers. */
void profile_munmap(unsigned long addr);
KOVRA_END_DECLS

#endif
