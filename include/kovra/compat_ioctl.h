/* ioctl from 32-bit programs: the table of commands whose arguments look
 * the same to them, and the call itself. */
#ifndef KOVRA_COMPAT_IOCTL_H
#define KOVRA_COMPAT_IOCTL_H

#include <kovra/types.h>

/* Spreads command numbers, which cluster by type and size, over the whole
 * 32-bit range. */
static constexpr u32 compat_ioctl_xform(u32 cmd)
{
	return cmd ^ (cmd << 27) ^ (cmd << 17);
}

KOVRA_BEGIN_DECLS
/* The spread forms of the commands passed on unchanged; sorted once at
 * start-up. */
extern u32 ioctl_pointer[];
extern const unsigned int ioctl_pointer_nr;
int init_sys32_ioctl_cmp(const void *p, const void *q);
/* Whether cmd is in the (sorted) table. */
bool compat_ioctl_check_table(unsigned int cmd);
long compat_sys_ioctl(unsigned int fd, unsigned int cmd, u32 arg);
KOVRA_END_DECLS

#endif
