/* Direct access to persistent memory: files whose reads, writes and
 * mappings reach the device's memory without the page cache.  The
 * mapping of such a file holds, per page index, an exceptional entry
 * that names the device sector behind the page and doubles as a lock
 * between faults, truncation and fsync; the only pages it holds are
 * zero-filled stand-ins for holes that were read through a mapping. */
#ifndef KOVRA_DAX_H
#define KOVRA_DAX_H

#include <kovra/types.h>
#include <kovra/buffer_head.h>
#include <kovra/fs.h>
#include <asm/pgtable_types.h>

struct address_space;
struct block_device;
struct inode;
struct iomap_ops;
struct iov_iter;
struct kiocb;
struct page;
struct vm_area_struct;
struct vm_fault;
struct writeback_control;

/* Bits of an entry: bit 1 marks it exceptional, bit 2 is its lock, bits
 * 3-4 its size (none yet, a 4 KiB page or a 2 MiB one) and bits 5 on the
 * device sector of the page's first byte. */
#define RADIX_DAX_ENTRY_LOCK	0x4UL
#define RADIX_DAX_PTE		0x08UL
#define RADIX_DAX_PMD		0x10UL
#define RADIX_DAX_TYPE_MASK	0x18UL
#define RADIX_DAX_SHIFT		5
#define RADIX_DAX_TYPE(entry)	((unsigned long)(entry) & RADIX_DAX_TYPE_MASK)
#define RADIX_DAX_SECTOR(entry)	((sector_t)((unsigned long)(entry) >> RADIX_DAX_SHIFT))
/* The unlocked entry of a 4 KiB page at sector s. */
#define RADIX_DAX_ENTRY(s)						\
	((void *)(((unsigned long)(s) << RADIX_DAX_SHIFT) | RADIX_DAX_PTE |	\
		  RADIX_TREE_EXCEPTIONAL_ENTRY))
/* An entry that no block stands behind yet, as a fault first makes it. */
#define RADIX_DAX_EMPTY		((void *)(unsigned long)RADIX_TREE_EXCEPTIONAL_ENTRY)

KOVRA_BEGIN_DECLS
/* Releases a locked entry of the mapping and wakes one waiter. */
void dax_unlock_mapping_entry(struct address_space *mapping, unsigned long index);
/* Removes the entry at index once unlocked: 1 when there was one. */
int dax_delete_mapping_entry(struct address_space *mapping, unsigned long index);
/* Wakes the waiters for the entry at index: one, or all when it is gone. */
void dax_wake_mapping_entry_waiter(struct address_space *mapping, unsigned long index,
				   void *entry, bool wake_all);

/* Mapping faults of a direct-access file, through a block mapping or
 * extents: fault result bits (VMF_*). */
int dax_fault(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t get_block);
int iomap_dax_fault(struct vm_area_struct *vma, struct vm_fault *vmf,
		    const struct iomap_ops *ops);
/* Huge-page faults always fall back to pages. */
int dax_pmd_fault(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
		  unsigned int flags, get_block_t get_block);
/* A store to a page mapped read-only: marks its entry dirty. */
int dax_pfn_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf);
/* Writes the processor caches back over the dirty entries of the range
 * (only for an integrity sync): 0 or an error. */
int dax_writeback_mapping_range(struct address_space *mapping, struct block_device *bdev,
				struct writeback_control *wbc);

/* Zeroes [offset, offset + length) of the page at sector: 0 or an error. */
int __dax_zero_page_range(struct block_device *bdev, sector_t sector, unsigned int offset,
			  unsigned int length);
/* The same for a file range inside one page; unwritten blocks and holes
 * read as zeros already and are left alone. */
int dax_zero_page_range(struct inode *inode, loff_t from, unsigned length,
			get_block_t get_block);
/* Zeroes from `from` to the end of its page. */
int dax_truncate_page(struct inode *inode, loff_t from, get_block_t get_block);

/* Reads and writes between the iterator and the device memory: bytes
 * moved, or the error when none were.  dax_do_io leaves ki_pos alone;
 * iomap_dax_rw advances it. */
ssize_t dax_do_io(struct kiocb *iocb, struct inode *inode, struct iov_iter *iter,
		  get_block_t get_block, dio_iodone_t end_io, int flags);
ssize_t iomap_dax_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops);

/* A fresh page holding the 4096 bytes of the page that contains sector n,
 * or an error pointer. */
struct page *read_dax_sector(struct block_device *bdev, sector_t n);
KOVRA_END_DECLS

#endif
