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

const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
};

const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};

KOVRA_END_DECLS
