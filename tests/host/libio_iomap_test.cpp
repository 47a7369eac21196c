/* I/O cookies on memory-mapped registers (host memory stands in), the
 * invalid-cookie reports and their budget, PCI BAR mapping, the
 * fixed-width copies and the signature check.  Port cookies need the
 * processor's I/O instructions: the self-tests cover them. */
#include <gtest/gtest.h>
#include <string>
#include <kovra/iomap.h>
#include <kovra/pci.h>
#include <asm/io.h>
#include <string.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];

/* One PCI device with two BARs, and mappings that record what they were
 * asked for. */
struct bar { resource_size_t start, end; unsigned long flags; };
static bar host_bars[2];
static std::string host_map_kind;
static resource_size_t host_map_start;
static unsigned long host_map_len;
static void *host_unmapped;
resource_size_t pci_resource_start(struct pci_dev *, int b) { return host_bars[b].start; }
resource_size_t pci_resource_end(struct pci_dev *, int b) { return host_bars[b].end; }
unsigned long pci_resource_flags(struct pci_dev *, int b) { return host_bars[b].flags; }
static void *host_map(const char *kind, resource_size_t p, unsigned long n)
{
	host_map_kind = kind;
	host_map_start = p;
	host_map_len = n;
	return (void *)0xffffc90000001000UL;
}
void *ioremap_nocache(resource_size_t p, unsigned long n) { return host_map("uc", p, n); }
void *ioremap_wc(resource_size_t p, unsigned long n) { return host_map("wc", p, n); }
void iounmap(volatile void *addr) { host_unmapped = (void *)addr; }
}

using namespace kovra;

