/*
 * Frame vectors: the pages, or in raw-frame areas the frame numbers,
 * behind a range of user addresses, collected for drivers that program
 * devices with them.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gup.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

/* Larger vectors would not fit the size arithmetic of one block. */
#define FRAME_VECTOR_MAX 134217727U

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
int get_vaddr_frames(unsigned long start, unsigned int nr_frames, unsigned int gup_flags,
		     struct frame_vector *vec)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	int locked = 1;
	long ret = 0;

	if (nr_frames == 0)
		return 0;
	if (WARN_ON_ONCE(nr_frames > vec->nr_allocated))
		nr_frames = vec->nr_allocated;

	down_read(&mm->mmap_sem);
	vma = find_vma_intersection(mm, start, start + 1);
	if (!vma) {
		ret = -EFAULT;
		goto out;
	}
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP))) {
		vec->got_ref = true;
		vec->is_pfns = false;
		ret = get_user_pages_locked(start, nr_frames, gup_flags, frame_vector_pages(vec),
					    &locked);
		goto out;
	}

	/* Raw frames have no pages to reference: their numbers only. */
	vec->got_ref = false;
	vec->is_pfns = true;
	do {
		unsigned long *nums = frame_vector_pfns(vec);

		while (ret < nr_frames && start + PAGE_SIZE <= vma->vm_end) {
			int err = follow_pfn(vma, start, &nums[ret]);

			if (err) {
				if (ret == 0)
					ret = err;
				goto out;
			}
			start += PAGE_SIZE;
			ret++;
		}
		/* Into the next raw area only when it follows directly. */
		if (ret >= nr_frames || start < vma->vm_end)
			break;
		vma = find_vma_intersection(mm, start, start + 1);
	} while (vma && (vma->vm_flags & (VM_IO | VM_PFNMAP)));
out:
	if (locked)
		up_read(&mm->mmap_sem);
	if (!ret)
		ret = -EFAULT;
	if (ret > 0)
		vec->nr_frames = (unsigned int)ret;
	return (int)ret;
}
EXPORT_SYMBOL(get_vaddr_frames);

void put_vaddr_frames(struct frame_vector *vec)
{
	if (vec->got_ref) {
		if (!WARN_ON(frame_vector_to_pages(vec))) {
			struct page **pages = frame_vector_pages(vec);

			for (unsigned int i = 0; i < vec->nr_frames; i++)
				put_page(pages[i]);
			vec->got_ref = false;
		}
	}
	vec->nr_frames = 0;
}
EXPORT_SYMBOL(put_vaddr_frames);

int frame_vector_to_pages(struct frame_vector *vec)
{
	unsigned long *nums = frame_vector_pfns(vec);
	struct page **pages = frame_vector_pages(vec);

	if (!vec->is_pfns)
		return 0;
	for (unsigned int i = 0; i < vec->nr_frames; i++)
		if (!pfn_valid(nums[i]))
			return -EINVAL;
	for (unsigned int i = 0; i < vec->nr_frames; i++)
		pages[i] = pfn_to_page(nums[i]);
	vec->is_pfns = false;
	return 0;
}
EXPORT_SYMBOL(frame_vector_to_pages);

void frame_vector_to_pfns(struct frame_vector *vec)
{
	unsigned long *nums = frame_vector_pfns(vec);
	struct page **pages = frame_vector_pages(vec);

	if (vec->is_pfns)
		return;
	for (unsigned int i = 0; i < vec->nr_frames; i++)
		nums[i] = page_to_pfn(pages[i]);
	vec->is_pfns = true;
}
EXPORT_SYMBOL(frame_vector_to_pfns);

struct frame_vector *frame_vector_create(unsigned int nr_frames)
{
	size_t size = sizeof(struct frame_vector) + sizeof(void *) * nr_frames;
	struct frame_vector *vec;

	if (WARN_ON_ONCE(nr_frames == 0 || nr_frames > FRAME_VECTOR_MAX))
		return nullptr;
	if (size <= PAGE_SIZE)
		vec = (struct frame_vector *)kmalloc(size, GFP_KERNEL);
	else
		vec = (struct frame_vector *)vmalloc(size);
	if (!vec)
		return nullptr;
	vec->nr_allocated = nr_frames;
	vec->nr_frames = 0;
	return vec;
}
EXPORT_SYMBOL(frame_vector_create);

void frame_vector_destroy(struct frame_vector *vec)
{
	/* References must be dropped (put_vaddr_frames) first. */
	BUG_ON(vec->nr_frames > 0);
	kvfree(vec);
}
EXPORT_SYMBOL(frame_vector_destroy);

KOVRA_END_DECLS
