/*
 * tmpfs huge pages: the policy of an instance and the global override, the
 * decision taken when a page is allocated, the splitting of huge pages
 * that lie beyond the end of their file, and mapping addresses that let
 * huge pages be mapped aligned.
 *
 * A huge page is 512 small pages in one compound page, inserted at a
 * 512-aligned index.  Until page tables map it with one entry it is mapped
 * page by page.
 */
#include <kovra/shmem_fs.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mount.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/shrinker.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

int shmem_huge;

/* "within_size": a huge page lies below the file's size when the size
 * reaches 2 MiB and covers index rounded up to a huge page. */
static bool shmem_within_size(struct inode *inode, unsigned long index)
{
	loff_t i_size = round_up(i_size_read(inode), (loff_t)PAGE_SIZE);

	return i_size >= (loff_t)(SHMEM_HPAGE_NR << PAGE_SHIFT) &&
	       (unsigned long)(i_size >> PAGE_SHIFT) >= round_up(index, SHMEM_HPAGE_NR);
}

bool shmem_should_alloc_huge(struct inode *inode, unsigned long index, enum sgp_type sgp)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if (shmem_huge == SHMEM_HUGE_DENY || sgp == SGP_NOHUGE)
		return false;
	if (shmem_huge == SHMEM_HUGE_FORCE)
		return true;

	switch (sbinfo->huge) {
	case SHMEM_HUGE_NEVER:
		return false;
	case SHMEM_HUGE_WITHIN_SIZE:
		if (shmem_within_size(inode, index))
			return true;
		[[fallthrough]];
	case SHMEM_HUGE_ADVISE:
		return sgp == SGP_HUGE;
	default:
		return true;
	}
}

bool shmem_huge_enabled(struct vm_area_struct *vma)
{
	struct inode *inode = file_inode(vma->vm_file);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if (shmem_huge == SHMEM_HUGE_FORCE)
		return true;
	if (shmem_huge == SHMEM_HUGE_DENY)
		return false;

	switch (sbinfo->huge) {
	case SHMEM_HUGE_NEVER:
		return false;
	case SHMEM_HUGE_ALWAYS:
		return true;
	case SHMEM_HUGE_WITHIN_SIZE:
		if (shmem_within_size(inode, vma->vm_pgoff))
			return true;
		[[fallthrough]];
	case SHMEM_HUGE_ADVISE:
		return vma->vm_flags & VM_HUGEPAGE;
	default:
		return false;
	}
}

/* ------------------------------------------------------- the global override */

ssize_t shmem_enabled_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	static const int values[] = {
		SHMEM_HUGE_ALWAYS, SHMEM_HUGE_WITHIN_SIZE, SHMEM_HUGE_ADVISE,
		SHMEM_HUGE_NEVER, SHMEM_HUGE_DENY, SHMEM_HUGE_FORCE,
	};
	int count = 0;

	for (unsigned int i = 0; i < ARRAY_SIZE(values); i++) {
		const char *fmt = shmem_huge == values[i] ? "[%s] " : "%s ";

		count += sprintf(buf + count, fmt, shmem_format_huge(values[i]));
	}
	buf[count - 1] = '\n';
	return count;
}

ssize_t shmem_enabled_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			    size_t count)
{
	char tmp[16];
	int huge;

	if (count + 1 > sizeof(tmp))
		return -EINVAL;
	memcpy(tmp, buf, count);
	tmp[count] = '\0';
	if (count && tmp[count - 1] == '\n')
		tmp[count - 1] = '\0';

	huge = shmem_parse_huge(tmp);
	if (huge == -EINVAL)
		return -EINVAL;
	if (!has_transparent_hugepage() && huge != SHMEM_HUGE_NEVER && huge != SHMEM_HUGE_DENY)
		return -EINVAL;

	shmem_huge = huge;
	if (shmem_huge == SHMEM_HUGE_FORCE && !IS_ERR_OR_NULL(shm_mnt))
		SHMEM_SB(shm_mnt->mnt_sb)->huge = (signed char)shmem_huge;
	return (ssize_t)count;
}

/* ------------------------------------------------------- huge pages beyond the end */

