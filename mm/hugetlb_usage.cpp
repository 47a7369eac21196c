/* The HugetlbPages line of a process's status file: the base pages its
 * address space maps through huge entries.  Apart from the pools, so that
 * the status-file tests link it alone. */
#include <kovra/hugetlb.h>
#include <kovra/mm_types.h>
#include <kovra/seq_file.h>

KOVRA_BEGIN_DECLS

void hugetlb_report_usage(struct seq_file *m, struct mm_struct *mm)
{
	seq_printf(m, "HugetlbPages:\t%8lu kB\n",
		   (unsigned long)mm->hugetlb_usage.read_relaxed() << (PAGE_SHIFT - 10));
}

KOVRA_END_DECLS
