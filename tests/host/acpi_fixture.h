/* Firmware tables for the host tests, built byte by byte into the fake
 * physical memory: a root pointer, a root table and the tables SeaBIOS
 * gives a four-processor QEMU machine, each of which a test may spoil. */
#ifndef ACPI_FIXTURE_H
#define ACPI_FIXTURE_H

#include "acpi_env.h"
#include <acpi/actbl.h>
#include <string.h>
#include <string>
#include <vector>

namespace acpi_fixture {

using bytes = std::vector<unsigned char>;

inline void put(bytes &b, u64 v, int n)
{
	for (int i = 0; i < n; i++)
		b.push_back(i < 8 ? (unsigned char)(v >> (8 * i)) : 0);
}

inline void set_checksum(bytes &t, size_t at, size_t len)
{
	unsigned char sum = 0;

	t[at] = 0;
	for (size_t i = 0; i < len; i++)
		sum = (unsigned char)(sum + t[i]);
	t[at] = (unsigned char)-sum;
}

/* A table: the 36-byte header (length and checksum filled in) and body. */
inline bytes table(const char *sig, const bytes &body, u8 revision = 1,
		   const char *oem_table_id = "BXPC    ", u32 oem_revision = 1)
{
	bytes t;

	t.insert(t.end(), sig, sig + 4);
	put(t, 36 + body.size(), 4);
	t.push_back(revision);
	t.push_back(0);
	t.insert(t.end(), "BOCHS ", "BOCHS " + 6);
	t.insert(t.end(), oem_table_id, oem_table_id + 8);
	put(t, oem_revision, 4);
	t.insert(t.end(), "BXPC", "BXPC" + 4);
	put(t, 1, 4);
	t.insert(t.end(), body.begin(), body.end());
	set_checksum(t, 9, t.size());
	return t;
}

inline void place(u64 phys, const bytes &b)
{
	if (!b.empty())
		memcpy(kovra::host_phys + phys, b.data(), b.size());
}

inline bytes rsdp(u8 revision, u32 rsdt, u64 xsdt)
{
	bytes r;

	r.insert(r.end(), "RSD PTR ", "RSD PTR " + 8);
	r.push_back(0);
	r.insert(r.end(), "BOCHS ", "BOCHS " + 6);
	r.push_back(revision);
	put(r, rsdt, 4);
	put(r, 36, 4);
	put(r, xsdt, 8);
	r.push_back(0);
	put(r, 0, 3);
	set_checksum(r, 8, 20);
	set_checksum(r, 32, 36);
	return r;
}

/* MADT subtables. */
inline bytes lapic(u8 acpi_id, u8 apic_id, u32 flags = 1)
{
	bytes e = { 0, 8, acpi_id, apic_id };
	put(e, flags, 4);
	return e;
}
inline bytes ioapic(u8 id, u32 address, u32 gsi_base)
{
	bytes e = { 1, 12, id, 0 };
	put(e, address, 4);
	put(e, gsi_base, 4);
	return e;
}
inline bytes override_(u8 source, u32 gsi, u16 flags)
{
	bytes e = { 2, 10, 0, source };
	put(e, gsi, 4);
	put(e, flags, 2);
	return e;
}
inline bytes lapic_nmi(u8 acpi_id, u16 flags, u8 lint)
{
	bytes e = { 4, 6, acpi_id };
	put(e, flags, 2);
	e.push_back(lint);
	return e;
}

inline bytes cat(std::initializer_list<bytes> parts)
{
	bytes r;
	for (auto &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

/* The MADT of a four-processor QEMU machine. */
inline bytes qemu_madt_entries(void)
{
	return cat({ lapic(0, 0), lapic(1, 1), lapic(2, 2), lapic(3, 3),
		     ioapic(0, 0xfec00000, 0),
		     override_(0, 2, 0), override_(5, 5, 0xd), override_(9, 9, 0xd),
		     override_(10, 10, 0xd), override_(11, 11, 0xd),
		     lapic_nmi(0xff, 0, 1) });
}

inline bytes madt(const bytes &entries, u32 lapic_address = 0xfee00000)
{
	bytes body;
	put(body, lapic_address, 4);
	put(body, 1, 4);
	body.insert(body.end(), entries.begin(), entries.end());
	return table("APIC", body);
}

/* A revision-1 FADT (116 bytes) with the SCI on IRQ 9 and the PM timer at
 * port 0x608, pointing at a DSDT. */
inline bytes fadt(u32 dsdt, u16 sci = 9, u16 boot_flags = 1)
{
	bytes body(116 - 36, 0);
	memcpy(&body[40 - 36], &dsdt, 4);
	memcpy(&body[46 - 36], &sci, 2);
	u32 pmtmr = 0x608;
	memcpy(&body[76 - 36], &pmtmr, 4);
	memcpy(&body[109 - 36], &boot_flags, 2);
	return table("FACP", body);
}

inline bytes hpet(u64 address, u8 space = 0)
{
	bytes body;
	put(body, 0x8086a201, 4);
	body.push_back(space);
	body.push_back(64);
	body.push_back(0);
	body.push_back(0);
	put(body, address, 8);
	body.push_back(0);	/* sequence */
	put(body, 0, 2);
	body.push_back(0);
	return table("HPET", body);
}

/* Where the fixture puts things. */
constexpr u64 RSDP_AT = 0xf59e0;
constexpr u64 RSDT_AT = 0x100000;
constexpr u64 TABLES_AT = 0x101000;

/* Writes a root pointer (revision 0) and an RSDT listing the tables, each
 * placed after the previous one; returns their addresses. */
inline std::vector<u64> install_rsdt(const std::vector<bytes> &tables)
{
	std::vector<u64> at;
	u64 next = TABLES_AT;
	bytes body;

	for (auto &t : tables) {
		place(next, t);
		at.push_back(next);
		put(body, next, 4);
		next += (t.size() + 15) & ~15ull;
	}
	place(RSDT_AT, table("RSDT", body));
	place(RSDP_AT, rsdp(0, RSDT_AT, 0));
	return at;
}

/* The QEMU set: FACP (with its DSDT), APIC, HPET, WAET. */
inline void install_qemu(const bytes &madt_table)
{
	constexpr u64 DSDT_AT = 0x200000;
	place(DSDT_AT, table("DSDT", bytes(64, 0)));
	install_rsdt({ fadt(DSDT_AT), madt_table, hpet(0xfed00000), table("WAET", bytes(4, 0)) });
}

} // namespace acpi_fixture

#endif
