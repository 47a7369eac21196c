/* Files under /proc created by the subsystems that own them. */
#ifndef KOVRA_PROC_FS_H
#define KOVRA_PROC_FS_H

#include <kovra/types.h>

struct file_operations;
struct proc_dir_entry;

KOVRA_BEGIN_DECLS
/* A file name below parent (null: /proc itself) served by fops, with data
 * for its opener; null when it cannot be created. */
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data);

static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode,
						 struct proc_dir_entry *parent,
						 const struct file_operations *fops)
{
	return proc_create_data(name, mode, parent, fops, nullptr);
}
KOVRA_END_DECLS

#endif