unsigned long shmem_unused_huge_shrink(struct shmem_sb_info *sbinfo, struct shrink_control *sc,
				       unsigned long nr_to_split)
{
	LIST_HEAD(list);
	struct shmem_inode_info *info, *next;
	unsigned long batch = sc ? sc->nr_to_scan : 128;
	unsigned long removed = 0, split = 0;

	if (list_empty(&sbinfo->shrinklist))
		return SHRINK_STOP;

	spin_lock(&sbinfo->shrinklist_lock);
	list_for_each_entry_safe(info, next, &sbinfo->shrinklist, shrinklist) {
		struct inode *inode = &info->vfs_inode;

		/* Being evicted: eviction takes it off the list itself. */
		inode = igrab(inode);
		if (!inode) {
			list_del_init(&info->shrinklist);
			removed++;
			goto next;
		}

		/* No huge page can lie beyond the end. */
		if (round_up(inode->i_size, (loff_t)PAGE_SIZE) ==
		    round_up(inode->i_size, (loff_t)(SHMEM_HPAGE_NR << PAGE_SHIFT))) {
			list_del_init(&info->shrinklist);
			removed++;
			iput(inode);
			goto next;
		}

		list_move(&info->shrinklist, &list);
next:
		if (!--batch)
			break;
	}
	spin_unlock(&sbinfo->shrinklist_lock);

	list_for_each_entry_safe(info, next, &list, shrinklist) {
		struct inode *inode = &info->vfs_inode;
		struct page *page;
		int ret;

		if (nr_to_split && split >= nr_to_split) {
			iput(inode);
			continue;
		}

		page = find_lock_page(inode->i_mapping,
				      (unsigned long)(round_down(inode->i_size,
								 (loff_t)(SHMEM_HPAGE_NR << PAGE_SHIFT)) >>
						      PAGE_SHIFT));
		if (!page)
			goto drop;

		if (!PageTransHuge(compound_head(page))) {
			unlock_page(page);
			put_page(page);
			goto drop;
		}

		ret = split_huge_page(compound_head(page));
		unlock_page(page);
		put_page(page);

		/* A failed split stays on the list for another try. */
		if (ret) {
			iput(inode);
			continue;
		}
		split++;
drop:
		list_del_init(&info->shrinklist);
		removed++;
		iput(inode);
	}

	spin_lock(&sbinfo->shrinklist_lock);
	list_splice_tail(&list, &sbinfo->shrinklist);
	sbinfo->shrinklist_len -= removed;
	spin_unlock(&sbinfo->shrinklist_lock);
	return split;
}

long shmem_unused_huge_count(struct super_block *sb, struct shrink_control *sc)
{
	return (long)READ_ONCE(SHMEM_SB(sb)->shrinklist_len);
}

long shmem_unused_huge_scan(struct super_block *sb, struct shrink_control *sc)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (!READ_ONCE(sbinfo->shrinklist_len))
		return (long)SHRINK_STOP;
	return (long)shmem_unused_huge_shrink(sbinfo, sc, 0);
}

/* ------------------------------------------------------- mapping addresses */

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long uaddr, unsigned long len,
				      unsigned long pgoff, unsigned long flags)
{
	unsigned long (*get_area)(struct file *, unsigned long, unsigned long, unsigned long,
				  unsigned long);
	unsigned long addr, offset, inflated_len, inflated_addr, inflated_offset;
	const unsigned long huge_size = SHMEM_HPAGE_NR << PAGE_SHIFT;

	if (len > TASK_SIZE)
		return -ENOMEM;

	get_area = current->mm->get_unmapped_area;
	addr = get_area(file, uaddr, len, pgoff, flags);

	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr & ~PAGE_MASK)
		return addr;
	if (addr > TASK_SIZE - len)
		return addr;
	if (shmem_huge == SHMEM_HUGE_DENY)
		return addr;
	if (len < huge_size)
		return addr;
	if (flags & MAP_FIXED)
		return addr;
	/* A hint is kept as it came: a later fixed mapping may depend on it. */
	if (uaddr)
		return addr;

	if (shmem_huge != SHMEM_HUGE_FORCE) {
		struct super_block *sb;

		if (file) {
			sb = file_inode(file)->i_sb;
		} else {
			/* A shared anonymous mapping: the internal instance. */
			if (IS_ERR_OR_NULL(shm_mnt))
				return addr;
			sb = shm_mnt->mnt_sb;
		}
		if (SHMEM_SB(sb)->huge == SHMEM_HUGE_NEVER)
			return addr;
	}

	offset = (pgoff << PAGE_SHIFT) & (huge_size - 1);
	if (offset && offset + len < 2 * huge_size)
		return addr;
	if ((addr & (huge_size - 1)) == offset)
		return addr;

	inflated_len = len + huge_size - PAGE_SIZE;
	if (inflated_len > TASK_SIZE)
		return addr;
	if (inflated_len < len)
		return addr;

	inflated_addr = get_area(nullptr, 0, inflated_len, 0, flags);
	if (IS_ERR_VALUE(inflated_addr))
		return addr;
	if (inflated_addr & ~PAGE_MASK)
		return addr;

	inflated_offset = inflated_addr & (huge_size - 1);
	inflated_addr += offset - inflated_offset;
	if (inflated_offset > offset)
		inflated_addr += huge_size;

	if (inflated_addr > TASK_SIZE - len)
		return addr;
	return inflated_addr;
}

KOVRA_END_DECLS
