/* libFuzzer target for the firmware-table parsers: fuzzed MADT subtables
 * (with a fuzzed SCI) through all three ACPI boot passes, and fuzzed MP
 * configuration tables (entries, length, default configuration) through
 * the floating pointer search and both reads.  Every mapping is an
 * exact-length copy, so AddressSanitizer reports any read past a table or
 * subtable; every mapping must also be released. */
#include "acpi_fixture.h"
#include <kovra/acpi.h>
#include <asm/acpi.h>
#include <asm/mpspec.h>
#include <asm/x86_init_defaults.h>
#include <stdint.h>
#include <stdlib.h>

using namespace kovra;
using namespace acpi_fixture;

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

void fuzz_madt(const uint8_t *data, size_t size)
{
	bytes entries(data + 2, data + size);
	bytes m = madt(entries);

	/* Sometimes a length field that disagrees with the bytes. */
	if (data[1] & 0x80) {
		u32 len = 36 + (data[1] & 0x7f);
		memcpy(&m[4], &len, 4);
		set_checksum(m, 9, len < m.size() ? len : m.size());
	}
	place(0x200000, table("DSDT", bytes(8, 0)));
	install_rsdt({ fadt(0x200000, data[1] & 0x1f), m, hpet(0xfed00000) });
	acpi_boot_table_init();
	early_acpi_boot_init();
	acpi_boot_init();
	check(host_maps_held == 0);
}

void fuzz_mptable(const uint8_t *data, size_t size)
{
	static const u8 defaults[8] = { 0, 1, 2, 3, 4, 6, 7, 0 };
	bytes t = { 'P', 'C', 'M', 'P' };
	u8 feature1 = (data[1] & 0x80) ? defaults[data[1] & 7] : 0;
	size_t len = 44 + (size - 2);

	/* The length field is sometimes cut short or made long. */
	if (data[1] & 0x40)
		len = (data[1] & 0x3f) * 4;
	put(t, len, 2);
	t.push_back(4);
	t.push_back(0);
	t.insert(t.end(), 20, 'x');
	put(t, 0, 8);
	put(t, 0xfee00000, 4);
	put(t, 0, 4);
	t.insert(t.end(), data + 2, data + size);
	set_checksum(t, 7, len < t.size() ? len : t.size());

	bytes f = { '_', 'M', 'P', '_' };
	put(f, 0x10000, 4);
	f.push_back(1);
	f.push_back(4);
	f.push_back(0);
	f.push_back(feature1);
	put(f, 0, 4);
	set_checksum(f, 10, 16);
	place(0xf5b60, f);
	place(0x10000, t);

	default_find_smp_config();
	default_get_smp_config(1);
	default_get_smp_config(0);
	check(host_maps_held == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 2048)
		return 0;
	acpi_env_reset();
	if (data[0] & 1)
		fuzz_mptable(data, size);
	else
		fuzz_madt(data, size);
	return 0;
}
