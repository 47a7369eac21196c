/* The queued spinlock's halting variant under host threads, with an
 * emulated halt (a thread that waits for its kick) and kick: the hash
 * table's size, exact counts with waiters that really halt, the unlock's
 * three cases, and a lock stolen while its queue head is halted. */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <pools_hash_env.h>
#include <qspinlock_host.h>
#include <kovra/debug_locks.h>
#include <kovra/qspinlock_paravirt.h>
#include <kovra/spinlock.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
}

using namespace kovra;

namespace {

/* A halted CPU sleeps until its kick; a kick that comes first is kept,
 * as a hypervisor keeps it, so the next halt returns at once. */
struct emulated_vcpus {
	std::atomic<bool> kicked[HOST_QSPINLOCK_CPUS];
	std::atomic<long> halts, kicks, lost;
	std::atomic<int> last_kicked;
	std::atomic<bool> hold_kicks;
};

emulated_vcpus vcpus;

void emulated_wait(u8 *ptr, u8 val)
{
	int cpu = kovra_host_qspinlock_cpu();

	if (__atomic_load_n(ptr, __ATOMIC_SEQ_CST) != val)
		return;
	vcpus.halts++;
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
	while (!vcpus.kicked[cpu].exchange(false)) {
		/* A kick that never comes would hang the lock for good. */
		if (std::chrono::steady_clock::now() > end) {
			vcpus.lost++;
			return;
		}
		std::this_thread::yield();
	}
}

void emulated_kick(int cpu)
{
	vcpus.kicks++;
	vcpus.last_kicked = cpu;
	if (!vcpus.hold_kicks)
		vcpus.kicked[cpu] = true;
}

class PvQspinlock : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &k : vcpus.kicked)
			k = false;
		vcpus.halts = vcpus.kicks = vcpus.lost = 0;
		vcpus.last_kicked = -1;
		vcpus.hold_kicks = false;
		kovra_host_pv_wait = emulated_wait;
		kovra_host_pv_kick = emulated_kick;
		hash_host_reset();
		kovra_host_possible_cpus = HOST_QSPINLOCK_CPUS;
		__pv_init_lock_hash();
	}
};

void pv_lock(qspinlock *l)
{
	u32 val = 0;

	if (!__atomic_compare_exchange_n(&l->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					 __ATOMIC_RELAXED))
		__pv_queued_spin_lock_slowpath(l, val);
}

u8 locked_byte(qspinlock *l)
{
	return __atomic_load_n(&l->locked, __ATOMIC_SEQ_CST);
}

template <typename F>
void wait_for(F cond)
{
	for (long i = 0; i < 2000000000L && !cond(); i++)
		std::this_thread::yield();
	ASSERT_TRUE(cond());
}

/* Every entry of the table is free again. */
bool hash_empty()
{
	const void *const *e = (const void *const *)pv_lock_hash;

	for (unsigned long i = 0; i < (2UL << pv_lock_hash_bits); i += 2)
		if (e[i])
			return false;
	return true;
}

struct size_case {
	unsigned int cpus;
	unsigned long entries;
};

TEST(PvQspinlockHash, FourEntriesPerCpuAtLeastOnePageRoundedDown)
{
	const size_case cases[] = {
		{ 1, 256 }, { 64, 256 }, { 65, 256 }, { 128, 512 }, { 200, 512 }, { 512, 2048 },
	};

	for (const auto &c : cases) {
		hash_host_reset();
		kovra_host_possible_cpus = c.cpus;
		__pv_init_lock_hash();
		EXPECT_EQ(1UL << pv_lock_hash_bits, c.entries) << c.cpus << " CPUs";
		ASSERT_EQ(hash_host.calls.size(), 1u);
		EXPECT_EQ(hash_host.calls[0].who, "memblock");
		EXPECT_TRUE(hash_empty());
	}
}

