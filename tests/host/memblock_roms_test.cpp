/* The legacy BIOS pieces on the host: the option-ROM scan over a fake ROM
 * area (signatures, lengths, checksums, unreadable bytes, the extension
 * ROM's bound), the BIOS-region reservation from the BIOS data area, the
 * Simple Boot Flag and the clipping of allocator windows. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <kovra/ioport.h>
#include <kovra/memblock.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/x86_init.h>

namespace kovra {
extern std::string host_log;
extern unsigned long host_probe_fault_lo, host_probe_fault_hi;
extern unsigned char host_cmos[128];
extern int host_cmos_writes;
extern int sbf_port;
extern struct resource system_rom_resource, extension_rom_resource, video_rom_resource;
extern struct resource adapter_rom_resources[6];

void probe_roms(void);
bool romsignature(const unsigned char *rom);
bool romchecksum(const unsigned char *rom, unsigned long length);
void reserve_bios_regions(void);
int sbf_init(void);

unsigned long page_offset_base;
unsigned long phys_base;
static struct e820map host_map;
struct e820map *e820 = &host_map;
} // namespace kovra

using namespace kovra;

namespace {

using kovra::memblock;

constexpr size_t ARENA_SIZE = 2 << 20;

unsigned char *phys(unsigned long pa)
{
	return (unsigned char *)(page_offset_base + pa);
}

/* A ROM image of len bytes at pa: signature, length byte (in 512-byte
 * units), filler, and a last byte that makes the sum 0 unless told not to. */
void put_rom(unsigned long pa, unsigned long len, unsigned char len_byte, bool good_sum = true)
{
	unsigned char *p = phys(pa);
	unsigned char sum = 0;

	p[0] = 0x55;
	p[1] = 0xaa;
	p[2] = len_byte;
	for (unsigned long i = 3; i < len - 1; i++)
		p[i] = (unsigned char)(i * 7 + pa / 2048);
	for (unsigned long i = 0; i < len - 1; i++)
		sum += p[i];
	p[len - 1] = (unsigned char)(-sum + (good_sum ? 0 : 1));
}

/* Sets the byte at fix so that [start, start + len) sums to 0. */
void fix_sum(unsigned long start, unsigned long len, unsigned long fix)
{
	unsigned char sum = 0;

	phys(fix)[0] = 0;
	for (unsigned long i = 0; i < len; i++)
		sum += phys(start)[i];
	phys(fix)[0] = (unsigned char)-sum;
}

std::string tree()
{
	std::string s;
	char buf[96];
	for (const struct resource *c = iomem_resource.child; c; c = c->sibling) {
		snprintf(buf, sizeof(buf), "%llx-%llx %s\n", (unsigned long long)c->start,
			 (unsigned long long)c->end, c->name);
		s += buf;
	}
	return s;
}

struct Legacy : ::testing::Test {
	static inline struct resource video0, ext0, sys0, adapters0[6];

	static void SetUpTestSuite()
	{
		void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
				   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(arena, MAP_FAILED);
		page_offset_base = (unsigned long)arena;
		video0 = video_rom_resource;
		ext0 = extension_rom_resource;
		sys0 = system_rom_resource;
		memcpy(adapters0, adapter_rom_resources, sizeof(adapters0));
	}
	static void TearDownTestSuite()
	{
		munmap((void *)page_offset_base, ARENA_SIZE);
	}

	void SetUp() override
	{
		memset(phys(0), 0, ARENA_SIZE);
		video_rom_resource = video0;
		extension_rom_resource = ext0;
		system_rom_resource = sys0;
		memcpy(adapter_rom_resources, adapters0, sizeof(adapters0));
		iomem_resource.child = nullptr;
		iomem_resource.end = ~(resource_size_t)0;
		host_probe_fault_lo = host_probe_fault_hi = 0;
		host_log.clear();
		memblock.reserved.cnt = 1;
		memblock.reserved.total_size = 0;
		memblock.reserved.regions[0] = {};
	}
};

