/* Access to user memory from kernel code. */
#ifndef KOVRA_UACCESS_H
#define KOVRA_UACCESS_H

#include <kovra/types.h>

/* Marks a pointer into user memory: it must only be reached through the
 * user-access routines, never dereferenced directly. */
#ifndef __user
#define __user
#endif

KOVRA_BEGIN_DECLS
/* Copies n bytes from user memory; returns the number of bytes NOT copied
 * (0 on success).  The uncopied rest of the kernel buffer is zeroed. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
KOVRA_END_DECLS

#endif
