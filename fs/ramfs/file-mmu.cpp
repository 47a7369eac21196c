/* ramfs regular files: the generic page-cache file operations, with the
 * address space's own placement of mappings. */
#include <kovra/ramfs.h>
#include <kovra/libfs.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr,
					  unsigned long len, unsigned long pgoff,
					  unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

const struct file_operations ramfs_file_operations = {};

const struct inode_operations ramfs_file_inode_operations = {};

KOVRA_END_DECLS
