// Paravirtual call sites: the records the wrappers emit, the slot order of
// the tables, the generic and native patchers, and apply_paravirt over
// sites in ordinary memory.
#include <gtest/gtest.h>
#include <self_section.h>

#include "shim/patching_env.h"

#include <asm/alternative.h>
#include <asm/paravirt.h>
#include <asm/text-patching.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace kovra;

namespace {

using Bytes = std::vector<u8>;

// Distinct stand-in operations: their addresses are what the patchers
// see in the slots.
extern "C" void pv_test_op_a(void) {}
extern "C" void pv_test_op_b(void) {}
extern "C" void pv_test_unlock(void) {}

// Sites lie in this program's data, within reach of a 32-bit displacement
// from its code, as kernel text is.
u8 site_mem[64];

s32 rel32_at(const u8 *p)
{
	s32 d;
	memcpy(&d, p, 4);
	return d;
}

class Paravirt : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_patching.reset();
		ideal_nops = p6_nops;
		noreplace_paravirt = 0;
		memset(&kovra::pv_init_ops, 0, sizeof(kovra::pv_init_ops));
		memset(&kovra::pv_time_ops, 0, sizeof(kovra::pv_time_ops));
		memset(&kovra::pv_cpu_ops, 0, sizeof(kovra::pv_cpu_ops));
		memset(&kovra::pv_irq_ops, 0, sizeof(kovra::pv_irq_ops));
		memset(&kovra::pv_mmu_ops, 0, sizeof(kovra::pv_mmu_ops));
		memset(&kovra::pv_lock_ops, 0, sizeof(kovra::pv_lock_ops));
		kovra::pv_init_ops.patch = native_patch;
		kovra::pv_cpu_ops.read_cr4 = (unsigned long (*)(void))pv_test_op_a;
		kovra::pv_cpu_ops.iret = pv_test_op_b;
		kovra::pv_cpu_ops.usergs_sysret64 = pv_test_op_b;
		kovra::pv_cpu_ops.alloc_ldt = (void (*)(struct desc_struct *, unsigned int))_paravirt_nop;
		kovra::pv_mmu_ops.pte_val.func = (void *)_paravirt_ident_64;
		kovra::pv_mmu_ops.read_cr2 = (unsigned long (*)(void))pv_test_op_a;
		kovra::pv_lock_ops.queued_spin_unlock.func = (void *)pv_test_unlock;
		site_addr = (unsigned long)site_mem;
	}

	// Patches one site of length len at site_mem; returns the bytes used
	// and leaves the buffer in out.
	unsigned int patch(unsigned int type, unsigned int len, u16 clobbers = CLBR_ANY)
	{
		memset(buf, 0xcc, sizeof(buf));
		return kovra::pv_init_ops.patch((u8)type, clobbers, buf, site_addr, len);
	}

	unsigned long site_addr;
	u8 buf[32];
};

TEST_F(Paravirt, PatchTypesFollowTheTableOrder)
{
	// A marker in every pointer of the six tables, read back by type.
	void **tables[] = { (void **)&kovra::pv_init_ops, (void **)&kovra::pv_time_ops, (void **)&kovra::pv_cpu_ops,
			    (void **)&kovra::pv_irq_ops, (void **)&kovra::pv_mmu_ops, (void **)&kovra::pv_lock_ops };
	size_t sizes[] = { sizeof(kovra::pv_init_ops), sizeof(kovra::pv_time_ops), sizeof(kovra::pv_cpu_ops),
			   sizeof(kovra::pv_irq_ops), sizeof(kovra::pv_mmu_ops), sizeof(kovra::pv_lock_ops) };
	uintptr_t n = 0;
	for (int t = 0; t < 6; t++)
		for (size_t i = 0; i < sizes[t] / sizeof(void *); i++)
			tables[t][i] = (void *)(0x1000 + n++);
	EXPECT_EQ(n, 91u);
	for (unsigned type = 0; type < 91; type++)
		EXPECT_EQ(get_call_destination((u8)type), (void *)(uintptr_t)(0x1000 + type));
	EXPECT_EQ(get_call_destination(91), nullptr);
	EXPECT_EQ(kovra::pv_mmu_ops.read_cr2, (void *)(0x1000 + 47));
	EXPECT_EQ(kovra::pv_lock_ops.queued_spin_unlock.func, (void *)(0x1000 + 88));
	EXPECT_EQ(kovra::pv_mmu_ops.set_fixmap, (void *)(0x1000 + 86));
}

