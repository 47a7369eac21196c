/* GSI registration in both interrupt models, in a program of its own: the
 * switch from the PIC model to the IO-APIC model happens once per boot. */
#include <gtest/gtest.h>
#include "acpi_fixture.h"
#include <kovra/errno.h>
#include <kovra/acpi.h>
#include <asm/acpi.h>
#include <asm/io_apic.h>

using namespace kovra;
using namespace acpi_fixture;

namespace {

class AcpiBoot : public ::testing::Test {
protected:
	void SetUp() override { acpi_env_reset(); }
	void TearDown() override { EXPECT_EQ(host_maps_held, 0); }
};

TEST_F(AcpiBoot, GsiRegistration)
{
	/* The PIC model: the GSI is the interrupt; level lines go to the ELCR. */
	unsigned int irq = 0;
	EXPECT_EQ(acpi_register_gsi(nullptr, 9, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 9);
	EXPECT_EQ(acpi_register_gsi(nullptr, 4, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), 4);
	EXPECT_EQ(host_elcr_level, std::vector<unsigned int>{ 9 });
	EXPECT_EQ(acpi_gsi_to_irq(7, &irq), 0);
	EXPECT_EQ(irq, 7u);
	EXPECT_TRUE(host_gsi_maps.empty());

	/* The IO-APIC model: mapped through the registry with the attributes. */
	install_qemu(madt(qemu_madt_entries()));
	acpi_boot_table_init();
	early_acpi_boot_init();
	acpi_boot_init();
	ASSERT_EQ(acpi_irq_model, ACPI_IRQ_MODEL_IOAPIC);
	EXPECT_EQ(acpi_register_gsi(nullptr, 16, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 116);
	ASSERT_EQ(host_gsi_maps.size(), 1u);
	EXPECT_EQ(host_gsi_maps[0].flags, (unsigned int)IOAPIC_MAP_ALLOC);
	EXPECT_EQ(host_gsi_maps[0].level, 1);
	EXPECT_EQ(host_gsi_maps[0].active_low, 1);
	EXPECT_EQ(acpi_register_gsi(nullptr, 40, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), -ENOSPC);
	EXPECT_EQ(host_gsi_maps[1].level, 0);
	EXPECT_EQ(host_gsi_maps[1].active_low, 0);

	/* A GSI with a known source is registered with its settings. */
	EXPECT_EQ(acpi_gsi_to_irq(11, &irq), 0);
	EXPECT_EQ(irq, 111u);
	EXPECT_EQ(host_gsi_maps.back().level, 1);
	EXPECT_EQ(host_gsi_maps.back().active_low, 1);
	EXPECT_EQ(acpi_gsi_to_irq(12, &irq), -1);

	/* Unregistering looks up without allocating. */
	acpi_unregister_gsi(16);
	EXPECT_EQ(host_gsi_maps.back().gsi, 16u);
	EXPECT_EQ(host_gsi_maps.back().flags, 0u);
}

} // namespace
