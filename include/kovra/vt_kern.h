/* The virtual consoles as the terminal layer meets them. */
#ifndef KOVRA_VT_KERN_H
#define KOVRA_VT_KERN_H

#include <kovra/types.h>

struct file_operations;

KOVRA_BEGIN_DECLS
/* Registers /dev/tty0 and the virtual-console lines, whose files use
 * console_fops for /dev/tty0. */
int vty_init(const struct file_operations *console_fops);
KOVRA_END_DECLS

#endif