TEST_F(Paravirt, NativeTemplates)
{
	struct Case {
		unsigned type;
		Bytes insn;
	} cases[] = {
		{ 5, { 0x0f, 0x06 } },
		{ 27, { 0x0f, 0x09 } },
		{ 35, { 0x0f, 0x01, 0xf8, 0x48, 0x0f, 0x07 } },
		{ 37, { 0x0f, 0x01, 0xf8 } },
		{ 40, { 0x9c, 0x58 } },
		{ 41, { 0x57, 0x9d } },
		{ 42, { 0xfa } },
		{ 43, { 0xfb } },
		{ 47, { 0x0f, 0x20, 0xd0 } },
		{ 49, { 0x0f, 0x20, 0xd8 } },
		{ 50, { 0x0f, 0x22, 0xdf } },
		{ 56, { 0x0f, 0x01, 0x3f } },
		{ 88, { 0xc6, 0x07, 0x00 } },
	};
	for (const Case &c : cases) {
		// A 6-byte site: the whole template fits.
		EXPECT_EQ(patch(c.type, 6), c.insn.size()) << c.type;
		EXPECT_EQ(Bytes(buf, buf + c.insn.size()), c.insn) << c.type;
		// A site shorter than the template stays.
		if (c.insn.size() > 1) {
			EXPECT_EQ(patch(c.type, (unsigned)c.insn.size() - 1), c.insn.size() - 1) << c.type;
			EXPECT_EQ(buf[0], 0xcc) << c.type;
		}
	}
}

TEST_F(Paravirt, DefaultPatching)
{
	// A plain slot becomes a direct call.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.read_cr4), 6), 5u);
	EXPECT_EQ(buf[0], 0xe8);
	EXPECT_EQ(site_addr + 5 + rel32_at(buf + 1), (unsigned long)pv_test_op_a);
	// ... only if the site lets it clobber everything, and has room.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.read_cr4), 6, CLBR_RET_REG), 6u);
	EXPECT_EQ(buf[0], 0xcc);
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.read_cr4), 4), 4u);
	// iret and sysret are reached by jumps.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.iret), 6), 5u);
	EXPECT_EQ(buf[0], 0xe9);
	EXPECT_EQ(site_addr + 5 + rel32_at(buf + 1), (unsigned long)pv_test_op_b);
	// A no-op slot leaves nothing.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.alloc_ldt), 6), 0u);
	// The identity becomes one move.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_mmu_ops.pte_val), 6), 3u);
	EXPECT_EQ(Bytes(buf, buf + 3), Bytes({ 0x48, 0x89, 0xf8 }));
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_mmu_ops.pte_val), 2), 2u);
	kovra::pv_mmu_ops.pte_val.func = (void *)_paravirt_ident_32;
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_mmu_ops.pte_val), 6), 2u);
	EXPECT_EQ(Bytes(buf, buf + 2), Bytes({ 0x89, 0xf8 }));
	// A missing operation traps where it is called, when there is room.
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.write_cr4), 6), 2u);
	EXPECT_EQ(Bytes(buf, buf + 2), Bytes({ 0x0f, 0x0b }));
	EXPECT_EQ(patch(PARAVIRT_PATCH(pv_cpu_ops.write_cr4), 1), 1u);
	EXPECT_EQ(buf[0], 0xcc);
}

TEST_F(Paravirt, InlineUnlockOnlyForTheNativeLock)
{
	host_patching.native_spin_unlock = false;
	// A guest's unlock: a direct call where the site allows it ...
	EXPECT_EQ(patch(88, 6), 5u);
	EXPECT_EQ(buf[0], 0xe8);
	EXPECT_EQ(site_addr + 5 + rel32_at(buf + 1), (unsigned long)pv_test_unlock);
	// ... and the indirect call where the site lets only the result go.
	EXPECT_EQ(patch(88, 6, CLBR_RET_REG), 6u);
	EXPECT_EQ(buf[0], 0xcc);
}

// Sites in this program's data with their records.
u8 pv_text[64];

struct PvImage {
	u8 *text = pv_text;
	paravirt_patch_site sites[4];
	int n = 0;

	PvImage() { memset(text, 0xcc, sizeof(pv_text)); }
	void add(size_t at, u8 type, u8 len, u16 clobbers = CLBR_ANY)
	{
		sites[n].instr = text + at;
		sites[n].instrtype = type;
		sites[n].len = len;
		sites[n].clobbers = clobbers;
		n++;
	}
	void apply() { apply_paravirt(sites, sites + n); }
};

