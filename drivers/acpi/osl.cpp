/*
 * What the firmware-table kit asks of the system so far: mappings of
 * firmware memory and the root pointer.  Until the interpreter's start-up
 * makes mappings permanent, every mapping is an early one, released by its
 * user; the shared map list comes with that start-up.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/security.h>
#include <acpi/acpixf.h>
#include <acpi/acpiosxf.h>
#include <asm/acpi.h>

KOVRA_BEGIN_DECLS

/* Set by the "acpi_rsdp" option: the root pointer's physical address. */
static acpi_physical_address acpi_rsdp;

static int __init setup_acpi_rsdp(char *arg)
{
	u64 v;

	if (!arg)
		return -EINVAL;
	if (*arg == '+')
		arg++;
	if (kstrtoull(arg, 16, &v))
		return -EINVAL;
	acpi_rsdp = v;
	return 0;
}
early_param("acpi_rsdp", setup_acpi_rsdp);

acpi_physical_address acpi_os_get_root_pointer(void)
{
	acpi_physical_address pa = 0;

	/* A root pointer from the command line could hand the kernel tables of
	 * the user's choosing: refused once the security level is raised. */
	if (acpi_rsdp && get_securelevel() <= 0)
		return acpi_rsdp;
	if (ACPI_FAILURE(acpi_find_root_pointer(&pa)))
		return 0;
	return pa;
}

void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size)
{
	if (!size)
		return nullptr;
	return __acpi_map_table((unsigned long)phys, (unsigned long)size);
}

void acpi_os_unmap_memory(void *virt, acpi_size size)
{
	__acpi_unmap_table((char *)virt, (unsigned long)size);
}

void early_acpi_os_unmap_memory(void *virt, acpi_size size)
{
	if (!acpi_gbl_permanent_mmap)
		__acpi_unmap_table((char *)virt, (unsigned long)size);
}

KOVRA_END_DECLS