/* ---------------------------------------------------------------- ROMs */

TEST_F(Legacy, SignatureAndChecksum)
{
	put_rom(0xc0000, 1024, 2);
	EXPECT_TRUE(romsignature(phys(0xc0000)));
	EXPECT_FALSE(romsignature(phys(0xc0001)));
	EXPECT_TRUE(romchecksum(phys(0xc0000), 1024));
	EXPECT_FALSE(romchecksum(phys(0xc0000), 1023));
	EXPECT_TRUE(romchecksum(phys(0xc0000), 0));

	/* One unreadable byte fails the check, even if the sum would fit. */
	host_probe_fault_lo = 0xc0200;
	host_probe_fault_hi = 0xc0201;
	EXPECT_FALSE(romchecksum(phys(0xc0000), 1024));
	EXPECT_TRUE(romchecksum(phys(0xc0000), 0x200) == false);
	host_probe_fault_lo = 0xc0000;
	host_probe_fault_hi = 0xc0001;
	EXPECT_FALSE(romsignature(phys(0xc0000)));

	/* Long ROMs are read in pieces: a fault in the last byte fails, one
	 * just past the end is never touched, whatever the length's
	 * remainder. */
	for (unsigned long len : { 300UL, 512UL, 4097UL }) {
		host_probe_fault_lo = host_probe_fault_hi = 0;
		put_rom(0xd0000, len, 1);
		host_probe_fault_lo = 0xd0000 + len;
		host_probe_fault_hi = host_probe_fault_lo + 1;
		EXPECT_TRUE(romchecksum(phys(0xd0000), len)) << len;
		host_probe_fault_lo = 0xd0000 + len - 1;
		host_probe_fault_hi = host_probe_fault_lo + 1;
		EXPECT_FALSE(romchecksum(phys(0xd0000), len)) << len;
		host_probe_fault_lo = host_probe_fault_hi = 0;
		put_rom(0xd0000, len, 1, false);
		EXPECT_FALSE(romchecksum(phys(0xd0000), len)) << len;
	}
}

TEST_F(Legacy, NoRomsStillPublishTheSystemRom)
{
	probe_roms();
	EXPECT_EQ(tree(), "f0000-fffff System ROM\n");
	const struct resource *sys = iomem_resource.child;
	EXPECT_EQ(sys->flags, 0x80004200UL);
}

