/* The Vm lines of the status file and the statm counts: peaks that lag
 * the current figures, the code size from page-rounded bounds, and
 * libraries never counted below zero. */
#include <gtest/gtest.h>
#include <seqfile_env.h>
#include <kovra/seq_file.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include "../../fs/proc/task_status.h"
#include <string>
#include <vector>

using namespace kovra;

namespace {

struct Figures {
	std::vector<char> buf = std::vector<char>(4096);
	struct seq_file m = {};
	struct mm_struct mm = {};

	Figures()
	{
		m.buf = buf.data();
		m.size = buf.size();
	}

	std::string text() const { return std::string(m.buf, m.count); }

	void rss(long anon, long file, long shmem, long swap)
	{
		mm.rss_stat.count[MM_ANONPAGES].set(anon);
		mm.rss_stat.count[MM_FILEPAGES].set(file);
		mm.rss_stat.count[MM_SHMEMPAGES].set(shmem);
		mm.rss_stat.count[MM_SWAPENTS].set(swap);
	}
};

TEST(ProcTaskMmu, StatusLinesInKilobytes)
{
	Figures f;

	f.mm.total_vm = 300;
	f.mm.hiwater_vm = 200;		/* below the current size: the size is the peak */
	f.mm.locked_vm = 1;
	f.mm.pinned_vm = 2;
	f.mm.hiwater_rss = 500;		/* above: the recorded peak stays */
	f.mm.data_vm = 10;
	f.mm.stack_vm = 33;
	f.mm.exec_vm = 5;
	f.mm.start_code = 0x400123;	/* spans 0x400000 to 0x402000: 8 kB */
	f.mm.end_code = 0x401001;
	f.mm.nr_ptes.set(3);
	f.mm.nr_pmds.set(1);
	f.mm.hugetlb_usage.set(0);
	f.rss(7, 4, 2, 6);

	task_mem(&f.m, &f.mm);
	EXPECT_EQ(f.text(),
		  "VmPeak:\t    1200 kB\n"
		  "VmSize:\t    1200 kB\n"
		  "VmLck:\t       4 kB\n"
		  "VmPin:\t       8 kB\n"
		  "VmHWM:\t    2000 kB\n"
		  "VmRSS:\t      52 kB\n"
		  "RssAnon:\t      28 kB\n"
		  "RssFile:\t      16 kB\n"
		  "RssShmem:\t       8 kB\n"
		  "VmData:\t      40 kB\n"
		  "VmStk:\t     132 kB\n"
		  "VmExe:\t       8 kB\n"
		  "VmLib:\t      12 kB\n"
		  "VmPTE:\t      12 kB\n"
		  "VmPMD:\t       4 kB\n"
		  "VmSwap:\t      24 kB\n"
		  "HugetlbPages:\t       0 kB\n");
}

TEST(ProcTaskMmu, PeaksFollowTheCurrentFiguresAndLibrariesNeverGoNegative)
{
	Figures f;

	f.mm.total_vm = 10;
	f.mm.hiwater_vm = 50;
	f.mm.hiwater_rss = 1;
	f.mm.exec_vm = 1;		/* fewer than the code's pages */
	f.mm.start_code = 0x400000;
	f.mm.end_code = 0x403000;
	f.rss(3, 0, 0, 0);

	task_mem(&f.m, &f.mm);
	std::string t = f.text();
	EXPECT_NE(t.find("VmPeak:\t     200 kB\nVmSize:\t      40 kB\n"), std::string::npos) << t;
	EXPECT_NE(t.find("VmHWM:\t      12 kB\nVmRSS:\t      12 kB\n"), std::string::npos) << t;
	EXPECT_NE(t.find("VmExe:\t      12 kB\nVmLib:\t       0 kB\n"), std::string::npos) << t;
}

TEST(ProcTaskMmu, StatmCountsAndSize)
{
	Figures f;
	unsigned long shared, text, data, resident;

	f.mm.total_vm = 77;
	f.mm.data_vm = 5;
	f.mm.stack_vm = 6;
	f.mm.start_code = 0x400800;
	f.mm.end_code = 0x402001;	/* pages 0x400 to 0x402 inclusive */
	f.rss(10, 20, 3, 99);
	/* A transient negative count (a cache not folded yet) reads as 0. */
	f.mm.rss_stat.count[MM_SHMEMPAGES].set(-2);

	EXPECT_EQ(task_statm(&f.mm, &shared, &text, &data, &resident), 77ul);
	EXPECT_EQ(shared, 20ul);
	EXPECT_EQ(text, 3ul);
	EXPECT_EQ(data, 11ul);
	EXPECT_EQ(resident, 30ul);
	EXPECT_EQ(task_vsize(&f.mm), 77ul * 4096);
}

} // namespace
