/* Access to user memory from kernel code. */
#ifndef KOVRA_UACCESS_H
#define KOVRA_UACCESS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Copies n bytes from user memory; returns the number of bytes NOT copied
 * (0 on success).  The uncopied rest of the kernel buffer is zeroed. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

/* The current task's address limit: a user access must lie entirely below
 * it. */
unsigned long user_addr_max(void);

/* Open and close a window of direct user accesses (the supervisor-access
 * prevention flag is lifted inside it).  The unsafe_get_user_* loads below
 * may only be used inside such a window, on addresses the caller has
 * already checked against user_addr_max(). */
void user_access_begin(void);
void user_access_end(void);

/* Single loads from user memory whose fault is caught: 0 with the value
 * stored, or -EFAULT with *val set to 0.  The word load needs no
 * alignment. */
__must_check int unsafe_get_user_ulong(unsigned long *val, const void __user *ptr);
__must_check int unsafe_get_user_u8(unsigned char *val, const void __user *ptr);

/* Hardened copy: stops the kernel when the kernel object around ptr is
 * smaller than n (to_user: the copy reads it; else it is written). */
void __check_object_size(const void *ptr, unsigned long n, bool to_user);
KOVRA_END_DECLS

#endif
