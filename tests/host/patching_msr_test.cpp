// MSR access: the exception-table entries of the native accessors and of
// the all-register forms, taken for real (RDMSR and WRMSR fault in user
// mode), and the checked accessors, bit flips and CPU-directed forms over
// a bank of fake MSRs behind the paravirtual slots.
#include <gtest/gtest.h>

#include "shim/patching_env.h"
#include "host_asm.h"

#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/smp.h>
#include <asm/special_insns.h>
#include <asm/msr.h>

#include <signal.h>
#include <string.h>
#include <ucontext.h>

#include <map>

using namespace kovra;

extern "C" {
// The handlers the entries name.  In the kernel the fault code calls them;
// here the SIGSEGV handler below does their work.
bool ex_handler_default(const void *, void *, int) { return true; }
bool ex_handler_rdmsr_unsafe(const void *, void *, int) { return true; }
bool ex_handler_wrmsr_unsafe(const void *, void *, int) { return true; }
}

namespace kovra {
int rdmsr_safe_regs(u32 regs[8]) { return kovra_host_rdmsr_safe_regs(regs); }
int wrmsr_safe_regs(u32 regs[8]) { return kovra_host_wrmsr_safe_regs(regs); }

void *__alloc_percpu(size_t size, size_t align) { return calloc(1, size); }
void free_percpu(void *p) { free(p); }
void trace_read_msr(unsigned int, u64, int) {}
void trace_write_msr(unsigned int, u64, int) {}
void trace_rdpmc(unsigned int, u64, int) {}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	if (cpu != 0)
		return -ENXIO;
	func(info);
	return 0;
}
} // namespace kovra

namespace {

struct ExEntry {
	int32_t insn, fixup, handler;
};

uintptr_t ex_target(const int32_t *field) { return (uintptr_t)field + *field; }

volatile sig_atomic_t fixups;

// What the kernel's fault code does with an entry.
void segv_fixup(int, siginfo_t *, void *uc_)
{
	ucontext_t *uc = (ucontext_t *)uc_;
	uintptr_t ip = uc->uc_mcontext.gregs[REG_RIP];
	const ExEntry *e = (const ExEntry *)__start___ex_table;
	const ExEntry *end = (const ExEntry *)__stop___ex_table;
	for (; e < end; e++) {
		if (ex_target(&e->insn) != ip)
			continue;
		uintptr_t h = ex_target(&e->handler);
		if (h == (uintptr_t)ex_handler_rdmsr_unsafe) {
			uc->uc_mcontext.gregs[REG_RAX] = 0;
			uc->uc_mcontext.gregs[REG_RDX] = 0;
		} else if (h != (uintptr_t)ex_handler_default && h != (uintptr_t)ex_handler_wrmsr_unsafe) {
			break;
		}
		uc->uc_mcontext.gregs[REG_RIP] = ex_target(&e->fixup);
		fixups = fixups + 1;
		return;
	}
	signal(SIGSEGV, SIG_DFL); // not ours: fault again, for real
}

class MsrFaults : public ::testing::Test {
protected:
	struct sigaction old;
	void SetUp() override
	{
		struct sigaction sa = {};
		sa.sa_sigaction = segv_fixup;
		sa.sa_flags = SA_SIGINFO;
		sigemptyset(&sa.sa_mask);
		ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);
		fixups = 0;
	}
	void TearDown() override { sigaction(SIGSEGV, &old, nullptr); }
};