TEST_F(Legacy, ScanCases)
{
	struct Case {
		const char *what;
		void (*setup)();
		const char *tree;
	} cases[] = {
		{ "video ROM with its length",
		  [] { put_rom(0xc0000, 0x6000, 0x30); },
		  "c0000-c5fff Video ROM\nf0000-fffff System ROM\n" },
		{ "video ROM with a bad checksum keeps the default end",
		  [] { put_rom(0xc0800, 0x6000, 0x30, false); },
		  "c0800-c7fff Video ROM\nf0000-fffff System ROM\n" },
		{ "video ROM whose length byte cannot be read is skipped",
		  [] {
			  put_rom(0xc0000, 0x1000, 0x08);
			  put_rom(0xc1000, 0x1000, 0x08);
			  host_probe_fault_lo = 0xc0002;
			  host_probe_fault_hi = 0xc0003;
		  },
		  "c1000-c1fff Video ROM\nf0000-fffff System ROM\n" },
		{ "adapters after a long video ROM, on 2 KiB steps",
		  [] {
			  put_rom(0xc0000, 0x9000, 0x48);	/* to 0xc8fff */
			  put_rom(0xc9000, 0x1200, 0x09);	/* to 0xca1ff */
			  put_rom(0xca800, 0x800, 0x04);
			  put_rom(0xcb800, 0x800, 0x04, false);	/* bad sum */
			  put_rom(0xcc000, 0x800, 0x00);	/* no length */
		  },
		  "c0000-c8fff Video ROM\nc9000-ca1ff Adapter ROM\nca800-cafff Adapter ROM\n"
		  "f0000-fffff System ROM\n" },
		{ "a signature inside an adapter ROM is not scanned",
		  [] {
			  put_rom(0xc8000, 0x2000, 0x10);
			  put_rom(0xc8800, 0x800, 0x04);
		  },
		  "c8000-c9fff Adapter ROM\nf0000-fffff System ROM\n" },
		{ "an adapter reaching past a valid extension ROM is ignored",
		  [] {
			  /* Both valid, overlapping in [0xe0000, 0xe0800). */
			  put_rom(0xe0000, 0x10000, 0x00);
			  put_rom(0xdf800, 0x1000, 0x08);
			  phys(0xe0000)[0] = 0x55;
			  phys(0xe0000)[1] = 0xaa;
			  fix_sum(0xdf800, 0x1000, 0xdf900);
			  fix_sum(0xe0000, 0x10000, 0xeffff);
			  put_rom(0xd0000, 0x800, 0x04);
		  },
		  "d0000-d07ff Adapter ROM\ne0000-effff Extension ROM\nf0000-fffff System ROM\n" },
		{ "without the extension ROM the same adapter fits",
		  [] {
			  put_rom(0xe0000, 0x10000, 0x00, false);
			  put_rom(0xdf000, 0x2000, 0x10);
		  },
		  "df000-e0fff Adapter ROM\nf0000-fffff System ROM\n" },
		{ "six adapters at most",
		  [] {
			  for (unsigned long a = 0xc8000; a < 0xc8000 + 8 * 0x1000; a += 0x1000)
				  put_rom(a, 0x800, 0x04);
		  },
		  "c8000-c87ff Adapter ROM\nc9000-c97ff Adapter ROM\nca000-ca7ff Adapter ROM\n"
		  "cb000-cb7ff Adapter ROM\ncc000-cc7ff Adapter ROM\ncd000-cd7ff Adapter ROM\n"
		  "f0000-fffff System ROM\n" },
	};

	for (auto &c : cases) {
		SetUp();
		c.setup();
		probe_roms();
		EXPECT_EQ(tree(), c.tree) << c.what;
	}
}

/* ------------------------------------------------------- BIOS regions */

TEST_F(Legacy, BiosRegionStart)
{
	struct {
		unsigned short kb, ebda_seg;
		int platform;
		u64 start;	/* 0: nothing reserved */
	} cases[] = {
		{ 639, 0, 1, 0x9f000 },
		{ 636, 0, 1, 0x9f000 },
		{ 600, 0, 1, 600 << 10 },
		{ 0, 0, 1, 0x9f000 },
		{ 640, 0, 1, 0x9f000 },		/* above the plausible end */
		{ 100, 0, 1, 0x9f000 },		/* below 128 KiB */
		{ 0, 0x9fc0, 1, 0x9f000 },	/* EBDA not below the start */
		{ 0, 0x9e00, 1, 0x9e000 },
		{ 600, 0x9e00, 1, 600 << 10 },
		{ 639, 0x1000, 1, 0x9f000 },	/* EBDA below 128 KiB: ignored */
		{ 639, 0x9e00, 0, 0 },		/* the platform has no BIOS regions */
	};

	for (auto &c : cases) {
		SetUp();
		memcpy(phys(0x413), &c.kb, 2);
		memcpy(phys(0x40e), &c.ebda_seg, 2);
		x86_platform.legacy.reserve_bios_regions = c.platform;
		reserve_bios_regions();
		if (c.start) {
			EXPECT_EQ(memblock.reserved.cnt, 1u);
			EXPECT_EQ(memblock.reserved.regions[0].base, c.start) << c.kb << " " << c.ebda_seg;
			EXPECT_EQ(memblock.reserved.regions[0].base + memblock.reserved.regions[0].size,
				  0x100000u);
		} else {
			EXPECT_EQ(memblock_reserved_size(), 0u);
		}
	}
}

