/* The single-thread test over process lists of the test's making: other
 * threads in the group, a sole user, a CLONE_VM child in another thread
 * group, kernel threads borrowing the address space, and exiting threads
 * without one. */
#include <gtest/gtest.h>
#include <ist_env.h>
#include <kovra/is_single_threaded.h>
#include <kovra/sched.h>
#include <kovra/mm_types.h>

using namespace kovra;

namespace {

struct World {
	struct mm_struct mine = {}, other = {};
	struct task_struct t[8] = {};

	World()
	{
		ist_nprocs = 0;
		ist_live = 1;
		ist_current = &t[0];
		t[0].mm = &mine;
		mine.mm_users.set(1);
	}
	void Proc(std::initializer_list<struct task_struct *> threads)
	{
		int n = 0;
		for (auto *th : threads)
			ist_procs[ist_nprocs][n++] = th;
		ist_nthreads[ist_nprocs++] = n;
	}
};

TEST(SingleThreaded, SoleUserAndOtherThreads)
{
	World w;
	w.Proc({ &w.t[0] });
	EXPECT_TRUE(current_is_single_threaded());
	ist_live = 2;
	EXPECT_FALSE(current_is_single_threaded());
	ist_live = 1;
	w.t[0].mm = nullptr;	/* a kernel task: nothing shared */
	w.mine.mm_users.set(5);
	EXPECT_TRUE(current_is_single_threaded());
}

TEST(SingleThreaded, SharedAddressSpaceFoundInAnotherProcess)
{
	struct { const char *what; int second_mm; int second_flags; bool first_exiting; bool want; } cases[] = {
		{ "CLONE_VM child in another group", 1, 0, false, false },
		{ "the other user is a kernel thread", 1, PF_KTHREAD, false, true },
		{ "a process with its own address space", 2, 0, false, true },
		{ "found past an exiting thread", 1, 0, true, false },
	};
	for (auto c : cases) {
		World w;
		w.mine.mm_users.set(2);
		w.t[1].mm = &w.other;
		w.t[2].mm = c.second_mm == 1 ? &w.mine : &w.other;
		w.t[2].flags = (unsigned int)c.second_flags;
		w.t[3].mm = c.first_exiting ? nullptr : w.t[2].mm;
		w.Proc({ &w.t[1] });			/* an unrelated process */
		w.Proc({ &w.t[0] });			/* current's own group is skipped */
		if (c.first_exiting)
			w.Proc({ &w.t[3], &w.t[2] });
		else
			w.Proc({ &w.t[2], &w.t[3] });
		w.t[3].flags = w.t[2].flags;
		EXPECT_EQ(current_is_single_threaded(), c.want) << c.what;
	}
}

} // namespace
