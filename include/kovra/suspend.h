/* What start-up code tells hibernation about memory: page frames that
 * must not be saved, and firmware storage that must be saved with the
 * image. */
#ifndef KOVRA_SUSPEND_H
#define KOVRA_SUSPEND_H

#include <kovra/types.h>

struct mutex;
struct notifier_block;

/* Events of the power-management notifier chain. */
#define PM_HIBERNATION_PREPARE	0x0001
#define PM_POST_HIBERNATION	0x0002
#define PM_SUSPEND_PREPARE	0x0003
#define PM_POST_SUSPEND		0x0004

struct page;
struct workqueue_struct;

KOVRA_BEGIN_DECLS
void __register_nosave_region(unsigned long start_pfn, unsigned long end_pfn, int use_kmalloc);
/* ACPI non-volatile storage to be saved across hibernation: 0 or -ENOMEM. */
int acpi_nvs_register(u64 start, u64 size);

static inline void register_nosave_region(unsigned long b, unsigned long e)
{
	__register_nosave_region(b, e, 0);
}
extern struct mutex pm_mutex;
/* Calls nb before and after every suspend and hibernation. */
int register_pm_notifier(struct notifier_block *nb);
/* Writes the system's image and powers off: 0 after the resume, or an
 * error. */
int hibernate(void);
/* Ends a suspend-to-idle in progress: a wake-up event arrived. */
void freeze_wake(void);
/* Whether the last system resume was done by the firmware. */
bool pm_resume_via_firmware(void);
bool swsusp_page_is_forbidden(struct page *page);
void swsusp_set_page_free(struct page *page);
void swsusp_unset_page_free(struct page *page);
/* Whether devices may suspend and resume asynchronously, and whether each
 * callback's time is logged. */
extern int pm_async_enabled;
extern bool pm_print_times_enabled;
/* The freezable workqueue of runtime-PM requests. */
extern struct workqueue_struct *pm_wq;
KOVRA_END_DECLS

#endif
