/* The APIC drivers' choice, by the MADT's OEM check and by probing, their
 * destination callbacks, and the registration of the processors the
 * firmware lists within nr_cpu_ids. */
#include <gtest/gtest.h>
#include "apic_env.h"
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/tsc.h>
#include <string>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

void online(std::initializer_list<int> cpus)
{
	for (int c : cpus) {
		cpumask_set_cpu(c, &__cpu_online_mask);
		cpumask_set_cpu(c, &__cpu_possible_mask);
	}
}

struct cpumask mask_of(std::initializer_list<int> cpus)
{
	struct cpumask m = {};

	for (int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class Registration : public ::testing::Test {
protected:
	void SetUp() override
	{
		apic_env_reset(4, 0);
		host_log.clear();
	}
};

/* The boot CPU (APIC id 0) comes last in the firmware's list: one slot is
 * kept for it. */
TEST_F(Registration, BootCpuListedLastKeepsItsSlot)
{
	EXPECT_EQ(generic_processor_info(1, 0x14), 1);
	EXPECT_EQ(generic_processor_info(2, 0x14), 2);
	EXPECT_EQ(generic_processor_info(3, 0x14), 3);
	EXPECT_EQ(generic_processor_info(4, 0x14), -ENODEV);
	EXPECT_NE(host_log.find("APIC: NR_CPUS/possible_cpus limit of 4 almost reached. Keeping one "
				"slot for boot cpu.  Processor 3/0x4 ignored.\n"),
		  std::string::npos);
	EXPECT_EQ(generic_processor_info(0, 0x14), 0);
	EXPECT_EQ(num_processors, 4u);
	EXPECT_EQ(disabled_cpus, 1u);
	EXPECT_EQ(max_physical_apicid, 3u);
	EXPECT_EQ(cpuid_to_apicid[0], 0);
	EXPECT_EQ(x86_cpu_to_apicid_early_ptr[3], 3);
	EXPECT_EQ(x86_bios_cpu_apicid_early_ptr[2], 2);
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE(cpu_possible(i));
		EXPECT_TRUE(cpu_present(i));
		EXPECT_TRUE(test_bit(i, phys_cpu_present_map.mask));
	}
	/* Full: the next one is refused outright. */
	host_log.clear();
	EXPECT_EQ(generic_processor_info(5, 0x14), -EINVAL);
	EXPECT_NE(host_log.find("APIC: NR_CPUS/possible_cpus limit of 4 reached. Processor 5/0x5 "
				"ignored.\n"),
		  std::string::npos);
	host_log.clear();
	EXPECT_EQ(__generic_processor_info(6, 0x14, false), -EINVAL);
	EXPECT_EQ(host_log, "");
}

/* A hot-pluggable slot is possible but not present, and a CPU that comes
 * back keeps its number. */
TEST_F(Registration, HotPlugSlotKeepsItsNumber)
{
	EXPECT_EQ(generic_processor_info(0, 0x14), 0);
	EXPECT_EQ(__generic_processor_info(7, 0x14, false), 1);
	EXPECT_TRUE(cpu_possible(1));
	EXPECT_FALSE(cpu_present(1));
	EXPECT_FALSE(test_bit(7, phys_cpu_present_map.mask));
	EXPECT_EQ(disabled_cpus, 1u);
	EXPECT_EQ(generic_processor_info(5, 0x14), 2);
	EXPECT_EQ(generic_processor_info(7, 0x14), 1);
	EXPECT_TRUE(cpu_present(1));
	EXPECT_EQ(nr_logical_cpuids, 3);
}

TEST_F(Registration, DisabledApicId)
{
	static const struct {
		unsigned int disabled;
		int apicid;
		int want;
	} cases[] = {
		{ 2, 2, -ENODEV },	/* another CPU's id: refused */
		{ 0, 0, 0 },		/* the running CPU's own id: ignored */
		{ 2, 3, 1 },
	};
	for (auto &tc : cases) {
		apic_env_reset(4, 0);
		host_log.clear();
		disabled_cpu_apicid = tc.disabled;
		SCOPED_TRACE(tc.apicid);
		EXPECT_EQ(generic_processor_info(tc.apicid, 0x14), tc.want);
		EXPECT_EQ(host_log.find("APIC: Disabling requested cpu.") != std::string::npos,
			  tc.want == -ENODEV);
	}
}

TEST_F(Registration, VersionFixUps)
{
	EXPECT_EQ(generic_processor_info(0, 0), 0);
	EXPECT_NE(host_log.find("BIOS bug: APIC version is 0 for CPU 0/0x0, fixing up to 0x10\n"),
		  std::string::npos);
	EXPECT_NE(host_log.find("BIOS bug: APIC version mismatch, boot CPU: 14, CPU 0: version 10\n"),
		  std::string::npos);
	host_log.clear();
	EXPECT_EQ(generic_processor_info(1, 0x14), 1);
	EXPECT_EQ(host_log, "");
}

/* More ids than numbers: the one-time warning and the refusal. */
TEST_F(Registration, LogicalNumbersRunOut)
{
	apic_env_reset(3, 0);
	EXPECT_EQ(__generic_processor_info(8, 0x14, false), 1);
	EXPECT_EQ(__generic_processor_info(9, 0x14, false), 2);
	EXPECT_EQ(__generic_processor_info(10, 0x14, false), -EINVAL);
	EXPECT_EQ(generic_processor_info(0, 0x14), 0);
}

class Choice : public ::testing::Test {
protected:
	void SetUp() override
	{
		apic_env_reset(NR_CPUS, 0);
		host_log.clear();
	}
};

/* Flat for up to eight possible CPUs, physical flat beyond. */
TEST_F(Choice, ProbeByCpuCount)
{
	static const struct {
		int cpus;
		const char *name;
	} cases[] = { { 1, "flat" }, { 8, "flat" }, { 9, "physical flat" }, { 64, "physical flat" } };
	for (auto &tc : cases) {
		apic_env_reset(NR_CPUS, 0);
		host_log.clear();
		for (int i = 0; i < tc.cpus; i++)
			ASSERT_EQ(generic_processor_info(i, 0x14), i);
		SCOPED_TRACE(tc.cpus);
		default_setup_apic_routing();
		EXPECT_STREQ(kovra::apic->name, tc.name);
		EXPECT_EQ(host_log.find("Switched APIC routing to physical flat.\n") != std::string::npos,
			  tc.cpus > 8);
		EXPECT_EQ(host_apic_post_init_calls, 1);
		/* Choosing again changes nothing and says nothing. */
		host_log.clear();
		default_setup_apic_routing();
		EXPECT_STREQ(kovra::apic->name, tc.name);
		EXPECT_EQ(host_log, "");
	}
}

TEST_F(Choice, MadtOemCheck)
{
	static const struct {
		bool fadt_physical;
		bool x2apic_fw;
		const char *oem_id, *oem_table_id;
		const char *name;
	} cases[] = {
		{ false, false, "BOCHS ", "BXPCAPIC", "flat" },
		{ true, false, "BOCHS ", "BXPCAPIC", "physical flat" },
		{ false, false, "IBM   ", "EXA01234", "physical flat" },
		{ true, true, "BOCHS ", "BXPCAPIC", "physical x2apic" },
		{ false, true, "BOCHS ", "BXPCAPIC", "cluster x2apic" },
	};
	for (auto &tc : cases) {
		apic_env_reset(NR_CPUS, 0);
		host_log.clear();
		host_fadt_physical = tc.fadt_physical;
		host_x2apic_enabled_by_firmware = tc.x2apic_fw;
		char id[8], table[9];
		strcpy(id, tc.oem_id);
		strcpy(table, tc.oem_table_id);
		SCOPED_TRACE(tc.name);
		EXPECT_EQ(default_acpi_madt_oem_check(id, table), 1);
		EXPECT_STREQ(kovra::apic->name, tc.name);
		EXPECT_EQ(host_log.find("Setting APIC routing to") != std::string::npos,
			  strcmp(tc.name, "flat") != 0);
	}
}

/* In x2APIC mode the physical driver needs x2apic_phys or the FADT; the
 * cluster driver takes the rest unless its hotplug state fails. */
TEST_F(Choice, ProbeInX2apicMode)
{
	static const struct {
		int phys;
		bool fadt;
		int cpuhp;
		const char *name;
	} cases[] = {
		{ 1, false, 0, "physical x2apic" },
		{ 0, true, 0, "physical x2apic" },
		{ 0, false, 0, "cluster x2apic" },
		{ 0, false, -ENOMEM, "flat" },
	};
	for (auto &tc : cases) {
		apic_env_reset(NR_CPUS, 0);
		host_log.clear();
		ASSERT_EQ(generic_processor_info(0, 0x14), 0);
		x2apic_mode = 1;
		x2apic_phys = tc.phys;
		host_fadt_physical = tc.fadt;
		host_cpuhp_result = tc.cpuhp;
		SCOPED_TRACE(tc.name);
		default_setup_apic_routing();
		EXPECT_STREQ(kovra::apic->name, tc.name);
		if (tc.cpuhp)
			EXPECT_NE(host_log.find("Failed to register X2APIC_PREPARE\n"), std::string::npos);
	}
}

TEST_F(Choice, FlatDestinations)
{
	unsigned int dest = 0;

	online({ 0, 1, 2, 8, 9 });
	struct cpumask all = CPU_MASK_ALL;
	struct cpumask low = mask_of({ 1, 2, 3 });
	struct cpumask high = mask_of({ 8, 9 });

	EXPECT_EQ(flat_cpu_mask_to_apicid_and(&low, &all, &dest), 0);
	EXPECT_EQ(dest, 0x6u);	/* CPU 3 is offline */
	EXPECT_EQ(flat_cpu_mask_to_apicid_and(&high, &all, &dest), -EINVAL);

	x86_cpu_to_apicid_early_ptr[8] = 0x20;
	x86_cpu_to_apicid = 0x20;
	EXPECT_EQ(default_cpu_mask_to_apicid_and(&high, &all, &dest), 0);
	EXPECT_EQ(dest, 0x20u);
	struct cpumask none = mask_of({ 5 });
	EXPECT_EQ(default_cpu_mask_to_apicid_and(&none, &all, &dest), -EINVAL);

	struct cpumask ret;
	flat_vector_allocation_domain(5, &ret, &all);
	EXPECT_EQ(cpumask_bits(&ret)[0], 0xFFUL);
	EXPECT_EQ(cpumask_bits(&ret)[1], 0UL);
	default_vector_allocation_domain(5, &ret, &all);
	EXPECT_EQ(cpumask_bits(&ret)[0], 1UL << 5);
}

/* The first online CPU of the mask gives the cluster and its member bit;
 * without one the destination is refused.  (The host has one copy of each
 * per-CPU variable, so members of two clusters cannot be told apart here.) */
TEST_F(Choice, ClusterDestinations)
{
	online({ 0, 1 });
	x86_cpu_to_logical_apicid = 0x00010002;
	unsigned int dest = 0;
	struct cpumask m = mask_of({ 0, 1 });
	struct cpumask all = CPU_MASK_ALL;

	EXPECT_EQ(x2apic_cpu_mask_to_apicid_and(&m, &all, &dest), 0);
	EXPECT_EQ(dest, 0x00010002u);
	struct cpumask none = mask_of({ 4 });
	EXPECT_EQ(x2apic_cpu_mask_to_apicid_and(&none, &all, &dest), -EINVAL);
}

TEST_F(Choice, IdsAndPackages)
{
	EXPECT_EQ(default_apic_id_valid(254), 1);
	EXPECT_EQ(default_apic_id_valid(255), 0);
	EXPECT_EQ(x2apic_apic_id_valid(0x12345), 1);
	EXPECT_EQ(flat_get_apic_id(0x0f000000), 0xfu);
	EXPECT_EQ(set_apic_id(0xf), 0x0f000000ul);
	EXPECT_EQ(flat_phys_pkg_id(0x13, 4), 1);
	EXPECT_EQ(apic_noop.probe(), 0);
	host_apic_regs[APIC_ID] = 3u << 24;
	EXPECT_EQ(flat_apic_id_registered(), 0);
	set_bit(3, phys_cpu_present_map.mask);
	EXPECT_EQ(flat_apic_id_registered(), 1);
}

/* Interrupt commands as each driver sends them.  (One copy of each per-CPU
 * variable on the host: every CPU has the same APIC id here.) */
class Ipi : public ::testing::Test {
protected:
	void SetUp() override
	{
		apic_env_reset(NR_CPUS, 0);
		host_log.clear();
	}
	std::vector<std::pair<u32, u32>> sent(struct apic *drv, void (*send)(struct apic *))
	{
		kovra::apic = drv;
		host_icr_writes.clear();
		host_apic_regs[APIC_ICR2] = 0;
		send(drv);
		return host_icr_writes;
	}
};

using Icr = std::vector<std::pair<u32, u32>>;

TEST_F(Ipi, XapicSenders)
{
	online({ 0, 1, 2, 5 });
	x86_cpu_to_apicid = 7;
	static const struct {
		const char *what;
		struct apic *drv;
		void (*send)(struct apic *);
		Icr want;
	} cases[] = {
		/* Logical: one command with the CPU set in ICR2; only the low
		 * eight bits of the set reach the hardware. */
		{ "flat mask", &apic_flat,
		  [](struct apic *a) {
			  struct cpumask m = mask_of({ 1, 2, 9 });
			  a->send_IPI_mask(&m, 0x41);
		  },
		  { { 0x841, 0x06 } } },
		{ "flat mask but self", &apic_flat,
		  [](struct apic *a) {
			  struct cpumask m = mask_of({ 0, 2 });
			  a->send_IPI_mask_allbutself(&m, 0x41);
		  },
		  { { 0x841, 0x04 } } },
		{ "flat all but self", &apic_flat, [](struct apic *a) { a->send_IPI_allbutself(0xfd); },
		  { { 0x8fd, 0x26 } } },
		/* All: the shorthand, ICR2 untouched, unless it is an NMI. */
		{ "flat all", &apic_flat, [](struct apic *a) { a->send_IPI_all(0xfc); },
		  { { 0x808fc, 0 } } },
		{ "flat all NMI", &apic_flat, [](struct apic *a) { a->send_IPI_all(2); },
		  { { 0xc00, 0x27 } } },
		{ "flat single", &apic_flat, [](struct apic *a) { a->send_IPI(2, 0xfb); },
		  { { 0x8fb, 0x04 } } },
		{ "self", &apic_flat, [](struct apic *a) { a->send_IPI_self(0xf6); },
		  { { 0x400f6, 0 } } },
		/* Physical: one command per CPU to its APIC id, never a
		 * shorthand, so offline CPUs stay undisturbed. */
		{ "phys all", &apic_physflat, [](struct apic *a) { a->send_IPI_all(0xfc); },
		  { { 0xfc, 7 }, { 0xfc, 7 }, { 0xfc, 7 }, { 0xfc, 7 } } },
		{ "phys all but self", &apic_physflat,
		  [](struct apic *a) { a->send_IPI_allbutself(0xfc); },
		  { { 0xfc, 7 }, { 0xfc, 7 }, { 0xfc, 7 } } },
		{ "phys NMI", &apic_physflat, [](struct apic *a) { a->send_IPI(3, 2); },
		  { { 0x400, 7 } } },
		/* x2APIC physical: one MSR write per CPU, NMI as delivery mode. */
		{ "x2apic phys mask but self", &apic_x2apic_phys,
		  [](struct apic *a) {
			  struct cpumask m = mask_of({ 0, 1, 2 });
			  a->send_IPI_mask_allbutself(&m, 2);
		  },
		  { { 0x400, 7 }, { 0x400, 7 } } },
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		EXPECT_EQ(sent(tc.drv, tc.send), tc.want);
	}
}

/* A flat all-but-self with only the sender online sends nothing at all. */
TEST_F(Ipi, FlatAloneSendsNothing)
{
	online({ 0 });
	EXPECT_TRUE(sent(&apic_flat, [](struct apic *a) { a->send_IPI_allbutself(0xfd); }).empty());
}

/* An NMI waits for the ICR with the bounded wait; other vectors do not. */
TEST_F(Ipi, NmiWaitIsBounded)
{
	online({ 0, 1 });
	sent(&apic_physflat, [](struct apic *a) { a->send_IPI(1, 0x41); });
	EXPECT_EQ(host_safe_icr_waits, 0);
	sent(&apic_physflat, [](struct apic *a) { a->send_IPI(1, 2); });
	EXPECT_EQ(host_safe_icr_waits, 1);
}

/* Cluster sends: the sender alone in its cluster's part of the mask costs
 * no write; otherwise one logical write covers the cluster. */
TEST_F(Ipi, ClusterSends)
{
	online({ 0, 1 });
	x86_cpu_to_logical_apicid = 0x00020001;
	cpus_in_cluster = mask_of({ 0, 1 });
	EXPECT_TRUE(sent(&apic_x2apic_cluster, [](struct apic *a) {
			    struct cpumask m = mask_of({ 0 });
			    a->send_IPI_mask_allbutself(&m, 0x41);
		    }).empty());
	EXPECT_EQ(sent(&apic_x2apic_cluster, [](struct apic *a) { a->send_IPI_all(2); }),
		  (Icr{ { 0xc00, 0x00020001 } }));
	EXPECT_EQ(sent(&apic_x2apic_cluster, [](struct apic *a) { a->send_IPI(1, 0x41); }),
		  (Icr{ { 0x841, 0x00020001 } }));
}

/* The back trace raises an NMI at the CPUs asked for. */
TEST_F(Ipi, BacktraceRaisesNmi)
{
	online({ 0, 1, 2 });
	x86_cpu_to_apicid = 4;
	kovra::apic = &apic_physflat;
	struct cpumask m = mask_of({ 0, 2 });
	arch_trigger_cpumask_backtrace(&m, true);
	EXPECT_EQ(host_icr_writes, (Icr{ { 0x400, 4 } }));
}

TEST_F(Ipi, WatchdogPeriod)
{
	cpu_khz = 2000000;
	EXPECT_EQ(hw_nmi_get_sample_period(10), 20000000000ULL);
	cpu_khz = 0;
}

} // namespace
