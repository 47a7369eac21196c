/* The shared-memory file system as memory mapping uses it. */
#ifndef KOVRA_SHMEM_FS_H
#define KOVRA_SHMEM_FS_H

#include <kovra/types.h>

struct file;
struct vm_area_struct;
struct super_block;

struct address_space;
KOVRA_BEGIN_DECLS
/* Gives a shared anonymous area its shared-memory file: 0 or an error. */
int shmem_zero_setup(struct vm_area_struct *vma);
/* The chooser of free ranges for shared-memory mappings. */
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
/* fcntl's F_ADD_SEALS and F_GET_SEALS on a memory file. */
long shmem_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
/* Fills a new shared-memory instance from its mount options. */
int shmem_fill_super(struct super_block *sb, void *data, int silent);
/* Whether the mapping is a shared-memory file's (which keeps its own swap
 * entries in the page cache). */
bool shmem_mapping(struct address_space *mapping);
KOVRA_END_DECLS

#endif
