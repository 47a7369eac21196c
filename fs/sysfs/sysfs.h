/* sysfs internals shared by its files, directories, links and groups. */
#ifndef FS_SYSFS_SYSFS_H
#define FS_SYSFS_SYSFS_H

#include <kovra/sysfs.h>
#include <kovra/spinlock_types.h>

KOVRA_BEGIN_DECLS
/* Serialises clearing a kobject's sd against links that read another
 * kobject's sd, so that a link is only made to a directory that still
 * belonged to its object at that moment. */
extern spinlock_t sysfs_symlink_target_lock;

extern const struct kernfs_ops sysfs_file_kfops_ro, sysfs_file_kfops_wo, sysfs_file_kfops_rw,
	sysfs_file_kfops_empty, sysfs_prealloc_kfops_ro, sysfs_prealloc_kfops_wo,
	sysfs_prealloc_kfops_rw, sysfs_bin_kfops_ro, sysfs_bin_kfops_wo, sysfs_bin_kfops_rw,
	sysfs_bin_kfops_mmap;
KOVRA_END_DECLS

#endif
