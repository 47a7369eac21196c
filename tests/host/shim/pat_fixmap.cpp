/* Host stand-ins for the boot-time mapping window: the fixed-map entries
 * are recorded instead of written, by setter, and the start-up state can
 * be switched. */
#include <map>
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <asm/pgtable_types.h>

namespace kovra {

enum system_states system_state = SYSTEM_BOOTING;

struct host_fixmap_entry {
	phys_addr_t phys;
	pgprotval_t prot;
	bool late;
};
std::map<unsigned int, host_fixmap_entry> host_fixmap;
int host_fixmap_writes;

static void record(unsigned int idx, phys_addr_t phys, pgprot_t prot, bool late)
{
	host_fixmap_writes++;
	if (pgprot_val(prot))
		host_fixmap[idx] = { phys, pgprot_val(prot), late };
	else
		host_fixmap.erase(idx);
}

void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	record(idx, phys, prot, false);
}

void __late_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	record(idx, phys, prot, true);
}

void __late_clear_fixmap(unsigned int idx)
{
	record(idx, 0, __pgprot(0), true);
}

} // namespace kovra