/* ------------------------------------------------------ boot flag */

TEST_F(Legacy, SimpleBootFlag)
{
	struct {
		unsigned char in, out;
		bool warned;
	} cases[] = {
		{ 0x83, 0x01, false },	/* PnP, booting, parity: valid */
		{ 0x00, 0x80, true },	/* even parity */
		{ 0x01, 0x01, false },
		{ 0x80, 0x80, false },
		{ 0x86, 0x80, false },	/* booting and diagnostics cleared */
		{ 0x09, 0x01, true },	/* a reserved bit */
		{ 0xff, 0x01, true },
	};
	char want[128];

	for (auto &c : cases) {
		host_log.clear();
		sbf_port = 0x41;
		host_cmos[0x41] = c.in;
		EXPECT_EQ(sbf_init(), 0);
		EXPECT_EQ(host_cmos[0x41], c.out) << std::hex << (int)c.in;
		snprintf(want, sizeof(want), "\0014Simple Boot Flag value 0x%x read from CMOS RAM was invalid\n",
			 c.in);
		EXPECT_EQ(host_log.find(want) != std::string::npos, c.warned) << std::hex << (int)c.in;
		snprintf(want, sizeof(want), "\0016Simple Boot Flag at 0x41 set to 0x%x\n", c.out);
		EXPECT_NE(host_log.find(want), std::string::npos) << host_log;
	}

	sbf_port = -1;
	int writes = host_cmos_writes;
	host_log.clear();
	EXPECT_EQ(sbf_init(), 0);
	EXPECT_EQ(host_cmos_writes, writes);
	EXPECT_EQ(host_log, "");
}

/* ------------------------------------------------ allocator windows */

TEST_F(Legacy, WindowsAvoidTheBiosRomAndTheFirmwareMap)
{
	const struct e820entry map[] = {
		{ 0, 0x9fc00, E820_RAM },
		{ 0x100000, 0x7ff00000, E820_RAM },
		{ 0xb0000000, 0x10000000, E820_RESERVED },
		{ 0xfec00000, 0x1000, E820_RESERVED },
	};
	e820->nr_map = 4;
	memcpy(e820->map, map, sizeof(map));

	struct {
		u64 start, end;
		unsigned long flags;
		u64 want_start, want_end;
	} cases[] = {
		{ 0xfe000000, 0xfebfffff, RESF_MEM, 0xfe000000, 0xfebfffff },
		{ 0xff000000, 0xffffffff, RESF_MEM, 0xff000000, 0xffdfffff },
		/* The BIOS ROM first, then the entry at 0xfec00000. */
		{ 0xfe000000, 0xffffffff, RESF_MEM, 0xfec01000, 0xffdfffff },
		/* Wholly inside an entry: empty, its start past its end. */
		{ 0xb1000000, 0xb1ffffff, RESF_MEM, 0xc0000000, 0xb1ffffff },
		/* The larger side stays: below here, above on a tie. */
		{ 0xfeb00000, 0xfec01fff, RESF_MEM, 0xfeb00000, 0xfebfffff },
		{ 0xfebff000, 0xfec01fff, RESF_MEM, 0xfec01000, 0xfec01fff },
		{ 0xfebfe000, 0xfec02fff, RESF_MEM, 0xfec01000, 0xfec02fff },
		{ 0x80000000, 0xafffffff, RESF_MEM, 0x80000000, 0xafffffff },
		/* I/O windows are left alone. */
		{ 0xb1000000, 0xb1ffffff, RESF_IO, 0xb1000000, 0xb1ffffff },
	};
	for (auto &c : cases) {
		struct resource r = { c.start, c.end, "window", c.flags };
		arch_remove_reservations(&r);
		EXPECT_EQ(r.start, c.want_start) << std::hex << c.start << "-" << c.end;
		EXPECT_EQ(r.end, c.want_end) << std::hex << c.start << "-" << c.end;
	}
}

} // namespace
