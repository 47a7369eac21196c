/* The address-space figures of the status and statm files, read from the
 * counters without the address space's lock: a reader may see one
 * counter before and another after a change. */
#include "task_status.h"
#include <kovra/seq_file.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/hugetlb.h>

KOVRA_BEGIN_DECLS

void task_mem(struct seq_file *m, struct mm_struct *mm)
{
	unsigned long text, lib, swap, anon, file, shmem;
	unsigned long hiwater_vm, total_vm, hiwater_rss, total_rss;

	anon = get_mm_counter(mm, MM_ANONPAGES);
	file = get_mm_counter(mm, MM_FILEPAGES);
	shmem = get_mm_counter(mm, MM_SHMEMPAGES);

	/* The peaks are only raised when a mapping goes away or the
	 * resident set shrinks, so the current figures may be above them. */
	hiwater_vm = total_vm = mm->total_vm;
	if (hiwater_vm < mm->hiwater_vm)
		hiwater_vm = mm->hiwater_vm;
	hiwater_rss = total_rss = anon + file + shmem;
	if (hiwater_rss < mm->hiwater_rss)
		hiwater_rss = mm->hiwater_rss;

	text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> 10;
	/* Executable mappings hold the program's code, so they are never
	 * fewer; should a counter lag, the libraries count none. */
	lib = (mm->exec_vm << (PAGE_SHIFT - 10)) > text ? (mm->exec_vm << (PAGE_SHIFT - 10)) - text : 0;
	swap = get_mm_counter(mm, MM_SWAPENTS);

	seq_printf(m,
		   "VmPeak:\t%8lu kB\n"
		   "VmSize:\t%8lu kB\n"
		   "VmLck:\t%8lu kB\n"
		   "VmPin:\t%8lu kB\n"
		   "VmHWM:\t%8lu kB\n"
		   "VmRSS:\t%8lu kB\n"
		   "RssAnon:\t%8lu kB\n"
		   "RssFile:\t%8lu kB\n"
		   "RssShmem:\t%8lu kB\n"
		   "VmData:\t%8lu kB\n"
		   "VmStk:\t%8lu kB\n"
		   "VmExe:\t%8lu kB\n"
		   "VmLib:\t%8lu kB\n"
		   "VmPTE:\t%8lu kB\n"
		   "VmPMD:\t%8lu kB\n"
		   "VmSwap:\t%8lu kB\n",
		   hiwater_vm << (PAGE_SHIFT - 10), total_vm << (PAGE_SHIFT - 10),
		   mm->locked_vm << (PAGE_SHIFT - 10), mm->pinned_vm << (PAGE_SHIFT - 10),
		   hiwater_rss << (PAGE_SHIFT - 10), total_rss << (PAGE_SHIFT - 10),
		   anon << (PAGE_SHIFT - 10), file << (PAGE_SHIFT - 10), shmem << (PAGE_SHIFT - 10),
		   mm->data_vm << (PAGE_SHIFT - 10), mm->stack_vm << (PAGE_SHIFT - 10), text, lib,
		   (unsigned long)mm->nr_ptes.read_relaxed() * (PAGE_SIZE >> 10),
		   (unsigned long)mm->nr_pmds.read_relaxed() * (PAGE_SIZE >> 10), swap << (PAGE_SHIFT - 10));
	hugetlb_report_usage(m, mm);
}

unsigned long task_vsize(struct mm_struct *mm)
{
	return PAGE_SIZE * mm->total_vm;
}

unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text,
			 unsigned long *data, unsigned long *resident)
{
	*shared = get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_SHMEMPAGES);
	*text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
	*data = mm->data_vm + mm->stack_vm;
	*resident = *shared + get_mm_counter(mm, MM_ANONPAGES);
	return mm->total_vm;
}

KOVRA_END_DECLS