TEST_F(MsrFaults, SafeReadFailsWithEioAndZero)
{
	int err = 12345;
	u64 v = native_read_msr_safe(MSR_IA32_TSC, &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(fixups, 1);
}

TEST_F(MsrFaults, SafeWriteFailsWithEio)
{
	EXPECT_EQ(native_write_msr_safe(MSR_EFER, 1, 2), -EIO);
	EXPECT_EQ(fixups, 1);
}

TEST_F(MsrFaults, UncheckedAccessesContinueAfterTheInstruction)
{
	EXPECT_EQ(native_read_msr(MSR_IA32_TSC), 0u);
	native_write_msr(MSR_EFER, 1, 2);
	EXPECT_EQ(fixups, 2);
}

TEST_F(MsrFaults, AllRegisterFormsStoreBackAndFail)
{
	for (auto fn : { kovra_host_rdmsr_safe_regs, kovra_host_wrmsr_safe_regs }) {
		u32 regs[8] = { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17 };
		fixups = 0;
		EXPECT_EQ(fn(regs), -EIO);
		EXPECT_EQ(fixups, 1);
		// Every slot comes back as it was loaded, the ESP slot untouched.
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(regs[i], 0x10u + i) << i;
	}
}

// ------------------------------------------------------ fake MSR bank

std::map<u32, u64> bank;
const u32 kReadOnly = 0x1a0;
int reads, writes;

u64 fake_read_safe(unsigned int msr, int *err)
{
	reads++;
	auto it = bank.find(msr);
	if (it == bank.end()) {
		*err = -EIO;
		return 0;
	}
	*err = 0;
	return it->second;
}

int fake_write_safe(unsigned int msr, unsigned int low, unsigned int high)
{
	writes++;
	if (msr == kReadOnly || !bank.count(msr))
		return -EIO;
	bank[msr] = (u64)high << 32 | low;
	return 0;
}

u64 fake_read(unsigned int msr)
{
	int err;
	return fake_read_safe(msr, &err);
}

void fake_write(unsigned int msr, unsigned int low, unsigned int high)
{
	fake_write_safe(msr, low, high);
}

class MsrBank : public ::testing::Test {
protected:
	void SetUp() override
	{
		bank = { { 0x10, 0x123456789aULL }, { kReadOnly, 1 }, { 0xc0000080, 0x500 } };
		reads = writes = 0;
		kovra::pv_cpu_ops.read_msr_safe = fake_read_safe;
		kovra::pv_cpu_ops.write_msr_safe = fake_write_safe;
		kovra::pv_cpu_ops.read_msr = fake_read;
		kovra::pv_cpu_ops.write_msr = fake_write;
		cpumask_clear(&__cpu_online_mask);
		cpumask_set_cpu(0, &__cpu_online_mask);
	}
};

TEST_F(MsrBank, ReadWritesTheValueOnlyOnSuccess)
{
	struct msr m;
	m.q = 77;
	EXPECT_EQ(msr_read(0x10, &m), 0);
	EXPECT_EQ(m.q, 0x123456789aULL);
	EXPECT_EQ(m.l, 0x3456789au);
	EXPECT_EQ(m.h, 0x12u);
	m.q = 77;
	EXPECT_EQ(msr_read(0x999, &m), -EIO);
	EXPECT_EQ(m.q, 77u);
}

TEST_F(MsrBank, BitFlips)
{
	struct Case {
		bool set;
		u32 msr;
		u8 bit;
		int ret;
		u64 after;
		int writes;
	} cases[] = {
		{ true, 0xc0000080, 11, 1, 0xd00, 1 },	/* changed */
		{ true, 0xc0000080, 8, 0, 0x500, 0 },	/* already set: no write */
		{ false, 0xc0000080, 8, 1, 0x400, 1 },
		{ false, 0xc0000080, 0, 0, 0x500, 0 },
		{ true, 0xc0000080, 63, 1, 0x8000000000000500ULL, 1 },
		{ true, kReadOnly, 2, -EIO, 1, 1 },	/* the write fails */
		{ true, 0x999, 2, -EIO, 0, 0 },		/* the read fails */
	};
	for (const Case &c : cases) {
		SetUp();
		int r = c.set ? msr_set_bit(c.msr, c.bit) : msr_clear_bit(c.msr, c.bit);
		EXPECT_EQ(r, c.ret) << c.msr << " " << (int)c.bit;
		EXPECT_EQ(bank.count(c.msr) ? bank[c.msr] : 0, c.after) << c.msr << " " << (int)c.bit;
		EXPECT_EQ(writes, c.writes) << c.msr << " " << (int)c.bit;
	}
}

TEST_F(MsrBank, BitAbove63IsRefusedWithoutAccess)
{
	EXPECT_EQ(msr_set_bit(0x10, 64), -EINVAL);
	EXPECT_EQ(msr_clear_bit(0x10, 200), -EINVAL);
	EXPECT_EQ(reads, 0);
	EXPECT_EQ(writes, 0);
}

TEST_F(MsrBank, OnCpuFormsRunHereOrReportTheCpuUnreachable)
{
	u32 l = 1, h = 1;
	u64 q = 1;
	EXPECT_EQ(rdmsr_safe_on_cpu(0, 0x10, &l, &h), 0);
	EXPECT_EQ(l, 0x3456789au);
	EXPECT_EQ(h, 0x12u);
	EXPECT_EQ(rdmsr_safe_on_cpu(0, 0x999, &l, &h), -EIO);
	EXPECT_EQ(l, 0u);
	EXPECT_EQ(h, 0u);
	EXPECT_EQ(rdmsrl_safe_on_cpu(1, 0x10, &q), -ENXIO);
	EXPECT_EQ(wrmsrl_safe_on_cpu(0, kReadOnly, 5), -EIO);
	EXPECT_EQ(wrmsrl_on_cpu(0, 0x10, 0x55), 0);
	EXPECT_EQ(rdmsrl_on_cpu(0, 0x10, &q), 0);
	EXPECT_EQ(q, 0x55u);
	EXPECT_EQ(wrmsr_on_cpu(1, 0x10, 1, 0), -ENXIO);
	EXPECT_EQ(bank[0x10], 0x55u);
}

TEST_F(MsrBank, SetFormsFillTheCurrentCpusElement)
{
	struct msr *msrs = msrs_alloc();
	ASSERT_NE(msrs, nullptr);
	struct cpumask mask;
	cpumask_clear(&mask);
	cpumask_set_cpu(0, &mask);
	rdmsr_on_cpus(&mask, 0x10, msrs);
	EXPECT_EQ(msrs[0].q, 0x123456789aULL);
	EXPECT_EQ(reads, 1);
	msrs[0].q = 0x66;
	wrmsr_on_cpus(&mask, 0x10, msrs);
	EXPECT_EQ(bank[0x10], 0x66u);
	msrs_free(msrs);
}

} // namespace
