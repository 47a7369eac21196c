// Host tests of the real-mode trampoline's copy: the relocation list the
// blob carries against the code it describes, at a fixed low address.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "host_asm.h"

#include <asm/realmode.h>


namespace {

constexpr uint32_t kBase = 0x98000;

struct Copy {
	std::vector<unsigned char> mem;
	struct ::real_mode_header hdr;

	explicit Copy(uint32_t phys)
	{
		size_t size = (size_t)(::real_mode_blob_end - ::real_mode_blob);
		mem.assign((size + 4095) & ~(size_t)4095, 0xcc);
		kovra::setup_real_mode_copy(mem.data(), phys, ::real_mode_blob, size, ::real_mode_relocs);
		memcpy(&hdr, mem.data(), sizeof(hdr));
	}
	uint32_t u32_at(uint32_t off) const
	{
		uint32_t v;
		memcpy(&v, mem.data() + off, 4);
		return v;
	}
	uint16_t u16_at(uint32_t off) const
	{
		uint16_t v;
		memcpy(&v, mem.data() + off, 2);
		return v;
	}
};

TEST(RealMode, HeaderFieldsBecomePhysicalAddressesInsideTheCopy)
{
	Copy c(kBase);
	size_t size = c.mem.size();
	const uint32_t fields[] = { c.hdr.text_start, c.hdr.ro_end, c.hdr.trampoline_start,
				    c.hdr.trampoline_status, c.hdr.trampoline_header,
				    c.hdr.trampoline_pgd, c.hdr.wakeup_start, c.hdr.wakeup_header,
				    c.hdr.machine_real_restart_asm };
	for (uint32_t f : fields) {
		EXPECT_GE(f, kBase);
		EXPECT_LT(f, kBase + size);
	}
	// A STARTUP IPI names a page: the entry must start one.
	EXPECT_EQ(c.hdr.trampoline_start % 4096, 0u);
	EXPECT_EQ(c.hdr.trampoline_pgd % 4096, 0u);
	// Code and data lie on separate pages, as the protections assume.
	EXPECT_LE(c.hdr.text_start, c.hdr.trampoline_start);
	EXPECT_LE(c.hdr.trampoline_start, c.hdr.ro_end);
	EXPECT_GE(c.hdr.trampoline_status, (c.hdr.ro_end + 4095) & ~4095u);
	EXPECT_GE(c.hdr.trampoline_header, (c.hdr.ro_end + 4095) & ~4095u);
}

TEST(RealMode, SegmentAndLinearFieldsFollowTheCopy)
{
	const uint32_t *r = ::real_mode_relocs;
	uint32_t nseg = *r++;
	std::vector<uint32_t> seg(r, r + nseg);
	r += nseg;
	uint32_t nlin = *r++;
	std::vector<uint32_t> lin(r, r + nlin);

	Copy zero(0), at(kBase);
	ASSERT_GE(nseg, 1u);
	ASSERT_GE(nlin, 9u);	// at least the nine relocated header words
	for (uint32_t off : seg)
		EXPECT_EQ(at.u16_at(off), kBase >> 4) << "segment field at " << off;
	for (uint32_t off : lin)
		EXPECT_EQ(at.u32_at(off), zero.u32_at(off) + kBase) << "linear field at " << off;

	// Every byte outside the listed fields is the same wherever the copy lies.
	std::vector<bool> listed(at.mem.size());
	for (uint32_t off : seg)
		listed[off] = listed[off + 1] = true;
	for (uint32_t off : lin)
		for (int i = 0; i < 4; i++)
			listed[off + i] = true;
	for (size_t i = 0; i < at.mem.size(); i++)
		if (!listed[i])
			ASSERT_EQ(at.mem[i], zero.mem[i]) << "unlisted byte at " << i;
}

TEST(RealMode, FarJumpsLandOnTheirCodeInTheCopy)
{
	Copy c(kBase);
	const unsigned char *entry = c.mem.data() + (c.hdr.trampoline_start - kBase);
	// The entry disables interrupts and writes the caches back first.
	EXPECT_EQ(entry[0], 0xfa);				// cli
	EXPECT_EQ(entry[1], 0x0f);				// wbinvd
	EXPECT_EQ(entry[2], 0x09);
	EXPECT_EQ(entry[3], 0xb8);				// movw $segment, %ax
	uint16_t seg;
	memcpy(&seg, entry + 4, 2);
	EXPECT_EQ(seg, kBase >> 4);

	// Both far jumps (66 ea / ea) aim inside the code page of the copy.
	int jumps = 0;
	for (uint32_t off = c.hdr.trampoline_start - kBase; off + 7 < c.hdr.ro_end - kBase; off++) {
		const unsigned char *p = c.mem.data() + off;
		uint32_t target;
		uint16_t sel;
		if (p[0] == 0x66 && p[1] == 0xea) {
			memcpy(&target, p + 2, 4);
			memcpy(&sel, p + 6, 2);
			if (sel != 0x08)
				continue;
		} else if (p[0] == 0xea) {
			memcpy(&target, p + 1, 4);
			memcpy(&sel, p + 5, 2);
			if (sel != 0x10)
				continue;
		} else {
			continue;
		}
		EXPECT_GE(target, c.hdr.trampoline_start);
		EXPECT_LT(target, c.hdr.ro_end);
		jumps++;
	}
	EXPECT_EQ(jumps, 2);
}

} // namespace