namespace {

TEST(Iomap, PortCookies)
{
	EXPECT_EQ(ioport_map(0x3f8, 8), (void *)0x103f8);
	EXPECT_EQ(ioport_map(0xffff, 1), (void *)0x1ffff);
	EXPECT_EQ(ioport_map(0x10000, 1), nullptr);
}

TEST(Iomap, MemoryMappedAccesses)
{
	alignas(8) unsigned char reg[16] = { 0x12, 0x34, 0x56, 0x78 };
	EXPECT_EQ(ioread8(reg), 0x12u);
	EXPECT_EQ(ioread16(reg), 0x3412u);
	EXPECT_EQ(ioread16be(reg), 0x1234u);
	EXPECT_EQ(ioread32(reg), 0x78563412u);
	EXPECT_EQ(ioread32be(reg), 0x12345678u);
	iowrite32be(0xa1b2c3d4, reg + 4);
	EXPECT_EQ(memcmp(reg + 4, "\xa1\xb2\xc3\xd4", 4), 0);
	iowrite16be(0x0102, reg + 8);
	EXPECT_EQ(memcmp(reg + 8, "\x01\x02", 2), 0);
	iowrite8(0x77, reg + 10);
	iowrite16(0x0304, reg + 12);
	EXPECT_EQ(reg[10], 0x77);
	EXPECT_EQ(reg[12], 0x04);

	/* repeated: the same register each time, the buffer moving on */
	u16 out[3];
	ioread16_rep(reg, out, 3);
	EXPECT_EQ(out[0], 0x3412);
	EXPECT_EQ(out[2], 0x3412);
	u32 in[3] = { 1, 2, 3 };
	iowrite32_rep(reg, in, 3);
	EXPECT_EQ(ioread32(reg), 3u);
	u8 b[2] = { 9, 8 };
	iowrite8_rep(reg, b, 2);
	EXPECT_EQ(reg[0], 8);
}

TEST(Iomap, InvalidCookiesReportTenTimes)
{
	host_warn_count = 0;
	EXPECT_EQ(ioread16((void *)0x10000), 0xffffu);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(strstr(host_last_warning, "Bad IO access at port 0x10000 (return inw(port))"), nullptr);
	EXPECT_EQ(ioread8(nullptr), 0xffu);
	EXPECT_EQ(ioread32be((void *)5), 0xffffffffu);
	EXPECT_NE(strstr(host_last_warning, "(return pio_read32be(port))"), nullptr);
	iowrite16be(1, (void *)1);
	EXPECT_NE(strstr(host_last_warning, "(pio_write16be(val,port))"), nullptr);
	u8 buf[4] = { 1, 2, 3, 4 };
	ioread8_rep((void *)2, buf, 4);
	EXPECT_EQ(buf[0], 1);	/* nothing moved */
	EXPECT_NE(strstr(host_last_warning, "(insb(port,dst,count))"), nullptr);
	iowrite32_rep((void *)2, buf, 1);
	EXPECT_NE(strstr(host_last_warning, "(outsl(port, src,count))"), nullptr);
	pci_iounmap(nullptr, (void *)3);
	EXPECT_NE(strstr(host_last_warning, "Bad IO access at port 0x3 ()"), nullptr);
	EXPECT_EQ(host_warn_count, 7);
	for (int i = 0; i < 5; i++)
		iowrite8(0, nullptr);
	EXPECT_EQ(host_warn_count, 10);
	EXPECT_EQ(ioread8(nullptr), 0xffu);	/* the eleventh: silent */
	EXPECT_EQ(host_warn_count, 10);
}

TEST(Iomap, PciBars)
{
	host_bars[0] = { 0xfe000000, 0xfe000fff, IORESOURCE_MEM };
	host_bars[1] = { 0xc000, 0xc01f, IORESOURCE_IO };
	EXPECT_EQ(pci_iomap_range(nullptr, 0, 4096, 0), nullptr);
	EXPECT_NE(pci_iomap_range(nullptr, 0, 0x800, 0x100), nullptr);
	EXPECT_EQ(host_map_kind, "uc");
	EXPECT_EQ(host_map_start, 0xfe000800u);
	EXPECT_EQ(host_map_len, 0x100u);
	EXPECT_NE(pci_iomap(nullptr, 0, 0), nullptr);
	EXPECT_EQ(host_map_len, 0x1000u);
	EXPECT_NE(pci_iomap_wc(nullptr, 0, 0x10000), nullptr);
	EXPECT_EQ(host_map_kind, "wc");
	EXPECT_EQ(host_map_len, 0x1000u);

	EXPECT_EQ(pci_iomap(nullptr, 1, 0), (void *)(0x10000 + 0xc000));
	EXPECT_EQ(pci_iomap_range(nullptr, 1, 0x10, 0), (void *)(0x10000 + 0xc010));
	EXPECT_EQ(pci_iomap_wc(nullptr, 1, 0), nullptr);

	host_bars[0].start = 0;
	EXPECT_EQ(pci_iomap(nullptr, 0, 0), nullptr);
	host_bars[0] = { 0x1000, 0x1fff, 0 };
	EXPECT_EQ(pci_iomap(nullptr, 0, 0), nullptr);	/* neither kind */

	pci_iounmap(nullptr, (void *)0xffffc90000001000UL);
	EXPECT_EQ(host_unmapped, (void *)0xffffc90000001000UL);
	host_unmapped = nullptr;
	pci_iounmap(nullptr, (void *)0x1c000);
	EXPECT_EQ(host_unmapped, nullptr);
}

TEST(Iomap, CopiesAndSignature)
{
	alignas(8) u32 dev[4] = { 1, 2, 3, 4 };
	u32 buf[4] = {};
	__ioread32_copy(buf, dev, 3);
	EXPECT_EQ(buf[2], 3u);
	EXPECT_EQ(buf[3], 0u);
	alignas(8) u64 dst[3] = {};
	u64 src[3] = { 7, 8, 9 };
	__iowrite64_copy(dst, src, 2);
	EXPECT_EQ(dst[1], 8u);
	EXPECT_EQ(dst[2], 0u);

	const unsigned char rom[] = { 0x55, 0xaa, 0x10 };
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xaa", 2), 1);
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xab", 2), 0);
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"x", 0), 1);
}

} // namespace