TEST_F(Paravirt, ApplyFillsTheRestWithNops)
{
	PvImage img;
	img.add(0, PARAVIRT_PATCH(pv_mmu_ops.read_cr2), 6);
	img.add(8, PARAVIRT_PATCH(pv_cpu_ops.alloc_ldt), 6);
	img.add(16, PARAVIRT_PATCH(pv_cpu_ops.iret), 6);
	img.apply();
	EXPECT_EQ(Bytes(img.text, img.text + 6), Bytes({ 0x0f, 0x20, 0xd0, 0x0f, 0x1f, 0x00 }));
	EXPECT_EQ(Bytes(img.text + 8, img.text + 14), Bytes({ 0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00 }));
	EXPECT_EQ(img.text[16], 0xe9);
	EXPECT_EQ(img.text + 21 + rel32_at(img.text + 17), (u8 *)pv_test_op_b);
	EXPECT_EQ(img.text[21], 0x90);
	EXPECT_EQ(img.text[6], 0xcc);
	EXPECT_EQ(host_patching.early_pokes.size(), 3u);
}

TEST_F(Paravirt, NoreplaceParavirtKeepsTheSites)
{
	PvImage img;
	img.add(0, PARAVIRT_PATCH(pv_mmu_ops.read_cr2), 6);
	noreplace_paravirt = 1;
	img.apply();
	EXPECT_EQ(img.text[0], 0xcc);
	EXPECT_TRUE(host_patching.early_pokes.empty());
}

unsigned int overlong_patch(u8 type, u16 clobbers, void *insnbuf, unsigned long addr, unsigned int len)
{
	return len + 1;
}

TEST_F(Paravirt, BrokenSitesAndPatchersAreFatal)
{
	EXPECT_DEATH(
		{
			PvImage img;
			img.add(0, 5, 255);
			img.apply();
		},
		"kernel BUG");
	EXPECT_DEATH(
		{
			kovra::pv_init_ops.patch = overlong_patch;
			PvImage img;
			img.add(0, 5, 6);
			img.apply();
		},
		"kernel BUG");
}

// ------------------------------------------------ records of the wrappers


// Sites that are only assembled, never run.
[[gnu::used]] unsigned long emit_pv_sites(unsigned long v, gate_desc *idt, const gate_desc *g)
{
	unsigned long r = read_cr2();
	write_cr3(v);
	write_idt_entry(idt, 3, g);
	return r + __read_cr4();
}

struct PvRecord {
	u8 type, len;
	u16 clobbers;
	const u8 *site;
};

std::vector<PvRecord> records_in(const void *fn, size_t size)
{
	std::vector<PvRecord> out;
	auto sec = find_section(".parainstructions");
	const paravirt_patch_site *p = (const paravirt_patch_site *)sec.first;
	const paravirt_patch_site *end = (const paravirt_patch_site *)(sec.first + sec.second);
	for (; p < end; p++)
		if (p->instr >= (const u8 *)fn && p->instr < (const u8 *)fn + size)
			out.push_back({ p->instrtype, p->len, p->clobbers, p->instr });
	return out;
}

TEST(ParavirtSites, RecordsNameTheSlotAndTheSite)
{
	EXPECT_EQ(sizeof(paravirt_patch_site), 16u);
	std::vector<PvRecord> recs = records_in((const void *)emit_pv_sites, 512);
	ASSERT_EQ(recs.size(), 4u);
	struct Want {
		u8 type;
		const void *slot;
	} want[] = {
		{ 47, &kovra::pv_mmu_ops.read_cr2 },
		{ 50, &kovra::pv_mmu_ops.write_cr3 },
		{ 22, &kovra::pv_cpu_ops.write_idt_entry },
		{ 8, &kovra::pv_cpu_ops.read_cr4 },
	};
	for (const Want &w : want) {
		bool found = false;
		for (const PvRecord &r : recs) {
			if (r.type != w.type)
				continue;
			found = true;
			EXPECT_EQ(r.len, 6);
			EXPECT_EQ(r.clobbers, CLBR_ANY);
			// call *slot(%rip)
			EXPECT_EQ(r.site[0], 0xff);
			EXPECT_EQ(r.site[1], 0x15);
			EXPECT_EQ(r.site + 6 + rel32_at(r.site + 2), (const u8 *)w.slot);
		}
		EXPECT_TRUE(found) << (int)w.type;
	}
}


} // namespace