TEST_F(PvQspinlock, ExactCountWithWaitersThatHalt)
{
	qspinlock l{};
	long counter = 0;
	const int threads = 4, rounds = 2000;
	std::vector<std::thread> ts;
	std::atomic<int> ready{ 0 };

	for (int t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			ready++;
			while (ready < threads)
				std::this_thread::yield();
			for (int i = 0; i < rounds; i++) {
				pv_lock(&l);
				long v = counter;
				/* Now and then the holder stays until a queued
				 * waiter ran out of spins and halted.  Bounded
				 * (a head whose lock was stolen after its kick
				 * spins on without halting), and not judged: a
				 * loaded host may take longer to spin out. */
				if (i == 200 * (t + 1)) {
					long halts = vcpus.halts;
					auto end = std::chrono::steady_clock::now() +
						   std::chrono::seconds(3);

					while (vcpus.halts == halts &&
					       std::chrono::steady_clock::now() < end)
						std::this_thread::yield();
				}
				counter = v + 1;
				__pv_queued_spin_unlock(&l);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (long)threads * rounds);
	EXPECT_EQ(l.val, 0u);
	EXPECT_EQ(vcpus.lost, 0);
	EXPECT_TRUE(hash_empty());
	RecordProperty("halts", (int)vcpus.halts);
	RecordProperty("kicks", (int)vcpus.kicks);
}

/* The head that halted hashed the lock and marked it 3: the unlock finds
 * it there and kicks exactly its CPU. */
TEST_F(PvQspinlock, UnlockOfAHashedLockKicksTheHead)
{
	qspinlock l{};
	std::atomic<int> waiter_cpu{ -1 };
	std::atomic<bool> got{ false };

	pv_lock(&l);
	std::thread w([&] {
		waiter_cpu = kovra_host_qspinlock_cpu();
		pv_lock(&l);
		got = true;
		__pv_queued_spin_unlock(&l);
	});
	wait_for([&] { return locked_byte(&l) == _Q_SLOW_VAL && vcpus.halts == 1; });
	EXPECT_FALSE(hash_empty());
	EXPECT_EQ(vcpus.kicks, 0);

	__pv_queued_spin_unlock(&l);
	w.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(vcpus.kicks, 1);
	EXPECT_EQ(vcpus.last_kicked, waiter_cpu.load());
	EXPECT_EQ(l.val, 0u);
	EXPECT_TRUE(hash_empty());
}

TEST_F(PvQspinlock, UnlockOfAPlainHeldLockTakesTheFastPath)
{
	qspinlock l{};

	pv_lock(&l);
	EXPECT_EQ(l.val, _Q_LOCKED_VAL);
	__pv_queued_spin_unlock(&l);
	EXPECT_EQ(l.val, 0u);
	EXPECT_EQ(vcpus.kicks, 0);
}

TEST_F(PvQspinlock, CorruptedLockByteIsReportedAndLeftAlone)
{
	struct corrupt_case {
		u32 word;
		int silent;
		int warnings;
	};
	const corrupt_case cases[] = {
		{ 0x2, 0, 1 }, { 0x40002, 0, 1 }, { 0x0, 0, 1 }, { 0x2, 1, 0 },
	};

	for (const auto &c : cases) {
		qspinlock l{};
		l.val = c.word;
		int before = host_warn_count;
		debug_locks_silent = c.silent;
		__pv_queued_spin_unlock(&l);
		debug_locks_silent = 0;
		EXPECT_EQ(host_warn_count - before, c.warnings) << std::hex << c.word;
		EXPECT_EQ(l.val, c.word);
		EXPECT_EQ(vcpus.kicks, 0);
		if (c.warnings) {
			char want[128];
			snprintf(want, sizeof(want),
				 "pvqspinlock: lock 0x%lx has corrupted value 0x%x!\n",
				 (unsigned long)&l, c.word);
			EXPECT_STREQ(host_last_warning, want);
		}
	}
}

/* While the head is halted the pending byte is clear: a newcomer takes
 * the freed lock ahead of it, and the kicked head waits again until the
 * newcomer's own (fast) unlock. */
TEST_F(PvQspinlock, NewcomerStealsWhileTheHeadIsHalted)
{
	qspinlock l{};
	std::atomic<int> waiter_cpu{ -1 };
	std::atomic<bool> got{ false };

	pv_lock(&l);
	std::thread w([&] {
		waiter_cpu = kovra_host_qspinlock_cpu();
		pv_lock(&l);
		got = true;
		__pv_queued_spin_unlock(&l);
	});
	wait_for([&] { return locked_byte(&l) == _Q_SLOW_VAL && vcpus.halts == 1; });

	/* The kick is sent but not yet delivered. */
	vcpus.hold_kicks = true;
	__pv_queued_spin_unlock(&l);
	EXPECT_EQ(vcpus.kicks, 1);
	EXPECT_EQ(l.val & _Q_LOCKED_PENDING_MASK, 0u);
	EXPECT_NE(l.val & _Q_TAIL_MASK, 0u);

	pv_lock(&l);
	EXPECT_EQ(locked_byte(&l), _Q_LOCKED_VAL);

	/* Delivered: the head spins again with pending set, and cannot
	 * take the lock from the newcomer. */
	vcpus.hold_kicks = false;
	vcpus.kicked[waiter_cpu] = true;
	wait_for([&] { return (__atomic_load_n(&l.val, __ATOMIC_SEQ_CST) & _Q_PENDING_VAL) != 0; });
	EXPECT_FALSE(got);

	__pv_queued_spin_unlock(&l);
	w.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(l.val, 0u);
	EXPECT_EQ(vcpus.lost, 0);
	EXPECT_TRUE(hash_empty());
}

} // namespace
